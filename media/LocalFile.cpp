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
        return QStringLiteral("File not found");
    case ENOTDIR:
    case ENAMETOOLONG:
    case EILSEQ:
        return QString::fromUtf8(Messages::kInvalidFilename);
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Too many open files");
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
        return QStringLiteral("File access denied");
    default:
        return QStringLiteral("I/O error %1").arg(code);
    }
}

QString openErrorMessage(const QString &path, int code)
{
    if (code == ENOENT) {
        const QFileInfo info(path);
        if (!QFileInfo(info.absolutePath()).isDir())
            return errorMessage(ENOTDIR);
    }
    return errorMessage(code);
}

namespace
{

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

} // namespace

QByteArray readWhole(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        throw RunError(errorMessage(ENOENT));

    // Non-blocking, so a FIFO or a device cannot hold the window in open(); checked below.
    Descriptor file(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throw RunError(openErrorMessage(path, errno));

    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        throw RunError(errorMessage(errno));
    // A folder, FIFO or device opens for reading here, but it is not a file to upload.
    if (!S_ISREG(st.st_mode))
        throw RunError(errorMessage(EISDIR));
    // The phone library counts bytes in a signed 32-bit number.
    if (st.st_size >= INT_MAX)
        throw RunError(errorMessage(EFBIG));

    const int length = int(st.st_size);
    QByteArray buffer(length, Qt::Uninitialized);
    char *data = buffer.data();
    int done = 0;
    while (done < length) {
        const ssize_t got = ::read(file.get(), data + done, size_t(length - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw RunError(errorMessage(errno));
        }
        if (got == 0)
            throw RunError(QStringLiteral("Read beyond end of file"));
        done += int(got);
    }

    if (::close(file.release()) != 0)
        throw RunError(errorMessage(errno));
    return buffer;
}

} // namespace LocalFile
