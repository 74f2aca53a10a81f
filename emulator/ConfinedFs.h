#pragma once

#include "emulator/UniqueFd.h"

#include <filesystem>

namespace vphone
{

class PhonePath;

// File operations that cannot leave the image: every step below the image folder is opened
// relative to its parent and never through a symbolic link, so a link planted in the image
// (or swapped in while we work) leads nowhere.
namespace ConfinedFs
{

// The folder that holds the path's file, on the given volume of the image. With create,
// missing folders are made on the way.
UniqueFd openFolder(const std::filesystem::path &root, char volume, const PhonePath &path,
                    bool create);

// A folder directly inside the image, made when missing.
UniqueFd openImageFolder(const std::filesystem::path &root, const char *name);

// Removes the path's file when it is a plain file; links, folders and missing names stay.
bool removeFile(const std::filesystem::path &root, char volume, const PhonePath &path);

} // namespace ConfinedFs

} // namespace vphone
