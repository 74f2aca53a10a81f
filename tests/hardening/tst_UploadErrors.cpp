/*
 * Drives the upload command through its real file dialog. Each local file error must end in one
 * critical box that carries its message and the application's title, with no call to the phone
 * library and the Audio list unchanged. Each Setup value builds a path that makes reading the file
 * fail in one way. Some values also build an action to run after the dialog has accepted the path.
 * ModalDriver answers the dialog by pasting the path and collects the message boxes. The action is
 * hooked to filesSelected, so the change lands between the choice and the read.
 */
#include "media/CategoryModel.h"
#include "tests/support/FakePhone.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/Media.h"
#include "ui/XPLabel.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// How each local file error comes about, as it would on a user's machine.
enum Setup {
    Missing,
    MissingFolder,
    ThroughAFile,
    FolderNameTooLong,
    TooManyOpenFiles,
    FolderByThen,
    ShorterThanItsSize,
    SymlinkLoop,
    Socket,
};

// Attribute files whose size says a page while they hold a few bytes.
const char *const kShortAttributeFiles[] = {
    "/sys/kernel/uevent_seqnum",
    "/sys/devices/system/cpu/online",
    "/sys/class/net/lo/mtu",
};

// Returns the first listed file whose reported size is positive and larger than what readAll
// returns. It returns an empty string when none qualifies, and the row then skips.
QString shortAttributeFile()
{
    for (const char *path : kShortAttributeFiles) {
        QFile file(QString::fromLatin1(path));
        if (file.size() > 0 && file.open(QIODevice::ReadOnly) &&
            file.readAll().size() < file.size())
            return file.fileName();
    }
    return QString();
}

// The lowest free descriptor becomes the limit, so the next open finds none left; restored
// when it goes.
class DescriptorLimit
{
public:
    // Saves the descriptor limit on construction; the destructor puts it back, so an exhausted
    // limit never outlives the row.
    DescriptorLimit() { getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool exhaust()
    {
        // dup(0) returns the lowest free descriptor number. For example, when 0 to 6 are open it
        // returns 7, and a soft limit of 7 leaves no number for the next open.
        const int lowest = ::dup(0);
        if (lowest < 0)
            return false;
        ::close(lowest);
        rlimit tight = m_saved;
        // Only the soft limit changes and the hard limit stays, so restoring the saved limit is
        // allowed.
        tight.rlim_cur = rlim_t(lowest);
        return setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }

private:
    rlimit m_saved{};
};

bool makeSocketFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    // sun_path must keep room for the terminating zero, so a path as long as the field is refused.
    // address was zero-filled, so the copy stays terminated.
    if (size_t(native.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    // Binding creates the socket file on disk. The descriptor is closed at once, but the file
    // stays.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// Pastes the whole path into the name field and presses Enter: typing it key by key races the
// field's completer on a slow (sanitized) build.
void pasteName(QFileDialog *dialog, const QString &path)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
    // Tries Enter up to 20 times, 20 ms apart, while the dialog is still visible. A completer
    // popup is hidden first so it cannot take the key.
    for (int tries = 0; tries < 20 && dialog->isVisible(); ++tries) {
        if (QCompleter *completer = edit->completer(); completer && completer->popup())
            completer->popup()->hide();
        QTest::keyClick(edit, Qt::Key_Return);
        if (dialog->isVisible())
            QTest::qWait(20);
    }
}

// Names of the model's entries, in order.
QByteArrayList names(const CategoryModel *model)
{
    QByteArrayList out;
    for (const CategoryEntry &e : model->entries())
        out << e.name;
    return out;
}

} // namespace

class tst_UploadErrors : public QObject, public WindowFixture
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    // Writes 10 bytes into the temporary folder and returns an empty string on failure, which the
    // row's non-empty check catches.
    QString makeFile(const QString &name)
    {
        QFile file(dir->filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write("some music") != 10)
            return QString();
        return file.fileName();
    }

private slots:
    void init()
    {
        seedPhone({{"/a/mobile/audio/one.mp3", 1}, {"/a/mobile/audio/two.mp3", 2}}, 1000);
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(showWindow());
        readPhone(); // shows Audio and reads the summary: 1000 kb free
        QCOMPARE(w->freeMemoryKb(), 1000.0);
    }
    void cleanup()
    {
        w.reset();
        dir.reset();
    }

