/*
 * Finds the folder that stands for the virtual phone, reads and rewrites its phone.ini, and lists
 * the files on a volume. Every access to phone.ini goes through a descriptor for the image folder
 * from ConfinedFs: reads pass readIni's file-type and size checks, and writes go through
 * replaceIni's temporary file and rename. setIniValue holds an exclusive flock on the lock file
 * across its read, edit and replace, so concurrent callers apply their changes one after another.
 * list walks a volume folder without following links and keeps only paths PhonePath accepts;
 * usedBytes and freeBytes turn that listing into space figures.
 */
#include "p2kapi/virtual/PhoneImage.h"

#include "p2kapi/common/ConfinedFs.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhonePath.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace p2k::vphone
{

namespace
{

// This mode is used for a phone.ini that has no earlier file to copy ownership and permissions
// from.
constexpr mode_t kNewIniMode = 0644;
constexpr mode_t kLockMode = 0644;

fs::path homeFolder()
{
    // The order is HOME first, then the password database entry, then the working directory as a
    // last resort.
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return fs::current_path();
}

std::string failure(const std::string &what)
{
    // This reads errno, so it must be called right after the failing call, before anything else
    // can change errno.
    return what + ": " + std::strerror(errno);
}

// Reads phone.ini below the open image folder, refusing anything but a plain, small file.
IniState readIni(int root, std::string *text, struct stat *st)
{
    ConfinedFs::Opened how = ConfinedFs::Opened::Failed;
    const UniqueFd fd = ConfinedFs::openRegular(root, PhoneImage::kIniName, O_RDONLY, st, &how);
    switch (how) {
    case ConfinedFs::Opened::Regular:
        break;
    case ConfinedFs::Opened::Missing:
        return IniState::Missing;
    case ConfinedFs::Opened::NotRegular:
        return IniState::NotRegular;
    case ConfinedFs::Opened::Failed:
        return IniState::Unreadable;
    }
    // st comes from the open descriptor, so this size check and the read below refer to the same
    // file.
    if (std::uint64_t(st->st_size) > PhoneConfig::kMaxIniBytes)
        return IniState::TooLarge;
    // One byte more than allowed tells a file that grew since it was looked at.
    text->assign(PhoneConfig::kMaxIniBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text->size()) {
        const ssize_t n = ::read(fd.get(), text->data() + got, text->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return IniState::Unreadable;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    // Receiving more than kMaxIniBytes means the file grew after the size check. For example, a 64
    // KiB file that gained a byte reads 65537 bytes and is refused.
    if (got > PhoneConfig::kMaxIniBytes)
        return IniState::TooLarge;
    text->resize(got);
    return IniState::Ok;
}

bool writeAll(int fd, const std::string &text)
{
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would never finish the loop, so it counts as a failure too.
        if (n <= 0)
            return false;
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

// A fresh file beside phone.ini takes its place in one rename; the file is removed on failure.
bool replaceIni(int root, const std::string &text, const struct stat *old, std::string *why)
{
    std::string temp;
    // The file is created with mode 0600 so its text cannot be read by others before the final
    // mode is set.
    const UniqueFd fd = ConfinedFs::createUnique(root, ".phone.ini-", ".new", 0600, &temp);
    if (!fd.valid()) {
        *why = failure("cannot create a temporary phone.ini");
        return false;
    }
    bool ok = true;
    if (old) {
        // Whoever owned phone.ini keeps it, and a private one stays private. Only root may
        // give a file away; anyone else writes their own file anyway.
        if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0 && errno != EPERM)
            ok = false;
    }
    // Execute, setuid, setgid and sticky bits are dropped: an old 0755 file becomes 0644, and a
    // 0600 one stays 0600.
    const mode_t mode = old ? old->st_mode & 0666 : kNewIniMode;
    if (!ok || ::fchmod(fd.get(), mode) != 0) {
        *why = failure("cannot set the permissions of a temporary phone.ini");
        ok = false;
    } else if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
        *why = failure("cannot write a temporary phone.ini");
        ok = false;
    } else if (::renameat(root, temp.c_str(), root, PhoneImage::kIniName) != 0) {
        *why = failure("cannot replace phone.ini");
        ok = false;
    }
    if (!ok) {
        ::unlinkat(root, temp.c_str(), 0);
        return false;
    }
    // Syncing the folder makes the rename itself durable; EINVAL, from systems where folders
    // cannot be synced, is not treated as failure. When this step fails, the new phone.ini is
    // already in place.
    if (::fsync(root) != 0 && errno != EINVAL) {
        *why = failure("cannot save the image folder");
        return false;
    }
    return true;
}

} // namespace

fs::path PhoneImage::defaultRoot()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const fs::path data = xdg && *xdg && fs::path(xdg).is_absolute()
                              ? fs::path(xdg)
                              : homeFolder() / ".local" / "share";
    return data / "phonemedia" / "phone";
}

fs::path PhoneImage::resolveRoot(bool *isDefault)
{
    const char *dir = std::getenv("P2K_PHONE_DIR");
    // An empty P2K_PHONE_DIR counts as unset.
    const bool useDefault = !dir || !*dir;
    if (isDefault)
        *isDefault = useDefault;
    return useDefault ? defaultRoot() : fs::path(dir);
}

bool PhoneImage::exists() const
{
    std::error_code ec;
    // Any error, such as a missing path, reads as no directory.
    return fs::is_directory(m_root, ec);
}

std::optional<PhoneConfig> PhoneImage::config(IniState *state) const
{
    IniState found = IniState::Unreadable;
    std::string text;
    struct stat st = {};
    if (const UniqueFd root = ConfinedFs::openImage(m_root); root.valid())
        found = readIni(root.get(), &text, &st);
    else if (errno == ENOENT)
        found = IniState::Missing;
    if (state)
        *state = found;
    if (found != IniState::Ok)
        return std::nullopt;
    return PhoneConfig::parse(text);
}

std::string PhoneImage::iniProblem(IniState state) const
{
    const std::string ini = iniFile().string();
    switch (state) {
    case IniState::Ok:
        // Ok has no problem, so it falls through to the empty string at the end.
        break;
    case IniState::Missing:
        return "no phone image at " + m_root.string() + " (phonectl reset makes one)";
    case IniState::NotRegular:
        return ini + " is not a regular file; not reading it";
    case IniState::TooLarge:
        // With the current limit, this reads "... is larger than 64 KiB; not reading it".
        return ini + " is larger than " + std::to_string(PhoneConfig::kMaxIniBytes / 1024) +
               " KiB; not reading it";
    case IniState::Unreadable:
        return "cannot read " + ini;
    }
    return {};
}

bool PhoneImage::setIniValue(const std::string &key, const std::string &value,
                             std::string *why) const
{
    const UniqueFd root = ConfinedFs::openImage(m_root);
    if (!root.valid()) {
        *why = failure("cannot open " + m_root.string());
        return false;
    }
    // Read, change and replace as one step with respect to every other writer.
    const UniqueFd lock(::openat(root.get(), kLockName,
                                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                 kLockMode));
    // st is reused. It first describes the lock file, then readIni overwrites it with phone.ini's
    // own details, and replaceIni copies the owner and mode from those.
    struct stat st = {};
    if (!lock.valid() || ::fstat(lock.get(), &st) != 0) {
        *why = failure("cannot open " + (m_root / kLockName).string());
        return false;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO in the lock's place, and this check then
    // refuses it; O_NOFOLLOW refuses a link.
    if (!S_ISREG(st.st_mode)) {
        *why = (m_root / kLockName).string() + " is not a regular file";
        return false;
    }
    int locked = 0;
    // flock is retried when a signal interrupts the wait. The lock lasts while the lock descriptor
    // stays open, which covers the read and the replace below.
    while ((locked = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        *why = failure("cannot lock " + (m_root / kLockName).string());
        return false;
    }

    std::string text;
    // Reading only after the lock is held means the edit starts from the latest committed text,
    // not from text another writer is about to replace.
    const IniState state = readIni(root.get(), &text, &st);
    if (state != IniState::Ok) {
        *why = iniProblem(state);
        return false;
    }
    // The qualified name picks the free function that edits text, not this member.
    return replaceIni(root.get(), p2k::vphone::setIniValue(text, key, value), &st, why);
}

bool PhoneImage::writeIni(const std::string &text, std::string *why) const
{
    const UniqueFd root = ConfinedFs::openImage(m_root);
    if (!root.valid()) {
        *why = failure("cannot open " + m_root.string());
        return false;
    }
    // Passing nullptr gives no old file to copy from, so the new file gets kNewIniMode and the
    // process's own ownership. No lock is taken here.
    return replaceIni(root.get(), text, nullptr, why);
}

std::vector<ListedFile> PhoneImage::list(char volume) const
{
    std::vector<ListedFile> files;
    const fs::path top = m_root / std::string(1, volume);
    struct stat st = {};
    // lstat makes a volume that is a link to a folder count as absent, which gives an empty list.
    if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return files;

    const std::string prefix{'/', volume, '/'};
    std::error_code ec;
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
    // An iteration error ends the walk and keeps what was found so far; folders that cannot be
    // read are skipped.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path &path = it->path();
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // Only paths the phone can hand back whole and delete by: a folder whose own path
        // is no such path holds none either.
        std::string phonePath = prefix + path.lexically_relative(top).generic_string();
        // For example, volume 'a' and the file top/mobile/x.png give "/a/mobile/x.png". The length
        // limit is checked before parsing.
        const bool listable = phonePath.size() <= p2k::kMaxListedPathBytes &&
                              PhonePath::parse(phonePath.c_str(), volume).has_value();
        // This stops the walk from entering a folder whose own path is already unlistable.
        if (S_ISDIR(st.st_mode) && !listable)
            it.disable_recursion_pending();
        if (!S_ISREG(st.st_mode) || !listable)
            continue;
        ListedFile f;
        f.path = std::move(phonePath);
        f.size = std::uint64_t(st.st_size);
        // The time is kept as seconds since the epoch, cut to their low 32 bits.
        f.modified = std::uint32_t(std::uint64_t(st.st_mtim.tv_sec));
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(),
              [](const ListedFile &a, const ListedFile &b) { return a.path < b.path; });
    return files;
}

std::uint64_t PhoneImage::usedBytes(const std::vector<ListedFile> &files)
{
    std::uint64_t used = 0;
    for (const ListedFile &f : files)
        used += f.size;
    return used;
}

std::int32_t PhoneImage::freeBytes(std::uint64_t capacity, std::uint64_t used)
{
    constexpr auto kMax = std::uint64_t(std::numeric_limits<std::int32_t>::max());
    constexpr auto kMinMagnitude = kMax + 1;
    if (capacity >= used)
        return std::int32_t(std::min(capacity - used, kMax));
    const std::uint64_t over = used - capacity;
    // An over-full volume gives a negative result: 10 bytes over gives -10. Exactly 2^31 over is
    // INT32_MIN itself, and anything larger is pinned there, since negating it as int32 would
    // overflow.
    return over >= kMinMagnitude ? std::numeric_limits<std::int32_t>::min() : -std::int32_t(over);
}

} // namespace p2k::vphone
