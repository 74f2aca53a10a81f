/*
 * Walks from the image root to a folder one name at a time with openat, refusing at each step
 * anything that is not a real folder, and can create missing folders along the way. openFolder
 * descends into the volume letter and then into each folder of the phone path. openImageFolder
 * goes one level down. removeFile reuses openFolder without creating and checks the final name
 * before unlinking it.
 */
#include "emulator/ConfinedFs.h"

#include "emulator/PhonePath.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace vphone::ConfinedFs
{

namespace
{

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0755;

// One step down from an open folder; a link or a file in the way ends the walk.
bool descend(UniqueFd &dir, const std::string &name, bool create)
{
    int fd = ::openat(dir.get(), name.c_str(), kFolderFlags);
    // An EEXIST from mkdirat means another caller made the folder first. The second openat then
    // decides, and it fails if a file or link sits there.
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(dir.get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return false;
        fd = ::openat(dir.get(), name.c_str(), kFolderFlags);
    }
    if (fd < 0)
        return false;
    dir.reset(fd);
    return true;
}

UniqueFd openRoot(const std::filesystem::path &root)
{
    // The image folder itself may be a link: where it lives is the user's choice.
    return UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

UniqueFd openFolder(const std::filesystem::path &root, char volume, const PhonePath &path,
                    bool create)
{
    UniqueFd dir = openRoot(root);
    if (!dir.valid() || !descend(dir, std::string(1, volume), create))
        return {};
    for (const std::string &folder : path.folders()) {
        if (!descend(dir, folder, create))
            return {};
    }
    return dir;
}

UniqueFd openImageFolder(const std::filesystem::path &root, const char *name)
{
    UniqueFd dir = openRoot(root);
    if (!dir.valid() || !descend(dir, name, true))
        return {};
    return dir;
}

bool removeFile(const std::filesystem::path &root, char volume, const PhonePath &path)
{
    // Passing create as false means removing never makes folders that were missing.
    const UniqueFd dir = openFolder(root, volume, path, false);
    if (!dir.valid())
        return false;
    struct stat st = {};
    // Because the stat does not follow links, a link at the name shows as a link and is left
    // alone.
    if (::fstatat(dir.get(), path.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    return ::unlinkat(dir.get(), path.name().c_str(), 0) == 0;
}

} // namespace vphone::ConfinedFs
