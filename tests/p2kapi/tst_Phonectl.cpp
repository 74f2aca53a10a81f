// phonectl, run as a person would, against the same image the library reads.
#include "p2kapi/include/P2kApi.h"
#include "tests/support/TestImage.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Outcome of one phonectl run. exitCode stays -1 when the run timed out or did not exit normally,
// so any comparison with 0, 1 or 2 fails, and out and err stay empty.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the phonectl binary at PHONECTL_PATH with the given arguments and environment, as a
// separate process. Output is collected only after the process has finished normally. A run that
// hangs or crashes comes back as the default Run.
Run phonectl(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PHONECTL_PATH), args);
    Run run;
    // One stuck on a file is killed and reported as a failure, not waited on.
    if (!process.waitForFinished(10000)) {
        process.kill();
        // Waits for the killed process to end, so the QProcess is not destroyed while its child is
        // still running.
        process.waitForFinished();
        return run;
    }
    // A crash or kill is reported like a timeout: exit code -1 and no output.
    if (process.exitStatus() != QProcess::NormalExit)
        return run;
    // Both streams are read only once the process has finished. QProcess buffers them until then,
    // so nothing printed is lost.
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Builds the environment for a phonectl run from this process's own, then points P2K_PHONE_DIR at
// the given image. Both the library here and phonectl then look at the same folder.
QProcessEnvironment envFor(const fs::path &image)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("P2K_PHONE_DIR"), QFile::decodeName(image.c_str()));
    // The person's own choice of phone plays no part unless a test makes one.
    env.remove(QStringLiteral("P2K_PHONE"));
    // The config folder sits beside the image. For example, image /tmp/t/phone gives
    // /tmp/t/config. choiceOfPhone writes config/phonemedia/phonemedia.conf there, so only a
    // config file the test writes is ever read.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"),
               QFile::decodeName((image.parent_path() / "config").c_str()));
    return env;
}

// One "name: value" line of phonectl status.
QByteArray statusValue(const QByteArray &out, const QByteArray &name)
{
    // Takes the first line that starts with the name and a colon, and returns the rest trimmed.
    // For example, "free: 1234 bytes" with name "free" gives "1234 bytes".
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    // A marker no expected value equals, so a failed comparison shows which line was missing.
    return "<no " + name + " line>";
}

// Lists the image through the library in this process, not through phonectl. Each record is 512
// bytes: a 32-bit value built little-endian from bytes 0 to 3, and a name starting at byte 8. For
// example, bytes 10 27 00 00 give 0x2710, which is 10000.
QList<std::pair<QByteArray, quint32>> listing()
{
    // A negative count is clamped to zero when sizing the buffer, so the vector is never given a
    // negative size.
    const int count = File_Count();
    std::vector<unsigned char> buffer(size_t(std::max(count, 0)) * 512);
    // Only as many records as File_List reports filled are read. Zero or a negative result leaves
    // the list empty.
    const int filled = File_List(buffer.data(), count);
    QList<std::pair<QByteArray, quint32>> out;
    for (int i = 0; i < filled; ++i) {
        const unsigned char *r = buffer.data() + size_t(i) * 512;
        // The name runs up to its first zero byte, since QByteArray is built here from a plain
        // char pointer.
        out.append(
            {QByteArray(reinterpret_cast<const char *>(r + 8)),
             quint32(r[0]) | quint32(r[1]) << 8 | quint32(r[2]) << 16 | quint32(r[3]) << 24});
    }
    return out;
}

// Counts calls of onConnect, the callback handed to P2K_Init. It is atomic because QTRY_COMPARE
// reads it while the library may be calling the callback.
std::atomic<int> g_connects{0};
void onConnect()
{
    ++g_connects;
}

} // namespace

// Drives phonectl as a separate process and checks its output against what the library reports in
// this process for the same folder. Each test function gets a fresh TestImage from init, and
// cleanup releases it.
class tst_Phonectl : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row.
    void init();
    void cleanup();

    void resetMakesThePhoneTheLibrarySees();
    void unplugAndPlugReachTheProgram();
    void resetUndoesChanges();
    void resetLeavesForeignFoldersAlone();
    void resetRemovesLinksNotTheirTargets();
    void missingImageIsAnError_data();
    void missingImageIsAnError();
    void defaultImageAppearsOnFirstUse();
    void badUsage_data();
    void badUsage();
    void oddPhoneIniIsReported_data();
    void oddPhoneIniIsReported();
    void plantedLinksAreNotFollowed();
    void permissionsAreKept_data();
    void permissionsAreKept();
    void concurrentWritersKeepEveryKey();
    void choiceOfPhone_data();
    void choiceOfPhone();
    void libraryStatusOfACard_data();
    void libraryStatusOfACard();
    void onlyStatusForOtherPhones_data();
    void onlyStatusForOtherPhones();
    void getCopiesThroughTheLibrary_data();
    void getCopiesThroughTheLibrary();