    void everyLocalErrorShowsItsMessageAndLeavesThePhoneAlone_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing file") << int(Missing) << "File not found.";
        QTest::newRow("missing folder on the way") << int(MissingFolder) << "Invalid filename.";
        QTest::newRow("a file on the way") << int(ThroughAFile) << "Invalid filename.";
        QTest::newRow("folder name too long") << int(FolderNameTooLong) << "Invalid filename.";
        QTest::newRow("no descriptor left") << int(TooManyOpenFiles) << "Too many open files.";
        QTest::newRow("a folder by the time it is read")
            << int(FolderByThen) << "File access denied.";
        QTest::newRow("shorter than its size")
            << int(ShorterThanItsSize) << "Read beyond end of file.";
        QTest::newRow("symbolic link loop")
            << int(SymlinkLoop) << QStringLiteral("I/O error %1.").arg(ELOOP);
        QTest::newRow("socket") << int(Socket) << QStringLiteral("I/O error %1.").arg(ENXIO);
    }
    void everyLocalErrorShowsItsMessageAndLeavesThePhoneAlone()
    {
        QFETCH(int, setup);
        QFETCH(QString, text);

        QString typed; // the path the user gives the dialog
        // Runs once the dialog has taken the name and before the program reads the file.
        std::function<void()> afterChoice;
        // Declared before the switch, so its destructor restores the limit at the end of the row
        // even when exhaust ran.
        DescriptorLimit limit;
        switch (Setup(setup)) {
        case Missing:
            typed = dir->filePath(QStringLiteral("nothing.mp3"));
            break;
        case MissingFolder:
            typed = dir->filePath(QStringLiteral("none/x.mp3"));
            break;
        case ThroughAFile:
            // The path goes on below a regular file, so the open fails on a part that is not a
            // folder.
            typed = makeFile(QStringLiteral("plain.mp3")) + QStringLiteral("/x.mp3");
            break;
        case FolderNameTooLong:
            // A folder name one character longer than NAME_MAX.
            typed =
                dir->filePath(QString(NAME_MAX + 1, QLatin1Char('d')) + QStringLiteral("/x.mp3"));
            break;
        case TooManyOpenFiles:
            typed = makeFile(QStringLiteral("tune.mp3"));
            // The limit is exhausted only after the dialog has taken the name, so the dialog
            // itself can still open files.
            afterChoice = [&limit] { QVERIFY(limit.exhaust()); };
            break;
        case FolderByThen:
            typed = makeFile(QStringLiteral("tune.mp3"));
            // Someone swaps the file for a folder between the choice and the upload.
            afterChoice = [typed] {
                QVERIFY(QFile::remove(typed));
                QVERIFY(QDir().mkdir(typed));
            };
            break;
        case ShorterThanItsSize:
            typed = shortAttributeFile();
            if (typed.isEmpty())
                QSKIP("no attribute file that holds less than its size says");
            break;
        case SymlinkLoop:
            typed = dir->filePath(QStringLiteral("loop.mp3"));
            // loop.mp3 points at itself by its relative name, so opening it keeps following the
            // link until ELOOP.
            QCOMPARE(::symlink("loop.mp3", QFile::encodeName(typed).constData()), 0);
            break;
        case Socket:
            typed = dir->filePath(QStringLiteral("s.mp3"));
            // Opening a socket file fails with ENXIO, which the box shows as a numbered I/O error.
            QVERIFY(makeSocketFile(typed));
            break;
        }
        QVERIFY(!typed.isEmpty());

        ModalDriver driver;
        // The action is attached with SingleShotConnection, so it runs on the first filesSelected
        // only. typed and afterChoice are captured by value.
        driver.onDialog = [typed, afterChoice](QFileDialog *dialog) {
            if (afterChoice)
                connect(dialog, &QFileDialog::filesSelected, dialog, afterChoice,
                        Qt::SingleShotConnection);
            pasteName(dialog, typed);
        };
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
        // Polls until exactly one box has been collected.
        QTRY_COMPARE(driver.boxes.size(), 1);

        QCOMPARE(driver.boxes[0].text, text);
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
        // The title must be what TApplication derives from the executable's path.
        QCOMPARE(driver.boxes[0].title,
                 TApplication::titleFor(QCoreApplication::applicationFilePath()));
        // No library call at all, not even a summary read.
        QCOMPARE(FakePhone::state().calls, QStringList());
        QCOMPARE(names(w->entries(MediaCategory::Audio)), QByteArrayList({"one.mp3", "two.mp3"}));
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_UploadErrors)

#include "tst_UploadErrors.moc"
