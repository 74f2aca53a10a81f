#include "p2kapi/common/StagedFile.h"

#include "p2kapi/common/ConfinedFs.h"
#include "p2kapi/common/PhonePath.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace p2k
{

namespace
{

constexpr mode_t kFileMode = 0644;
// Deeper than any path the phone can list; a folder chain beyond it is not ours to walk.
constexpr int kMaxSweepDepth = 256;

// A writer holds its staging file locked until it is done; the lock dies with the writer.
// A writer locks its file right after making it; one made moments ago may not be locked yet,
// and taking its lock then would make that writer give up. Only older unlocked files are left
// over from a writer that died.
constexpr time_t kFreshSeconds = 30;

bool heldByWriter(int dir, const char *name)
{
    struct stat st = {};
    ConfinedFs::Opened how = ConfinedFs::Opened::Failed;
    const UniqueFd fd = ConfinedFs::openRegular(dir, name, O_RDONLY, &st, &how);
    if (!fd.valid() || st.st_mtime > ::time(nullptr) - kFreshSeconds)
        return true;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

void sweepFolder(UniqueFd folder, int depth)
{
    ConfinedFs::forEachEntry(
        std::move(folder), [&](int dir, const std::string &name, unsigned char type) {
            if (PhonePath::isStagedName(name)) {
                if (!heldByWriter(dir, name.c_str()))
                    ::unlinkat(dir, name.c_str(), 0);
                return;
            }
            if (depth >= kMaxSweepDepth || (type != DT_DIR && type != DT_UNKNOWN))
                return;
            if (UniqueFd sub = ConfinedFs::openSubfolder(dir, name.c_str()); sub.valid())
                sweepFolder(std::move(sub), depth + 1);
        });
}

} // namespace

std::unique_ptr<StagedFile> StagedFile::open(const std::filesystem::path &root, char volume,
                                             const PhonePath &path, std::uint64_t room)
{
    return openIn(ConfinedFs::openFolder(root, volume, path, true), path, room);
}

std::unique_ptr<StagedFile> StagedFile::openAt(int volumeFolder, const PhonePath &path,
                                               std::uint64_t room)
{
    return openIn(ConfinedFs::openFolderAt(volumeFolder, path, true), path, room);
}

std::unique_ptr<StagedFile> StagedFile::openIn(UniqueFd folder, const PhonePath &path,
                                               std::uint64_t room)
{
    if (!folder.valid())
        return nullptr;
    std::unique_ptr<StagedFile> file(new StagedFile);
    file->m_folder = std::move(folder);

    // Replacing a plain file is fine; a folder or a link in its place is not ours to clobber.
    struct stat st = {};
    if (::fstatat(file->m_folder.get(), path.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode))
        return nullptr;

    std::string staged;
    file->m_file = ConfinedFs::createUnique(file->m_folder.get(), PhonePath::kStagedPrefix,
                                            PhonePath::kStagedSuffix, kFileMode, &staged);
    if (!file->m_file.valid())
        return nullptr;
    file->m_stagedName = staged;
    // Held until the file is dropped, so a sweep elsewhere leaves it alone.
    if (::flock(file->m_file.get(), LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    file->m_name = path.name();
    file->m_room = room;
    return file;
}

StagedFile::~StagedFile()
{
    if (!m_committed && !m_stagedName.empty())
        ::unlinkat(m_folder.get(), m_stagedName.c_str(), 0);
}

bool StagedFile::write(const void *data, std::size_t bytes)
{
    if (m_failed || m_committed)
        return false;
    if (bytes > m_room - m_written) {
        // Like a full phone: the transfer breaks off and the file never appears.
        m_failed = true;
        return false;
    }
    const char *p = static_cast<const char *>(data);
    std::size_t left = bytes;
    while (left > 0) {
        const ssize_t n = ::write(m_file.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    m_written += bytes;
    return true;
}

bool StagedFile::commit()
{
    if (m_failed || m_committed)
        return false;
    // On disk before it takes the name, so a crash leaves the old file or the whole new one.
    if (::fsync(m_file.get()) != 0 ||
        ::renameat(m_folder.get(), m_stagedName.c_str(), m_folder.get(), m_name.c_str()) != 0) {
        m_failed = true;
        return false;
    }
    m_committed = true;
    // Some file systems cannot sync a folder; the rename itself then is all there is.
    const bool synced = ::fsync(m_folder.get()) == 0 || errno == EINVAL;
    m_file.reset();
    return synced;
}

void StagedFile::sweep(const std::filesystem::path &root, char volume)
{
    sweepBelow(ConfinedFs::openVolume(root, volume));
}

void StagedFile::sweepBelow(UniqueFd folder)
{
    if (folder.valid())
        sweepFolder(std::move(folder), 0);
}

} // namespace p2k
