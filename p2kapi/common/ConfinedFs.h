#pragma once

#include "p2kapi/common/UniqueFd.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace p2k
{

class PhonePath;

// File operations that cannot leave the image: every step below the image folder is opened
// relative to its parent and never through a symbolic link, so a link planted in the image
// (or swapped in while we work) leads nowhere.
namespace ConfinedFs
{

// The image folder itself; it may be a link, since where it lives is the user's choice.
UniqueFd openImage(const std::filesystem::path &root);

// The folder that holds the path's file, on the given volume of the image. With create,
// missing folders are made on the way.
UniqueFd openFolder(const std::filesystem::path &root, char volume, const PhonePath &path,
                    bool create);

// The volume's own folder; nothing when it is missing or not a plain folder.
UniqueFd openVolume(const std::filesystem::path &root, char volume);

// As openFolder, below a folder already open that stands for the volume itself.
UniqueFd openFolderAt(int volumeFolder, const PhonePath &path, bool create);

// A subfolder of an open folder, never through a link.
UniqueFd openSubfolder(int dir, const char *name);

// Calls `each` with the open folder and the name and type (a dirent d_type) of every entry but
// "." and "..", in the order the file system gives them. Takes the folder.
void forEachEntry(
    UniqueFd folder,
    const std::function<void(int dir, const std::string &name, unsigned char type)> &each);

enum class Opened { Regular, Missing, NotRegular, Failed };

// Opens a name in a folder only when it is a plain file: never a link, a pipe or a device,
// which could block or lead elsewhere. st receives what was opened.
UniqueFd openRegular(int dir, const char *name, int flags, struct stat *st, Opened *how);

// Makes a new file "<prefix><16 hex digits><suffix>" that did not exist before, trying fresh
// digits when a name is taken. digits supplies them; empty means random ones.
UniqueFd createUnique(int dir, std::string_view prefix, std::string_view suffix, mode_t mode,
                      std::string *name, const std::function<std::string()> &digits = {});

// Removes the path's file when it is a plain file; links, folders and missing names stay.
bool removeFile(const std::filesystem::path &root, char volume, const PhonePath &path);
// As removeFile, below a folder already open that stands for the volume itself.
bool removeFileAt(int volumeFolder, const PhonePath &path);

} // namespace ConfinedFs

} // namespace p2k
