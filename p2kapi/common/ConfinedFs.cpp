/*
 * Opens, lists, creates and removes files beneath an image folder one step at a time, each step
 * relative to the folder just opened and refusing symbolic links. openFolder and openFolderAt walk
 * to the file's folder through descend, creating missing folders when asked. openRegular,
 * createUnique and removeFile/removeFileAt then act on one name inside the folder that walk
 * returned. Failure shows as an invalid UniqueFd or false, with errno left by the call that
 * failed.
 */
#include "p2kapi/common/ConfinedFs.h"

#include "p2kapi/common/PhonePath.h"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>

namespace p2k::ConfinedFs
{

namespace
{

// O_DIRECTORY and O_NOFOLLOW make a file or a link at a step fail to open instead of being
// entered.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kFolderMode = 0755;
// createUnique gives up after this many taken names in a row.
constexpr int kUniqueTries = 32;

// One step down from an open folder; a link or a file in the way ends the walk.
bool descend(UniqueFd &dir, const std::string &name, bool create)
{
    int fd = ::openat(dir.get(), name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is accepted because another process may make the folder between the failed open
        // and mkdirat; the second open then picks it up.
        if (::mkdirat(dir.get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return false;
        fd = ::openat(dir.get(), name.c_str(), kFolderFlags);
    }
    if (fd < 0)
        return false;
    dir.reset(fd);
    return true;
}

std::string randomDigits()
{
    // Half as many bytes as digits, since each byte gives two hex digits.
    std::array<unsigned char, PhonePath::kStagedDigits / 2> bytes{};
    // If getrandom fails or returns fewer bytes, every byte is taken from std::random_device
    // instead.
    if (::getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
        std::random_device device;
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digits;
    for (const unsigned char b : bytes) {
        digits += kHex[b >> 4];
        digits += kHex[b & 0xF];
    }
    return digits;
}

} // namespace

UniqueFd openImage(const std::filesystem::path &root)
{
    // No O_NOFOLLOW here, so the root itself may be a link.
    return UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

UniqueFd openFolder(const std::filesystem::path &root, char volume, const PhonePath &path,
                    bool create)
{
    UniqueFd dir = openImage(root);
    if (!dir.valid() || !descend(dir, std::string(1, volume), create))
        return {};
    for (const std::string &folder : path.folders()) {
        if (!descend(dir, folder, create))
            return {};
    }
    return dir;
}

UniqueFd openFolderAt(int volumeFolder, const PhonePath &path, bool create)
{
    // The volume folder is duplicated because descend replaces dir, and the caller's descriptor
    // must stay open.
    UniqueFd dir(::fcntl(volumeFolder, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid())
        return {};
    for (const std::string &folder : path.folders()) {
        if (!descend(dir, folder, create))
            return {};
    }
    return dir;
}

UniqueFd openVolume(const std::filesystem::path &root, char volume)
{
    UniqueFd dir = openImage(root);
    if (!dir.valid() || !descend(dir, std::string(1, volume), false))
        return {};
    return dir;
}

UniqueFd openSubfolder(int dir, const char *name)
{
    return UniqueFd(::openat(dir, name, kFolderFlags));
}

void forEachEntry(
    UniqueFd folder,
    const std::function<void(int dir, const std::string &name, unsigned char type)> &each)
{
    // On success fdopendir takes the descriptor, so the UniqueFd releases it and closedir closes
    // it; on failure the UniqueFd still closes it.
    DIR *stream = ::fdopendir(folder.get());
    if (!stream)
        return;
    folder.release();
    while (const dirent *entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            each(::dirfd(stream), name, entry->d_type);
    }
    ::closedir(stream);
}

UniqueFd openRegular(int dir, const char *name, int flags, struct stat *st, Opened *how)
{
    // Looked at first, so a pipe or a device is never even opened.
    if (::fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
        *how = errno == ENOENT ? Opened::Missing : Opened::Failed;
        return {};
    }
    if (!S_ISREG(st->st_mode)) {
        *how = Opened::NotRegular;
        return {};
    }
    // Swapped for something else since: the flags keep the open from blocking or following.
    UniqueFd fd(::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // ELOOP comes from O_NOFOLLOW when the name has become a link, so it counts as NotRegular.
    if (!fd.valid()) {
        *how = errno == ENOENT  ? Opened::Missing
               : errno == ELOOP ? Opened::NotRegular
                                : Opened::Failed;
        return {};
    }
    // Checked again on the open descriptor, since the name may now be a different file from the
    // one fstatat saw.
    if (::fstat(fd.get(), st) != 0) {
        *how = Opened::Failed;
        return {};
    }
    if (!S_ISREG(st->st_mode)) {
        *how = Opened::NotRegular;
        return {};
    }
    *how = Opened::Regular;
    return fd;
}

UniqueFd createUnique(int dir, std::string_view prefix, std::string_view suffix, mode_t mode,
                      std::string *name, const std::function<std::string()> &digits)
{
    for (int i = 0; i < kUniqueTries; ++i) {
        std::string candidate(prefix);
        candidate += digits ? digits() : randomDigits();
        candidate += suffix;
        // O_EXCL makes the open fail on a name that already exists, so a file this call returns is
        // always new.
        const int fd = ::openat(dir, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *name = std::move(candidate);
            return UniqueFd(fd);
        }
        // Any error other than a taken name ends the tries at once.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

namespace
{

bool removeIn(const UniqueFd &dir, const PhonePath &path)
{
    if (!dir.valid())
        return false;
    struct stat st = {};
    // Only a plain file is unlinked; a link, a folder or a missing name gives false.
    if (::fstatat(dir.get(), path.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    return ::unlinkat(dir.get(), path.name().c_str(), 0) == 0;
}

} // namespace

bool removeFile(const std::filesystem::path &root, char volume, const PhonePath &path)
{
    // Without create, a missing folder on the way gives an invalid descriptor, so removeIn returns
    // false.
    return removeIn(openFolder(root, volume, path, false), path);
}

bool removeFileAt(int volumeFolder, const PhonePath &path)
{
    return removeIn(openFolderAt(volumeFolder, path, false), path);
}

} // namespace p2k::ConfinedFs