private:
    // Rebuilt in init and released in cleanup, so no test sees another's files.
    std::unique_ptr<TestImage> m_image;
    // A "phone" folder beside the image's root. It does not exist until phonectl reset makes it;
    // several tests check that it is still absent after a refused command.
    fs::path m_root;
};

void tst_Phonectl::init()
{
    m_image = std::make_unique<TestImage>();
    QVERIFY(m_image->isValid());
    // A folder phonectl reset makes from nothing.
    m_root = m_image->root().parent_path() / "phone";
    // Setting the variable in this process makes the in-process library calls read the same folder
    // that envFor hands to phonectl.
    qputenv("P2K_PHONE_DIR", QByteArray::fromStdString(m_root.native()));
    // Connect counts start from zero for every test.
    g_connects = 0;
}

void tst_Phonectl::cleanup()
{
    // Gives the library a null callback before the image goes, so a callback registered in one
    // test does not carry into the next.
    P2K_Init(nullptr);
    m_image.reset();
}

void tst_Phonectl::resetMakesThePhoneTheLibrarySees()
{
    // Before reset the folder does not exist, so the library must not report status 1 yet.
    QVERIFY(P2K_GetStatus() != 1);
    const Run reset = phonectl({"reset"}, envFor(m_root));
    QCOMPARE(reset.exitCode, 0);
    QCOMPARE(P2K_GetStatus(), 1);

    const Run status = phonectl({"status"}, envFor(m_root));
    QCOMPARE(status.exitCode, 0);
    // Seven bytes, of which only the even offsets are taken, so the model has at most four
    // characters. For example, 'A',0,'B',0,'C',0,0 gives "ABC", stopping at the zero at offset 6.
    char seem[7] = {};
    QCOMPARE(Seem_Read(0x0117, 1, 1, 7, seem), 0);
    QByteArray model;
    for (int i = 0; i < 7 && seem[i]; i += 2)
        model += seem[i];
    QCOMPARE(statusValue(status.out, "model"), model);
    QCOMPARE(statusValue(status.out, "files"), QByteArray::number(File_Count()));
    QVERIFY(File_Count() > 0);
    // phonectl prints the library's own free figure with a " bytes" suffix.
    QCOMPARE(statusValue(status.out, "free"),
             QByteArray::number(File_VolInfo(nullptr, 0)) + " bytes");
    QCOMPARE(statusValue(status.out, "connected"), QByteArray("yes"));
}

void tst_Phonectl::unplugAndPlugReachTheProgram()
{
    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    // The phone is already plugged after reset, so registering the callback should bring exactly
    // one connect.
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_connects.load(), 1);

    QCOMPARE(phonectl({"unplug"}, envFor(m_root)).exitCode, 0);
    // unplug changes state that the library in this process sees at once.
    QVERIFY(P2K_GetStatus() != 1);
    QCOMPARE(statusValue(phonectl({"status"}, envFor(m_root)).out, "connected"), QByteArray("no"));
    // Let the watcher see the phone gone before it comes back.
    QTest::qWait(500);

    QCOMPARE(phonectl({"plug"}, envFor(m_root)).exitCode, 0);
    QCOMPARE(P2K_GetStatus(), 1);
    // The second connect comes only after the phone came back. QTRY_COMPARE keeps processing
    // events until it appears or the default timeout passes.
    QTRY_COMPARE(g_connects.load(), 2);
    QCOMPARE(statusValue(phonectl({"status"}, envFor(m_root)).out, "connected"), QByteArray("yes"));
}

