/*
 * Writes a phone file through a uniquely named part file in the staging folder. open does the
 * setup: it opens the target folder, creating it if needed, refuses a non-file at the target name,
 * and creates the part file. write appends while within room. commit closes the part file and
 * renames it into the folder that open already holds. The destructor deletes any part file that
 * was not committed, so the expected order is open, then writes, then at most one commit.
 */
#include "emulator/StagedFile.h"

#include "emulator/ConfinedFs.h"
#include "emulator/PhoneImage.h"
#include "emulator/PhonePath.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vphone
{

std::unique_ptr<StagedFile> StagedFile::open(const std::filesystem::path &root, char volume,
                                             const PhonePath &path, std::uint64_t room)
{
    // The constructor is private, so new is used here instead of make_unique.
    std::unique_ptr<StagedFile> file(new StagedFile);
    file->m_folder = ConfinedFs::openFolder(root, volume, path, true);
    if (!file->m_folder.valid())
        return nullptr;

    // Replacing a plain file is fine; a folder or a link in its place is not ours to clobber.
    struct stat st = {};
    if (::fstatat(file->m_folder.get(), path.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode))
        return nullptr;

    file->m_staging = ConfinedFs::openImageFolder(root, PhoneImage::kStagingName);
    if (!file->m_staging.valid())
        return nullptr;
    // The pid separates processes and the atomic counter separates opens within one process.
    // O_EXCL still refuses a name that already exists.
    static std::atomic<unsigned> counter{0};
    const std::string staged =
        "upload-" + std::to_string(::getpid()) + '-' + std::to_string(++counter) + ".part";
    file->m_file.reset(::openat(file->m_staging.get(), staged.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file->m_file.valid())
        return nullptr;
    file->m_stagedName = staged;
    file->m_name = path.name();
    file->m_room = room;
    return file;
}

StagedFile::~StagedFile()
{
    // An empty staged name means open failed before the part file existed, so there is nothing to
    // delete.
    if (!m_committed && !m_stagedName.empty())
        ::unlinkat(m_staging.get(), m_stagedName.c_str(), 0);
}

bool StagedFile::write(const void *data, std::size_t bytes)
{
    if (m_failed || m_committed)
        return false;
    // m_written never passes m_room, so the subtraction cannot wrap. For example, with room 1000
    // and 900 written, a 200-byte write fails.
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
        // A write that returns 0 is treated as a failure, so the loop cannot spin forever.
        if (n <= 0) {
            m_failed = true;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    // Bytes are counted only after all of them have been written.
    m_written += bytes;
    return true;
}

bool StagedFile::commit()
{
    if (m_failed || m_committed)
        return false;
    // release hands the descriptor to close, so the error from close is seen and the descriptor is
    // not closed a second time.
    if (::close(m_file.release()) != 0) {
        m_failed = true;
        return false;
    }
    // Both sides of the rename are folders opened earlier, so the target is not looked up again by
    // path.
    if (::renameat(m_staging.get(), m_stagedName.c_str(), m_folder.get(), m_name.c_str()) != 0) {
        m_failed = true;
        return false;
    }
    m_committed = true;
    return true;
}

} // namespace vphone
