#pragma once

#include <filesystem>
#include <string>

namespace p2k::vphone
{

// The believable phone a new image starts as: a few ring tones, voice records, pictures and
// a clip, the two tone databases, and some of the phone's own files beside them.
namespace SamplePhone
{

// Writes the sample into the folder, creating it when missing. Files already there with
// the same names are replaced.
bool write(const std::filesystem::path &root, std::string *error);

// Removes the image's phone.ini, volumes and staging folder, then writes the sample again.
// A non-empty folder without phone.ini is not an image and is left alone.
bool reset(const std::filesystem::path &root, std::string *error);

} // namespace SamplePhone

} // namespace p2k::vphone