// Checks that reset brings back exactly what a fresh image lists, after a file was deleted and
// another added.
void tst_Phonectl::resetUndoesChanges()
{
    // A second, untouched sample to compare against.
    const fs::path pristine = m_image->root().parent_path() / "pristine";
    // A second image, reset in its own folder, gives the listing that a fresh reset should
    // reproduce.
    QCOMPARE(phonectl({"reset"}, envFor(pristine)).exitCode, 0);
    // listing() runs in this process, so P2K_PHONE_DIR is pointed at the pristine copy for that
    // one call and restored right after.
    qputenv("P2K_PHONE_DIR", QByteArray::fromStdString(pristine.native()));
    const auto sample = listing();
    QVERIFY(!sample.isEmpty());
    qputenv("P2K_PHONE_DIR", QByteArray::fromStdString(m_root.native()));

    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    // Deletes the first listed file by the very name the library reported.
    QCOMPARE(File_Delete(sample.first().first), 0);
    QCOMPARE(File_Create("/a/mobile/audio/extra.mp3", 0), 0);
    QCOMPARE(File_Write("extra", 5, 4), 0);
    QCOMPARE(File_Close(), 0);
    // The listing only has to differ from the sample here; after unplug it may differ just by
    // being empty.
    QCOMPARE(phonectl({"unplug"}, envFor(m_root)).exitCode, 0);
    QVERIFY(listing() != sample);

    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    QCOMPARE(P2K_GetStatus(), 1);
    // Names and values must match the pristine image record for record, in order.
    QCOMPARE(listing(), sample);
}

// A folder holding a file reset did not make, and no phone.ini, is refused. Reset exits 1, the
// file keeps its bytes and no phone.ini is written.
void tst_Phonectl::resetLeavesForeignFoldersAlone()
{
    fs::create_directories(m_root);
    const fs::path notes = m_root / "notes.txt";
    {
        QFile f(QFile::decodeName(notes.c_str()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    const Run reset = phonectl({"reset"}, envFor(m_root));
    QCOMPARE(reset.exitCode, 1);
    QVERIFY(!reset.err.isEmpty());
    QCOMPARE(TestImage::readLocal(notes), QByteArray("mine"));
    QVERIFY(!fs::exists(m_root / "phone.ini"));
}

// Puts links to the outside folder both deep inside the image and at its top level. The second
// reset must remove the deep link without touching anything it points to.
void tst_Phonectl::resetRemovesLinksNotTheirTargets()
{
    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    fs::create_symlink(m_image->outside(), m_root / "a" / "mobile" / "outlink");
    fs::create_symlink(m_image->outside(), m_root / "b");
    const auto outsideBefore = TestImage::snapshot(m_image->outside());

    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    QCOMPARE(TestImage::snapshot(m_image->outside()), outsideBefore);
    QCOMPARE(TestImage::readLocal(m_image->sentinel()), TestImage::sentinelBytes());
    // symlink_status checks the link itself, so a link left behind is caught whether or not its
    // target exists.
    QVERIFY(!fs::exists(fs::symlink_status(m_root / "a" / "mobile" / "outlink")));
}

void tst_Phonectl::missingImageIsAnError_data()
{
    QTest::addColumn<QString>("command");

    QTest::newRow("plug") << QStringLiteral("plug");
    QTest::newRow("unplug") << QStringLiteral("unplug");
    QTest::newRow("status") << QStringLiteral("status");
}

// With P2K_PHONE_DIR naming a folder that does not exist, plug, unplug and status each exit 1.
// Their error mentions reset, and none of them creates the folder.
void tst_Phonectl::missingImageIsAnError()
{
    QFETCH(QString, command);

    // Only the default image is made on first use; a named one that is missing is a mistake.
    const Run run = phonectl({command}, envFor(m_root));
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("reset"));
    QVERIFY(!fs::exists(m_root));
}

// Without P2K_PHONE_DIR, the first status builds the image under $XDG_DATA_HOME/phonemedia/phone
// and prints that path on its image line.
void tst_Phonectl::defaultImageAppearsOnFirstUse()
{
    const fs::path data = m_image->root().parent_path() / "data";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // init put P2K_PHONE_DIR into this process's environment, and systemEnvironment copies it, so
    // it has to be removed for the default to be used.
    env.remove(QStringLiteral("P2K_PHONE_DIR"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QFile::decodeName(data.c_str()));

    const Run status = phonectl({"status"}, env);
    QCOMPARE(status.exitCode, 0);
    const fs::path image = data / "phonemedia" / "phone";
    QCOMPARE(statusValue(status.out, "image"), QByteArray::fromStdString(image.native()));
    QVERIFY(fs::is_regular_file(image / "phone.ini"));
    QVERIFY(fs::is_regular_file(image / "a" / "mobile" / "audio" / "MyToneDB.db"));

    QCOMPARE(phonectl({"unplug"}, env).exitCode, 0);
    QCOMPARE(statusValue(phonectl({"status"}, env).out, "connected"), QByteArray("no"));
}

void tst_Phonectl::badUsage_data()
{
    QTest::addColumn<QStringList>("args");

    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"explode"};
    QTest::newRow("too many") << QStringList{"plug", "unplug"};
    QTest::newRow("get without a file") << QStringList{"get", "/a/mobile/audio/ring.mp3"};
}

// Wrong arguments exit 2 with a usage message, and nothing touches the image folder: m_root still
// does not exist.
void tst_Phonectl::badUsage()
{
    QFETCH(QStringList, args);

    const Run run = phonectl(args, envFor(m_root));
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("usage"));
    QVERIFY(!fs::exists(m_root));
}

void tst_Phonectl::oddPhoneIniIsReported_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("message");

    // Five kinds for each of three commands give 15 rows, named for example "plug, pipe".
    for (const char *command : {"status", "plug", "unplug"}) {
        // The lambda captures the loop's command by reference, and it is only called within the
        // same pass of the loop.
        const auto row = [&](const char *name, const char *kind, const char *message) {
            QTest::addRow("%s, %s", command, name)
                << QString::fromLatin1(command) << QByteArray(kind) << QByteArray(message);
        };
        row("pipe", "fifo", "is not a regular file");
        row("folder", "dir", "is not a regular file");
        row("link to a private file", "link", "is not a regular file");
        row("over 64 KiB", "big", "larger than 64 KiB");
        row("100 MB", "huge", "larger than 64 KiB");
    }
}

