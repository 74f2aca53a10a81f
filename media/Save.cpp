#include "media/Save.h"

#include "media/LocalFile.h"
#include "media/Messages.h"
#include "p2kapi/include/Wire.h"
#include "phone/ConnectionWatch.h"
#include "phone/PhoneText.h"
#include "phone/TransferCalls.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace Save
{

namespace
{

QString localWhy(int code)
{
    if (code == ENOSPC || code == EDQUOT)
        return Messages::text(Messages::kWhyDiskFull);
    return LocalFile::errorMessage(code);
}

// Where the pieces go as the library hands them over; the library may call from its own thread.
struct Sink {
    int fd = -1;
    TransferControl *control = nullptr;
    long long done = 0;
    int error = 0; // errno of a failed write
};

int P2K_CALL writePiece(void *context, const void *data, int bytes)
{
    auto *sink = static_cast<Sink *>(context);
    if (sink->control->cancelled)
        return 1;
    const char *at = static_cast<const char *>(data);
    std::size_t left = std::size_t(bytes);
    while (left > 0) {
        const ssize_t n = ::write(sink->fd, at, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            sink->error = errno;
            return 1;
        }
        at += n;
        left -= std::size_t(n);
    }
    sink->done += bytes;
    sink->control->done = sink->done;
    return 0;
}

// A new file of a name of its own in folder, made here and now (never one that was there):
// its descriptor and path, or the errno.
struct Temporary {
    int fd = -1;
    QByteArray path;
    int error = 0;
};
Temporary makeTemporary(const QByteArray &folder)
{
    static constexpr std::array<char, 36> kLetters{
        {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r',
         's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}};
    Temporary temporary;
    for (int tries = 0; tries < 100; ++tries) {
        QByteArray name = ".phonemedia-";
        for (int i = 0; i < 8; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int(kLetters.size()))];
        temporary.path = folder + '/' + name + ".part";
        // Exclusive: a file of that name, or a link planted there, is never written through.
        temporary.fd = ::open(temporary.path.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (temporary.fd >= 0 || errno != EEXIST)
            break;
    }
    if (temporary.fd < 0)
        temporary.error = errno;
    return temporary;
}

// Gives the finished file its name: over an existing file only when replacing; otherwise a
// file that appeared meanwhile stays and EEXIST comes back. 0 or the errno.
int giveName(const QByteArray &from, const QByteArray &to, bool replace)
{
    if (replace)
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without no-replace renames: a hard link refuses an existing name as well.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Nor links (a FAT card): look, then rename.
    if (::access(to.constData(), F_OK) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// The new name lasts a crash only once the folder that holds it is on the disk too.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool takenOnDisk(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString defaultFolder(MediaCategory category)
{
    static constexpr std::array<QStandardPaths::StandardLocation, kCategoryCount> kFolders{
        {QStandardPaths::MusicLocation, QStandardPaths::PicturesLocation,
         QStandardPaths::MoviesLocation}};
    const QString folder = QStandardPaths::writableLocation(kFolders[std::size_t(category)]);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

QString relativePath(const QByteArray &entryName)
{
    QStringList parts;
    for (const QByteArray &part : entryName.split('/'))
        parts << PhoneText::localName(part);
    return parts.join(QLatin1Char('/'));
}

QString numberedName(const QString &path, int n)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString number = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0)
        return folder + name + number;
    return folder + name.left(dot) + number + name.mid(dot);
}

std::vector<Item> plan(std::vector<Item> wanted, const AskClash &ask)
{
    std::vector<Item> planned;
    planned.reserve(wanted.size());
    QSet<QString> taken; // by the files of this save so far
    std::optional<Answer> forAll;
    const auto firstFree = [&taken](const QString &path) {
        for (int n = 2;; ++n) {
            const QString candidate = numberedName(path, n);
            if (!taken.contains(candidate) && !takenOnDisk(candidate))
                return candidate;
        }
    };
    for (Item &item : wanted) {
        if (taken.contains(item.target)) {
            item.target = firstFree(item.target);
        } else if (takenOnDisk(item.target)) {
            const Answer answer = forAll ? *forAll : ask(item.target);
            if (answer.forAll)
                forAll = answer;
            if (answer.clash == Clash::Skip)
                continue;
            if (answer.clash == Clash::Replace)
                item.replace = true;
            else
                item.target = firstFree(item.target);
        }
        taken.insert(item.target);
        planned.push_back(std::move(item));
    }
    return planned;
}

Result saveFile(const Item &item, TransferControl &control)
{
    Result result;
    control.total = item.expectedSize;
    const TransferCalls::ReadCall read = TransferCalls::bound().read;
    if (!read)
        return result;
    const QByteArray target = QFile::encodeName(item.target);
    const QByteArray folder = QFile::encodeName(QFileInfo(item.target).absolutePath());
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), made);
    if (made) {
        result.why = localWhy(made.value());
        return result;
    }
    Temporary temporary = makeTemporary(folder);
    if (temporary.fd < 0) {
        result.why = localWhy(temporary.error);
        return result;
    }
    // The phone may have gone while the file was being chosen.
    if (!ConnectionWatch::phoneConnected()) {
        ::close(temporary.fd);
        ::unlink(temporary.path.constData());
        result.outcome = Commands::Outcome::NotConnected;
        return result;
    }
    Sink sink;
    sink.fd = temporary.fd;
    sink.control = &control;
    const bool came = read(item.phonePath.constData(), &writePiece, &sink) == Wire::kSuccess;
    int error = sink.error;
    if (came && !control.cancelled && !error && ::fsync(temporary.fd) != 0)
        error = errno;
    if (::close(temporary.fd) != 0 && came && !error)
        error = errno;
    if (came && !control.cancelled && !error) {
        error = giveName(temporary.path, target, item.replace);
        if (!error) {
            syncFolder(folder);
            result.outcome = Commands::Outcome::Done;
            return result;
        }
    }
    ::unlink(temporary.path.constData());
    if (control.cancelled)
        result.outcome = Commands::Outcome::Cancelled;
    else if (error == EEXIST && !item.replace)
        result.why = Messages::text(Messages::kWhyAppeared);
    else if (error)
        result.why = localWhy(error);
    return result;
}

} // namespace Save
