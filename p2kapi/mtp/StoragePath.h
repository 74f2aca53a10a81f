#pragma once

#include <string>
#include <vector>

namespace p2k::mtp
{

// Paths on the phone's storage, such as "Ringtones/old": parts joined by '/', no leading one.
namespace StoragePath
{

// The parts of a path, empty ones included ("" gives one empty part).
std::vector<std::string> split(const std::string &path);
// A name inside a folder; the folder "" is the storage's top level.
std::string join(const std::string &folder, const std::string &name);

} // namespace StoragePath

} // namespace p2k::mtp