// After a good reset, phone.ini is swapped for a pipe, a folder, a link or an oversized file. Each
// command must exit 1 with a message naming phone.ini, print nothing on standard output, and
// change nothing inside or outside the image.
void tst_Phonectl::oddPhoneIniIsReported()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, message);

    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    const fs::path ini = m_root / "phone.ini";
    const fs::path secret = m_image->outside() / "secret.ini";
    if (kind == "fifo") {
        fs::remove(ini);
        QCOMPARE(::mkfifo(ini.c_str(), 0644), 0);
    } else if (kind == "dir") {
        fs::remove(ini);
        fs::create_directory(ini);
    } else if (kind == "link") {
        // The real phone.ini moves outside and becomes owner-only (0600). The link to it must
        // still be refused as not a regular file, rather than read through.
        fs::rename(ini, secret);
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(secret, ini);
    } else {
        // Padded past the limit; a partial read would still find every key.
        const std::uintmax_t size = kind == "big" ? 64 * 1024 + 1 : 100u * 1000 * 1000;
        // 64 * 1024 + 1 is 65537 bytes, one past the 64 KiB limit. The other case is 100,000,000
        // bytes.
        fs::resize_file(ini, size);
    }
    const auto imageBefore = TestImage::snapshot(m_root);
    const auto outsideBefore = TestImage::snapshot(m_image->outside());

    const Run run = phonectl({command}, envFor(m_root));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY2(run.err.contains("phone.ini"), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // Nothing changed, apart from the lock file writers share.
    auto imageAfter = TestImage::snapshot(m_root);
    // A command may create the lock file, so it is dropped from the later snapshot before
    // comparing.
    imageAfter.removeIf([](const auto &entry) { return entry.first == ".phone.ini.lock"; });
    QCOMPARE(imageAfter, imageBefore);
    QCOMPARE(TestImage::snapshot(m_image->outside()), outsideBefore);
}

