/*
 * Reads local files for upload through POSIX calls and turns errno values into the program's
 * messages, which it throws as RunError. Reader opens the path and refuses anything but a regular
 * file under INT_MAX bytes. The caller then reads exact byte counts, and finish checks that
 * nothing follows before closing; readWhole reads the size it found and closes without that check.
 */
#include "media/LocalFile.h"

#include "media/Messages.h"
#include "media/RunError.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalFile
{

qint64 entrySize(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

QString errorMessage(int code)
{
    switch (code) {
    case ENOENT:
        return Messages::text(Messages::kFileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case EILSEQ:
        return Messages::text(Messages::kInvalidFilename);
    case EMFILE:
    case ENFILE:
        return Messages::text(Messages::kTooManyOpenFiles);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
        return Messages::text(Messages::kAccessDenied);
    default:
        return Messages::text(Messages::kIoError).arg(code);
    }
}

QString openErrorMessage(const QString &path, int code)
{
    // A missing file whose parent is missing or not a folder counts as a bad name, not as not
    // found: /x/none/a.mp3 with no /x/none folder gives kInvalidFilename.
    if (code == ENOENT) {
        const QFileInfo info(path);
        if (!QFileInfo(info.absolutePath()).isDir())
            return errorMessage(ENOTDIR);
    }
    return errorMessage(code);
}

Reader::Reader(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        throw RunError(errorMessage(ENOENT));

    // Non-blocking, so a FIFO or a device cannot hold the program in open(); checked below.
    m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        throw RunError(openErrorMessage(path, errno));

    struct stat st;
    const int statResult = ::fstat(m_fd, &st);
    // errno is saved at once, because the close inside fail could change it.
    const int statError = errno;
    // The lambda closes the descriptor before it throws, because a constructor that throws never
    // runs the destructor.
    const auto fail = [this](const QString &message) {
        ::close(m_fd);
        m_fd = -1;
        throw RunError(message);
    };
    if (statResult != 0)
        fail(errorMessage(statError));
    // A folder, FIFO or device opens for reading here, but it is not a file to upload.
    if (!S_ISREG(st.st_mode))
        fail(errorMessage(EISDIR));
    // The phone library counts bytes in a signed 32-bit number.
    if (st.st_size >= INT_MAX)
        fail(errorMessage(EFBIG));
    // The check above makes this cast exact; a file of exactly INT_MAX bytes is refused too.
    m_size = int(st.st_size);
}

Reader::~Reader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Reader::read(char *data, int bytes)
{
    int done = 0;
    while (done < bytes) {
        const ssize_t got = ::read(m_fd, data + done, size_t(bytes - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw RunError(errorMessage(errno));
        }
        // A file that shrank since fstat ends early, and that is reported here instead of looping
        // forever on reads of zero.
        if (got == 0)
            throw RunError(Messages::text(Messages::kReadBeyondEnd));
        done += int(got);
    }
}

void Reader::finish()
{
    // One extra byte is enough to show that the file grew after its size was taken.
    char extra = 0;
    ssize_t got = 0;
    do {
        got = ::read(m_fd, &extra, 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw RunError(errorMessage(errno));
    if (got > 0)
        throw RunError(Messages::text(Messages::kFileGrew));
    close();
}

void Reader::close()
{
    // m_fd is cleared before close, so a close that throws leaves nothing for the destructor to
    // close a second time.
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        throw RunError(errorMessage(errno));
}

QByteArray readWhole(const QString &path)
{
    Reader file(path);
    const int length = file.size();
    QByteArray buffer(length, Qt::Uninitialized);
    file.read(buffer.data(), length);
    // What was read is what goes up, even if the file grows meanwhile, as it always did.
    file.close();
    return buffer;
}

} // namespace LocalFile