// A link named phone.ini.new points at the sentinel. unplug must still work, leave the sentinel
// and the link as they were, and keep phone.ini a regular file. The rfind(…, 0) != 0 below is a
// starts-with test for leftover ".phone.ini-" names.
void tst_Phonectl::plantedLinksAreNotFollowed()
{
    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    // Where the temporary file once went.
    fs::create_symlink(m_image->sentinel(), m_root / "phone.ini.new");
    const auto outsideBefore = TestImage::snapshot(m_image->outside());

    QCOMPARE(phonectl({"unplug"}, envFor(m_root)).exitCode, 0);
    QCOMPARE(statusValue(phonectl({"status"}, envFor(m_root)).out, "connected"), QByteArray("no"));
    QCOMPARE(TestImage::snapshot(m_image->outside()), outsideBefore);
    QCOMPARE(TestImage::readLocal(m_image->sentinel()), TestImage::sentinelBytes());
    QVERIFY(fs::is_symlink(m_root / "phone.ini.new"));
    QVERIFY(fs::is_regular_file(fs::symlink_status(m_root / "phone.ini")));
    // No temporary file is left behind.
    for (const auto &entry : fs::directory_iterator(m_root))
        QVERIFY2(entry.path().filename().native().rfind(".phone.ini-", 0) != 0,
                 entry.path().c_str());

    // A lock file pointing outside is refused, not created there.
    const fs::path lock = m_root / ".phone.ini.lock";
    fs::remove(lock);
    // The lock now points at a name outside that does not exist yet. plug must fail naming the
    // lock, and create nothing there.
    fs::create_symlink(m_image->outside() / "lock-target", lock);
    const Run plug = phonectl({"plug"}, envFor(m_root));
    QCOMPARE(plug.exitCode, 1);
    QVERIFY2(plug.err.contains(".phone.ini.lock"), plug.err.constData());
    QCOMPARE(TestImage::snapshot(m_image->outside()), outsideBefore);
    // The refused plug leaves the earlier unplug in force.
    QCOMPARE(statusValue(phonectl({"status"}, envFor(m_root)).out, "connected"), QByteArray("no"));
}

void tst_Phonectl::permissionsAreKept_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("private") << 0600;
    QTest::newRow("group may read") << 0640;
    QTest::newRow("everyone may read") << 0644;
}

// Each rewrite of phone.ini by unplug and then plug must keep the mode set by chmod.
void tst_Phonectl::permissionsAreKept()
{
    QFETCH(int, mode);

    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    const fs::path ini = m_root / "phone.ini";
    QCOMPARE(::chmod(ini.c_str(), mode_t(mode)), 0);
    for (const char *command : {"unplug", "plug"}) {
        QCOMPARE(phonectl({command}, envFor(m_root)).exitCode, 0);
        struct stat st = {};
        // lstat looks at phone.ini itself, so a link put in its place would fail S_ISREG.
        QCOMPARE(::lstat(ini.c_str(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        // Masking with 07777 drops the file-type bits. For example, st_mode 0100640 gives 0640.
        QCOMPARE(int(st.st_mode & 07777), mode);
    }
}

// Runs ten rounds of twelve phonectl processes started together, alternating unplug for even i and
// plug for odd i. After each round, every line but the connected one must be exactly what reset
// wrote, and exactly one connected line may remain.
void tst_Phonectl::concurrentWritersKeepEveryKey()
{
    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    const fs::path ini = m_root / "phone.ini";
    // The writers change only the connected line, and its final value depends on which one ran
    // last, so it is left out of the comparison.
    const auto withoutConnected = [](const QByteArray &text) {
        QByteArrayList lines = text.split('\n');
        lines.removeIf([](const QByteArray &line) { return line.startsWith("connected="); });
        return lines;
    };
    const QByteArrayList expected = withoutConnected(TestImage::readLocal(ini));

    for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int i = 0; i < 12; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(envFor(m_root));
            p->start(QStringLiteral(PHONECTL_PATH), {i % 2 ? "plug" : "unplug"});
            writers.push_back(std::move(p));
        }
        for (const auto &p : writers) {
            QVERIFY(p->waitForFinished(10000));
            QCOMPARE(p->exitCode(), 0);
        }
        const QByteArray text = TestImage::readLocal(ini);
        QCOMPARE(withoutConnected(text), expected);
        // Counting "\nconnected=" also requires that the key is not on the file's first line.
        QCOMPARE(text.count("\nconnected="), 1);
    }
    QCOMPARE(phonectl({"plug"}, envFor(m_root)).exitCode, 0);
    // 5242880 bytes is 5 * 1024 * 1024. The racing writers must not have disturbed the capacity
    // key.
    QCOMPARE(statusValue(phonectl({"status"}, envFor(m_root)).out, "capacity"),
             QByteArray("5242880 bytes"));
}

// The rows show the order of choice: --phone beats P2K_PHONE, which beats the config file.
// "virtual" from the option or from the variable selects the image. The option works both as
// "--phone=x" and as "--phone x".
void tst_Phonectl::choiceOfPhone_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("variable"); // P2K_PHONE, "<unset>" for none
    QTest::addColumn<QByteArray>("config");   // the config file's phone key, empty for none
    QTest::addColumn<QByteArray>("phone");    // the phone line, empty for the virtual image

    const QByteArray unset = "<unset>";
    QTest::newRow("nothing") << QStringList{"status"} << unset << QByteArray() << QByteArray();
    QTest::newRow("option virtual")
        << QStringList{"--phone=virtual", "status"} << unset << QByteArray() << QByteArray();
    QTest::newRow("option beats the environment")
        << QStringList{"--phone", "virtual", "status"} << QByteArray("/nowhere/CARD")
        << QByteArray() << QByteArray();
    QTest::newRow("environment") << QStringList{"status"} << QByteArray("/nowhere/CARD")
                                 << QByteArray("/nowhere/OTHER")
                                 << QByteArray("/nowhere/CARD (from P2K_PHONE)");
    QTest::newRow("environment says virtual") << QStringList{"status"} << QByteArray("virtual")
                                              << QByteArray("/nowhere/OTHER") << QByteArray();
    QTest::newRow("config file") << QStringList{"status"} << unset << QByteArray("/nowhere/OTHER")
                                 << QByteArray("/nowhere/OTHER (from the config file)");
    QTest::newRow("option beats the config file")
        << QStringList{"--phone=/nowhere/CARD", "status"} << unset << QByteArray("/nowhere/OTHER")
        << QByteArray("/nowhere/CARD (from --phone)");
}

// Writes the config file into the folder that envFor's XDG_CONFIG_HOME names. A chosen /nowhere
// path must show its source on the phone line, report not connected, and give a reason containing
// "does not exist".
void tst_Phonectl::choiceOfPhone()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, phone);

    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    QProcessEnvironment env = envFor(m_root);
    if (variable != "<unset>")
        env.insert(QStringLiteral("P2K_PHONE"), QString::fromUtf8(variable));
    if (!config.isEmpty()) {
        const fs::path dir = m_root.parent_path() / "config" / "phonemedia";
        fs::create_directories(dir);
        QFile file(QFile::decodeName((dir / "phonemedia.conf").c_str()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nphone=" + config + "\n");
    }
    // args is a local copy from QFETCH, so appending "--wait=0" here changes no other row.
    const Run run = phonectl(args << QStringLiteral("--wait=0"), env);
    QCOMPARE(run.exitCode, 0);
    if (phone.isEmpty()) {
        QCOMPARE(statusValue(run.out, "image"), QByteArray::fromStdString(m_root.native()));
        QCOMPARE(statusValue(run.out, "connected"), QByteArray("yes"));
    } else {
        QCOMPARE(statusValue(run.out, "phone"), phone);
        QCOMPARE(statusValue(run.out, "connected"), QByteArray("no"));
        QVERIFY2(statusValue(run.out, "reason").contains("does not exist"), run.out.constData());
    }
}

void tst_Phonectl::libraryStatusOfACard_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("connected");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("no card") << QByteArray("missing") << QByteArray("no")
                             << QByteArray("does not exist");
    QTest::newRow("relative folder")
        << QByteArray("relative") << QByteArray("no") << QByteArray("absolute");
    QTest::newRow("a mounted card") << QByteArray("mounted") << QByteArray("yes") << QByteArray();
}

// A folder that is missing, or a relative path, gives not connected with a reason. A mounted tmpfs
// gives the card's status lines.
void tst_Phonectl::libraryStatusOfACard()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, connected);
    QFETCH(QByteArray, reason);

    const fs::path card = m_image->root().parent_path() / "card";
    QProcessEnvironment env = envFor(m_root);
    // Given through the environment, as the program hands it on; an option would be made
    // absolute first.
    env.insert(QStringLiteral("P2K_PHONE"),
               kind == "relative" ? QStringLiteral("sub/card") : QFile::decodeName(card.c_str()));
    bool mounted = false;
    if (kind == "mounted") {
        fs::create_directory(card);
        // mount returns 0 on success. It usually needs privileges, which is why failing to mount
        // skips the test rather than failing it.
        mounted = ::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=2m") == 0;
        if (!mounted)
            QSKIP("cannot mount a scratch file system here");
        fs::create_directories(card / "Pictures" / "sub");
        QFile a(QFile::decodeName((card / "Pictures" / "sub" / "a.jpg").c_str()));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write("12345");
    }
    const Run run = phonectl({"status", "--wait=0"}, env);
    // Unmounted before any comparison can return early, so a failed check does not leave the tmpfs
    // mounted. MNT_DETACH detaches it even if it is still busy.
    if (mounted)
        ::umount2(card.c_str(), MNT_DETACH);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(statusValue(run.out, "connected"), connected);
    if (!reason.isEmpty()) {
        QVERIFY2(statusValue(run.out, "reason").contains(reason), run.out.constData());
        return;
    }
    QCOMPARE(statusValue(run.out, "model"), QByteArray("Card"));
    QCOMPARE(statusValue(run.out, "firmware"), QByteArray("tmpfs"));
    QCOMPARE(statusValue(run.out, "flex"), QByteArray("card"));
    // The single file sits two folders deep and is still counted; the folders themselves are not.
    QCOMPARE(statusValue(run.out, "files"), QByteArray("1"));
    QVERIFY(statusValue(run.out, "free").endsWith(" bytes"));
}

void tst_Phonectl::onlyStatusForOtherPhones_data()
{
    QTest::addColumn<QString>("command");

    QTest::newRow("plug") << QStringLiteral("plug");
    QTest::newRow("unplug") << QStringLiteral("unplug");
    QTest::newRow("reset") << QStringLiteral("reset");
}

// With --phone=mtp, the commands that change the image exit 1, saying they are for the virtual
// phone only, and never create m_root.
void tst_Phonectl::onlyStatusForOtherPhones()
{
    QFETCH(QString, command);

    const Run run = phonectl({"--phone=mtp", command}, envFor(m_root));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("virtual phone only"), run.err.constData());
    QVERIFY(!fs::exists(m_root));
}

// stored holds the phone's code page 1251 bytes for the typed name. The notes.txt row is a file
// that does exist, but get must still refuse it because it lies outside the media folders.
void tst_Phonectl::getCopiesThroughTheLibrary_data()
{
    QTest::addColumn<QString>("typed");     // the phone path as a person types it
    QTest::addColumn<QByteArray>("stored"); // where the image holds a file; empty: nowhere
    QTest::addColumn<bool>("copies");
    QTest::newRow("a Cyrillic name") << QStringLiteral("/a/mobile/picture/Фото.jpg")
                                     << QByteArray("a/mobile/picture/\xD4\xEE\xF2\xEE.jpg") << true;
    QTest::newRow("a missing file")
        << QStringLiteral("/a/mobile/audio/none.mp3") << QByteArray() << false;
    QTest::newRow("outside the media folders")
        << QStringLiteral("/a/notes.txt") << QByteArray("a/notes.txt") << false;
}

// After reset, writes 300000 bytes under the stored raw name, then runs get with the Unicode path
// a person would type. A copy must match byte for byte. A refusal must exit 1, say "cannot read"
// and leave no target file.
void tst_Phonectl::getCopiesThroughTheLibrary()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, stored);
    QFETCH(bool, copies);
    QCOMPARE(phonectl({"reset"}, envFor(m_root)).exitCode, 0);
    const QByteArray bytes(300000, 'g');
    if (!stored.isEmpty()) {
        // The phone's own bytes as the name, which need not be this system's encoding.
        std::ofstream file(m_root / stored.toStdString(), std::ios::binary);
        // Writing and flushing go through the stream's state, so a failed write fails the test
        // before phonectl runs.
        QVERIFY(file.write(bytes.constData(), bytes.size()).flush());
    }
    const fs::path target = m_image->root().parent_path() / "copy";

    const Run run = phonectl({"get", typed, QFile::decodeName(target.c_str())}, envFor(m_root));
    QCOMPARE(run.exitCode, copies ? 0 : 1);
    if (copies) {
        QCOMPARE(TestImage::readLocal(target), bytes);
    } else {
        QVERIFY2(run.err.contains("cannot read"), run.err.constData());
        QVERIFY(!fs::exists(target));
    }
}

// A core application with no GUI still gives the event loop that QTRY_COMPARE and qWait need.
QTEST_GUILESS_MAIN(tst_Phonectl)
#include "tst_Phonectl.moc"
