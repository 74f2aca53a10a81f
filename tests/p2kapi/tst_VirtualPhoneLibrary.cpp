// The virtual phone through the library's eleven calls, each test on its own image.
#include "p2kapi/include/P2kApi.h"
#include "tests/support/TestImage.h"

#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Size of one record in File_List's output: listAll and every guard check step through buffers in
// units of this. Within a record, bytes 0 and 4 hold two 32-bit little-endian numbers and the path
// field fills the rest, so 8 + 504 = 512.
constexpr int kEntry = 512;
// Width of the path field. A path of 504 bytes or more leaves no room for its terminating zero
// inside the field.
constexpr int kPathField = 504;
// Fill byte for every buffer handed to the library. Any byte still equal to it afterwards was not
// written by the call.
constexpr unsigned char kGuard = 0xA5;

// One decoded File_List record, as parseEntry reads it from raw bytes.
struct Entry {
    QByteArray path;
    quint32 size = 0;
    quint32 modified = 0;
    bool terminated = false; // a NUL ends the path inside its field
};

// Assembles four bytes with the lowest first. For example, bytes 01 02 00 00 give 0x0201, which is
// 513.
quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Reads size from offset 0 and modified time from offset 4, then takes the path from offset 8 up
// to its first zero byte. If no zero byte occurs in the 504-byte field, the whole field becomes
// the path and terminated stays false.
Entry parseEntry(const unsigned char *record)
{
    Entry e;
    e.size = le32(record);
    e.modified = le32(record + 4);
    const auto *path = reinterpret_cast<const char *>(record + 8);
    // The search is bounded by the field width, so a record with no terminator is never read past
    // its own 512 bytes.
    const void *nul = std::memchr(path, 0, kPathField);
    e.terminated = nul != nullptr;
    // The cast to int is safe because the distance to the zero byte is at most 503.
    e.path = QByteArray(path, nul ? int(static_cast<const char *>(nul) - path) : kPathField);
    return e;
}

// Asks File_Count how many records to expect, sizes a buffer for exactly that many, and lets
// File_List fill it. Only the number File_List reports as filled is decoded, so a shorter answer
// yields a shorter list.
QList<Entry> listAll()
{
    const int count = File_Count();
    // A negative count is clamped to zero so the vector size never wraps to a huge unsigned value.
    std::vector<unsigned char> buffer(size_t(std::max(count, 0)) * kEntry);
    const int filled = File_List(buffer.data(), count);
    QList<Entry> out;
    // The loop trusts filled rather than count, because the two calls could in principle disagree.
    for (int i = 0; i < filled; ++i)
        out.append(parseEntry(buffer.data() + size_t(i) * kEntry));
    return out;
}

// The listing's paths alone, in the library's order, for comparisons that ignore size and time.
QList<QByteArray> listedPaths()
{
    QList<QByteArray> paths;
    for (const Entry &e : listAll())
        paths.append(e.path);
    return paths;
}

// A read's sink that keeps what it is handed.
int P2K_CALL keepPiece(void *bytes, const void *data, int n)
{
    // The context pointer must be a QByteArray, as in hostilePathsAreRefused and
    // readsThroughTheLibrary. Each piece is appended, so pieces accumulate in the order the
    // library delivers them, and every piece returns 0.
    static_cast<QByteArray *>(bytes)->append(static_cast<const char *>(data), n);
    return 0;
}

// True when all n bytes still hold kGuard. With n equal to zero, std::all_of over an empty range
// is true, which the zero-size volumeInfoBytes row relies on.
bool allGuard(const unsigned char *from, size_t n)
{
    return std::all_of(from, from + n, [](unsigned char c) { return c == kGuard; });
}

// What the watcher's calls saw; the procedure is plain C, so the facts live here.
struct ConnectLog {
    // Number of times onConnect ran. Tests poll it with QTRY_COMPARE because the calls arrive from
    // another thread.
    std::atomic<int> calls{0};
    // Calls that arrived on the test's own thread. Every test that checks it expects zero.
    std::atomic<int> onTestThread{0};
    // Status read by the most recent call from inside the procedure. A value of -1 means no call
    // has happened since init.
    std::atomic<int> statusInside{-1};
};
// Shared by all tests. init resets all three fields, so each test counts connections from zero.
ConnectLog g_log;
// Set once in initTestCase and compared against inside onConnect.
std::thread::id g_testThread;

// Procedure handed to P2K_Init. It records which thread it ran on and what P2K_GetStatus answered
// from inside it.
void onConnect()
{
    // The comparison uses the id saved in initTestCase.
    if (std::this_thread::get_id() == g_testThread)
        ++g_log.onTestThread;
    // Calling back in proves the library does not hold its lock around us.
    g_log.statusInside = P2K_GetStatus();
    // Incremented last, so a test that sees calls reach N also sees the thread and status facts
    // from that same call already stored.
    ++g_log.calls;
}

// Long enough for the watcher to poll at least twice.
constexpr int kWatcherSettleMs = 500;
// Far longer than any call takes; a call still running then is stuck.
constexpr auto kStuck = std::chrono::seconds(5);

// Runs a call on its own thread, so one that hangs fails the test instead of freezing it.
// When it does not come back in time, nudge is run until it does.
template <typename Call> std::optional<int> within(Call call, const std::function<void()> &nudge)
{
    // std::launch::async forces a separate thread. The future from std::async blocks in its
    // destructor until the call ends, so a hung call must be freed before this function can return
    // at all.
    auto result = std::async(std::launch::async, call);
    // A call that finishes within kStuck is a normal answer, and its value is passed on.
    if (result.wait_for(kStuck) == std::future_status::ready)
        return result.get();
    // nudge runs again every 20 ms until the stuck call finally returns. Only after that can the
    // future be destroyed without blocking forever.
    do
        nudge();
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
    // The late result is discarded: a call that needed nudging counts as hung, whatever it
    // eventually returned.
    return std::nullopt;
}

// Frees whoever is stuck on a pipe phone.ini: a writer end lets their open go on, a plain
// file takes the pipe's place for the next open, and closing the writer ends their read.
void defuseFifo(const TestImage &img)
{
    // O_NONBLOCK keeps this open from waiting on the pipe itself. If phone.ini is already a plain
    // file, the open simply succeeds and does no harm.
    const int fd = ::open((img.root() / "phone.ini").c_str(), O_RDWR | O_NONBLOCK);
    // Writing the ini here happens while the writer end is still held, before closing it ends any
    // stuck read.
    img.writeIni();
    // A failed open leaves nothing to close, and the ini has been rewritten anyway.
    if (fd >= 0)
        ::close(fd);
}

// Writes a phone.ini of exactly size bytes with the given line at its very end.
bool writeIniEndingWith(const fs::path &ini, std::size_t size, const QByteArray &lastLine)
{
    // The header is 8 + 11 + 12 + 15 = 46 bytes.
    QByteArray text("[phone]\nmodel=PM-1\nconnected=1\nrestart_ms=200\n");
    // Bytes left for a padding comment line. For example, a 65536-byte file ending in the 17-byte
    // capacity line leaves 65536 − 46 − 17 = 65473.
    const int padding = int(size) - int(text.size()) - int(lastLine.size());
    // The padding line needs at least its leading ';' and its closing newline, so anything under 2
    // cannot reach the requested size.
    if (padding < 2)
        return false;
    // A ';' line holding padding − 2 'x' characters and a newline, so the file totals exactly size
    // bytes. With size 65541, the capacity line starts 12 bytes before the 65536 mark and ends 5
    // bytes after it.
    text += ';' + QByteArray(padding - 2, 'x') + '\n' + lastLine;
    QFile f(QFile::decodeName(ini.c_str()));
    // WriteOnly truncates the file. Success requires both the open and a write of every byte.
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

// Each test runs against a fresh TestImage made in init and removed in cleanup. The library's open
// upload and its connection procedure are reset between tests.
class tst_VirtualPhoneLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultImageIsCreatedOnFirstUse();

    void listsEveryPlainFileSorted();
    void listFillsAtMostCount_data();
    void listFillsAtMostCount();
    void longPathsAreListedWholeOrNotAtAll_data();
    void longPathsAreListedWholeOrNotAtAll();
    void everyListedPathDeletesItself();

    void freeBytes_data();
    void freeBytes();
    void volumeInfoBytes_data();
    void volumeInfoBytes();
    void seemReadLayout_data();
    void seemReadLayout();

    void offlinePhoneAnswersNothing_data();
    void offlinePhoneAnswersNothing();
    void iniEditsPlugAndUnplug();
    void restartGoesOfflineAndComesBack_data();
    void restartGoesOfflineAndComesBack();
    void nullProcedureIsHarmless();
    void oddPhoneIniIsNoPhone_data();
    void oddPhoneIniIsNoPhone();

    void writeAppearsWholeOnClose();
    void createReplacesOrMakesFolders_data();
    void createReplacesOrMakesFolders();
    void brokenUploadsNeverAppear_data();
    void brokenUploadsNeverAppear();
    void uploadFailuresAreReported_data();
    void uploadFailuresAreReported();
    void stagedFileSitsUnlistedBesideItsTarget();
    void uploadIntoAnotherFileSystem();
    void killedUploadIsSweptAway_data();
    void killedUploadIsSweptAway();
    void deleteResults_data();
    void deleteResults();
    void hostilePathsAreRefused_data();
    void hostilePathsAreRefused();
    void readsThroughTheLibrary();

private:
    // Created in init and destroyed in cleanup, after the library has been told to let go of it.
    std::unique_ptr<TestImage> m_image;
};

void tst_VirtualPhoneLibrary::initTestCase()
{
    // Recorded on the thread that runs every test slot, so onConnect can tell whether the library
    // called it synchronously.
    g_testThread = std::this_thread::get_id();
}

void tst_VirtualPhoneLibrary::init()
{
    // A new image per test, so files, ini edits and staged parts never leak between tests.
    m_image = std::make_unique<TestImage>();
    QVERIFY(m_image->isValid());
    // Each test starts from the default ini, which the other tests edit key by key with setIni.
    QVERIFY(m_image->writeIni());
    // defaultImageIsCreatedOnFirstUse calls use() again after unsetting P2K_PHONE_DIR to point the
    // library back at this image.
    m_image->use();
    // The counters restart so that expectations such as calls reaching 1 refer to this test alone.
    g_log.calls = 0;
    g_log.onTestThread = 0;
    // A value of -1 marks that no connection call has been seen yet.
    g_log.statusInside = -1;
}

void tst_VirtualPhoneLibrary::cleanup()
{
    // Ends any upload a test left open, so it cannot turn up in the next test. The result is
    // ignored because usually nothing is open.
    File_Close();
    // Replaces any procedure set with P2K_Init(onConnect) by none, so a later connection does not
    // call into the next test's counters.
    P2K_Init(nullptr);
    // The image goes only after both library calls, so they still act on an existing folder.
    m_image.reset();
}

void tst_VirtualPhoneLibrary::defaultImageIsCreatedOnFirstUse()
{
    // Inside the test's own folder, so it goes away with it.
    const fs::path data = m_image->root().parent_path() / "data";
    // With P2K_PHONE_DIR unset, the library falls back to a location under XDG_DATA_HOME.
    qunsetenv("P2K_PHONE_DIR");
    // The data folder lies inside the test image's parent, so the generated image is removed with
    // the test's own files.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.native()));
    // Everything the checks need is gathered first, so the environment can be restored before any
    // check can return early.
    const QList<Entry> entries = listAll();
    const QByteArray model = [] {
        char m[7] = {};
        // Uses the same element and byte range that seemReadLayout checks for the model.
        Seem_Read(0x0117, 1, 1, 7, m);
        return QByteArray(m, 7);
    }();
    const int status = P2K_GetStatus();
    // Restored before the first QCOMPARE, because a failing check returns from the slot and would
    // otherwise leave the library pointed elsewhere for later tests.
    qunsetenv("XDG_DATA_HOME");
    m_image->use();

    QCOMPARE(status, 1);
    QVERIFY(model[0] != 0);
    // The generated image is expected at data/phonemedia/phone.
    const fs::path root = data / "phonemedia" / "phone";
    QVERIFY(fs::is_regular_file(root / "phone.ini"));

    // True when any listed entry satisfies pred.
    auto has = [&](auto pred) { return std::any_of(entries.begin(), entries.end(), pred); };
    // Builds a predicate matching entries whose path starts with folder.
    auto under = [](const char *folder) {
        return [folder](const Entry &e) { return e.path.startsWith(folder); };
    };
    // Both tone databases must exist in the generated image.
    for (const char *db : {"/a/mobile/audio/MyToneDB.db", "/a/mobile/audio/TempToneDB.db"})
        QVERIFY2(has([db](const Entry &e) { return e.path == db; }), db);
    // Each category folder must hold at least one file.
    for (const char *folder : {"/a/mobile/audio/vavr/", "/a/mobile/picture/", "/a/mobile/video/"})
        QVERIFY2(has(under(folder)), folder);
    // At least one file lies outside the three category folders.
    QVERIFY(has([](const Entry &e) {
        return !e.path.startsWith("/a/mobile/audio/") && !e.path.startsWith("/a/mobile/picture/") &&
               !e.path.startsWith("/a/mobile/video/");
    }));
    // At least one path carries a byte of 0x80 or above.
    QVERIFY(has([](const Entry &e) {
        return std::any_of(e.path.begin(), e.path.end(), [](char c) { return uchar(c) >= 0x80; });
    }));

    // Sizes are real and the pictures really are pictures.
    int pictures = 0;
    for (const Entry &e : entries) {
        // Every file has content except TempToneDB.db, which may be empty.
        QVERIFY2(e.size > 0 || e.path.endsWith("TempToneDB.db"), e.path.constData());
        // mid(1) drops the leading slash so the path joins under root. The listed size must equal
        // the size on disk.
        QCOMPARE(qint64(e.size), qint64(fs::file_size(root / e.path.mid(1).toStdString())));
        if (!e.path.startsWith("/a/mobile/picture/"))
            continue;
        // Reading straight from disk shows the picture files hold image data that QImage can
        // decode.
        const QImage image =
            QImage::fromData(TestImage::readLocal(root / e.path.mid(1).toStdString()));
        QVERIFY2(!image.isNull() && image.width() > 1, e.path.toHex().constData());
        ++pictures;
    }
    // At least two such pictures must be present.
    QVERIFY(pictures >= 2);
}

void tst_VirtualPhoneLibrary::listsEveryPlainFileSorted()
{
    // Files are added in a scrambled order, so only the library's sorting can produce the expected
    // order.
    const TestImage &img = *m_image;
    // Made out of order; bytes above 0x7F sort after ASCII, as unsigned bytes do.
    QVERIFY(img.addFile("/a/mobile/video/b.3gp", "3gp", 1000000000u));
    QVERIFY(img.addFile("/a/mobile/picture/\xC7\xE8\xEC\xE0.png", "pn", 1000000001u));
    // 0xF0000000 exceeds INT_MAX, so this file shows the modified field passes through as an
    // unsigned 32-bit value.
    QVERIFY(img.addFile("/a/mobile/audio/z.mp3", "mp3!!", 0xF0000000u));
    QVERIFY(img.addFile("/a/mobile/picture/a.png", "p", 1000000003u));
    QVERIFY(img.addFile("/a/mobile/audio/vavr/r1.amr", "#!AMR\n1", 1000000004u));
    QVERIFY(img.addFile("/a/mobile/audio/MyToneDB.db", "", 1000000005u));
    QVERIFY(img.addFile("/a/Zeta.txt", "Z", 1000000006u));
    // None of these are phone files.
    fs::create_directories(img.root() / "a/empty");
    // The .incoming folder and the part file inside it are not phone files.
    fs::create_directories(img.root() / ".incoming");
    QVERIFY(img.addFile("/.incoming/upload-1-1.part", "half"));
    // Volume b is not the phone's volume.
    QVERIFY(img.addFile("/b/other.txt", "other volume"));
    // Symbolic links, whether to a file or to a folder, are not listed, and nothing is read
    // through them.
    fs::create_symlink(img.sentinel(), img.root() / "a/link.mp3");
    fs::create_symlink(img.outside(), img.root() / "a/mobile/linkdir");

    const QList<Entry> entries = listAll();
    // Exactly the seven plain files are counted.
    QCOMPARE(File_Count(), 7);
    // Sorted by bytes. "/a/Zeta.txt" comes first since 'Z' (0x5A) precedes 'm' (0x6D). In audio,
    // 'M' < 'v' < 'z'. In picture, "a" precedes the 0xC7 byte read as unsigned.
    const QList<std::tuple<QByteArray, quint32, quint32>> expected{
        {"/a/Zeta.txt", 1, 1000000006u},
        {"/a/mobile/audio/MyToneDB.db", 0, 1000000005u},
        {"/a/mobile/audio/vavr/r1.amr", 7, 1000000004u},
        {"/a/mobile/audio/z.mp3", 5, 0xF0000000u},
        {"/a/mobile/picture/a.png", 1, 1000000003u},
        {"/a/mobile/picture/\xC7\xE8\xEC\xE0.png", 2, 1000000001u},
        {"/a/mobile/video/b.3gp", 3, 1000000000u},
    };
    QCOMPARE(entries.size(), expected.size());
    for (int i = 0; i < entries.size(); ++i) {
        const auto &[path, size, modified] = expected[i];
        QCOMPARE(entries[i].path, path);
        // Each listed path fits with its zero byte inside the field.
        QVERIFY(entries[i].terminated);
        QCOMPARE(entries[i].size, size);
        QCOMPARE(entries[i].modified, modified);
    }
    // The link target still holds its bytes after listing, so listing never touched it.
    QCOMPARE(img.read("/a/link.mp3"), TestImage::sentinelBytes());
}

void tst_VirtualPhoneLibrary::listFillsAtMostCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("nullArray");
    QTest::addColumn<int>("filled");

    // The image holds four files.
    QTest::newRow("zero") << 0 << false << 0;
    // A negative count fills nothing.
    QTest::newRow("negative") << -3 << false << 0;
    QTest::newRow("one") << 1 << false << 1;
    QTest::newRow("one short") << 3 << false << 3;
    QTest::newRow("exact") << 4 << false << 4;
    QTest::newRow("more room than files") << 6 << false << 4;
    // A null array fills nothing, even with room claimed for four records.
    QTest::newRow("null array") << 4 << true << 0;
}

void tst_VirtualPhoneLibrary::listFillsAtMostCount()
{
    QFETCH(int, count);
    QFETCH(bool, nullArray);
    QFETCH(int, filled);

    // Each file's content is its own path, so every file is 8 bytes long.
    for (const char *path : {"/a/1.mp3", "/a/2.mp3", "/a/3.mp3", "/a/4.mp3"})
        QVERIFY(m_image->addFile(path, path));
    QCOMPARE(File_Count(), 4);

    // Two guard records past what the caller says it has.
    const size_t records = size_t(std::max(count, 0)) + 2;
    // For example, count 3 gives 5 records, or 2560 bytes, all set to kGuard.
    std::vector<unsigned char> buffer(records * kEntry, kGuard);
    // The null row hands the library no buffer, while the guarded buffer stays untouched beside
    // it.
    const int result = File_List(nullArray ? nullptr : buffer.data(), count);
    QCOMPARE(result, filled);
    for (int i = 0; i < filled; ++i) {
        const Entry e = parseEntry(buffer.data() + size_t(i) * kEntry);
        // Records arrive in sorted order, so record i holds file i + 1.
        QCOMPARE(e.path, QByteArray("/a/") + QByteArray::number(i + 1) + ".mp3");
        // The size equals the path length because each file holds its own path.
        QCOMPARE(e.size, quint32(e.path.size()));
    }
    // Everything after the filled records must stay guard. For example, count 6 with 4 filled
    // leaves bytes 2048 to 4095 untouched, covering two offered but unused records plus the two
    // guards. In the null row the whole buffer stays guard.
    const size_t untouched = nullArray ? 0 : size_t(filled) * kEntry;
    QVERIFY(allGuard(buffer.data() + untouched, buffer.size() - untouched));
}

void tst_VirtualPhoneLibrary::longPathsAreListedWholeOrNotAtAll_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("listed");

    // Listed paths keep their terminator inside the field, so they read back exactly.
    QTest::newRow("ends just inside the field") << kPathField - 1 << true;
    // A path of exactly 504 bytes fills the field with no room left for its terminator.
    QTest::newRow("fills the field") << kPathField << false;
    QTest::newRow("one over") << kPathField + 1 << false;
    // 700 bytes is far beyond the field.
    QTest::newRow("far over") << 700 << false;
}

void tst_VirtualPhoneLibrary::longPathsAreListedWholeOrNotAtAll()
{
    QFETCH(int, length);
    QFETCH(bool, listed);

    // Folders of 100 bytes, then a name that makes up the length.
    QByteArray path("/a");
    // Adds '/' plus 99 'd' characters, which is 100 bytes, while more than 150 bytes remain, so no
    // component grows too long.
    while (length - path.size() > 150)
        path += '/' + QByteArray(99, 'd');
    // For length 503, four folders bring the path to 402 bytes, then a name of 96 'n' plus ".mp3"
    // makes up the remaining 101.
    path += '/' + QByteArray(length - path.size() - 5, 'n') + ".mp3";
    QCOMPARE(path.size(), length);
    QVERIFY(m_image->addFile(path, "x"));

    // A path that cannot fit whole is neither counted nor listed.
    QCOMPARE(File_Count(), listed ? 1 : 0);
    // Two records: one for the single answer and one as a guard.
    std::vector<unsigned char> buffer(2 * kEntry, kGuard);
    QCOMPARE(File_List(buffer.data(), 1), listed ? 1 : 0);
    if (listed) {
        const Entry e = parseEntry(buffer.data());
        QCOMPARE(e.path, path);
        QVERIFY(e.terminated);
    } else {
        // An unlisted long path must not be written even partly into the first record.
        QVERIFY(allGuard(buffer.data(), kEntry));
    }
    // The second record stays untouched whether or not the path was listed.
    QVERIFY(allGuard(buffer.data() + kEntry, kEntry));
}

void tst_VirtualPhoneLibrary::everyListedPathDeletesItself()
{
    const TestImage &img = *m_image;
    // Two paths that agree in every byte the field can hold once looked like one file.
    const QByteArray folder = "/a/mobile/" + QByteArray(200, 'd') + '/' + QByteArray(200, 'e');
    // Each twin is 538 bytes. The two first differ at byte 533, far past the 504 the field can
    // hold.
    const QByteArray twinA = folder + '/' + QByteArray(120, 'n') + "-1.mp3";
    const QByteArray twinB = folder + '/' + QByteArray(120, 'n') + "-2.mp3";
    // This guards the test's own premise: the two paths cannot be told apart by the field alone.
    QVERIFY(twinA.left(kPathField) == twinB.left(kPathField));
    // None of these may appear: the over-long twins, paths with control, newline, backslash or
    // 0x7F bytes, a folder name with a control byte, and a name shaped like a staged upload part.
    const QList<QByteArray> unlisted{
        twinA,
        twinB,
        "/a/mobile/audio/bell\x01.mp3",
        "/a/mobile/audio/two\nlines.mp3",
        "/a/mobile/audio/back\\slash.mp3",
        "/a/mobile/audio/del\x7f.mp3",
        "/a/mobile/ctl\x02"
        "folder/inside.mp3",
        "/a/mobile/audio/.incoming-0123456789abcdef.part",
    };
    // A name merely starting with ".incoming-" is still listed when it lacks the staged-part
    // shape. A short file under the long folder also fits the field.
    const QList<QByteArray> listed{
        "/a/mobile/audio/ring.mp3",
        "/a/mobile/audio/.incoming-notes.txt",
        "/a/mobile/picture/\xC7\xE8\xEC\xE0.png",
        folder + "/short.mp3",
    };
    // Content equals path, so reading a file later proves which one survived.
    for (const QByteArray &p : unlisted + listed)
        QVERIFY2(img.addFile(p, p), p.toHex().constData());

    QList<QByteArray> sorted = listed;
    // The expected order is QByteArray's own ordering, which the library's listing must match.
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(listedPaths(), sorted);
    QCOMPARE(File_Count(), listed.size());

    // Each listed path, handed back as read, removes that file and nothing else.
    for (const QByteArray &p : listedPaths()) {
        QCOMPARE(File_Delete(p), 0);
        // The file is gone from disk, not merely dropped from the listing.
        QVERIFY2(!fs::exists(img.local(p)), p.toHex().constData());
    }
    // All listed files are gone.
    QCOMPARE(File_Count(), 0);
    // Every unlisted file survives with its content intact.
    for (const QByteArray &p : unlisted)
        QCOMPARE(img.read(p), p);
}

void tst_VirtualPhoneLibrary::freeBytes_data()
{
    QTest::addColumn<QByteArray>("capacity");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<int>("free");

    // 10000 − (1000 + 234) = 8766.
    QTest::newRow("room left") << QByteArray("10000") << QList<qint64>{1000, 234} << 8766;
    QTest::newRow("exactly full") << QByteArray("1234") << QList<qint64>{1000, 234} << 0;
    QTest::newRow("empty phone") << QByteArray("5242880") << QList<qint64>{} << 5242880;
    // The answer can go negative when files exceed capacity: 1000 − 1500 = −500.
    QTest::newRow("over capacity") << QByteArray("1000") << QList<qint64>{1500} << -500;
    // 2147483657 − 10 = 2147483647, which is exactly INT_MAX.
    QTest::newRow("largest answer") << QByteArray("2147483657") << QList<qint64>{10} << INT_MAX;
    // 5000000000 − 100 does not fit an int and is clamped to INT_MAX.
    QTest::newRow("above the answer's range")
        << QByteArray("5000000000") << QList<qint64>{100} << INT_MAX;
    // 0 − 3000000000 is clamped to INT_MIN.
    QTest::newRow("far over capacity") << QByteArray("0") << QList<qint64>{3000000000LL} << INT_MIN;
    // 6000000000 − 5000000000 = 1000000000. If the size were taken modulo 2^32 (705032704), the
    // difference would be 5294967296 and clamp to INT_MAX instead.
    QTest::newRow("files beyond 4 GiB count whole")
        << QByteArray("6000000000") << QList<qint64>{5000000000LL} << 1000000000;
}

void tst_VirtualPhoneLibrary::freeBytes()
{
    QFETCH(QByteArray, capacity);
    QFETCH(QList<qint64>, sizes);
    QFETCH(int, free);

    // Capacity comes from the ini.
    QVERIFY(m_image->setIni("capacity", capacity));
    for (int i = 0; i < sizes.size(); ++i) {
        // The number after "f" is the index back into sizes, which the listing check below relies
        // on.
        const QByteArray path = "/a/mobile/f" + QByteArray::number(i);
        // An empty file is created first, then grown to its size.
        QVERIFY(m_image->addFile(path, {}));
        // Sparse, so gigabytes cost nothing.
        fs::resize_file(m_image->local(path), std::uintmax_t(sizes[i]));
    }
    char volume[9] = {};
    // A 9-byte buffer matches the size used by the offline test.
    QCOMPARE(File_VolInfo(volume, 9), free);

    // The listing's 32-bit size field saturates rather than wrapping.
    for (const Entry &e : listAll()) {
        // The index comes from the path suffix. For example, "/a/mobile/f1" maps to sizes[1].
        const qint64 size = sizes[e.path.mid(QByteArray("/a/mobile/f").size()).toInt()];
        // 5000000000 reads as 0xFFFFFFFF, while 3000000000 fits and reads back unchanged.
        QCOMPARE(e.size, quint32(std::min<qint64>(size, 0xFFFFFFFFLL)));
    }
}

void tst_VirtualPhoneLibrary::volumeInfoBytes_data()
{
    // Volume letter set in the ini.
    QTest::addColumn<QByteArray>("letter");
    // Buffer size claimed to File_VolInfo.
    QTest::addColumn<int>("size");

    QTest::newRow("volume a") << QByteArray("a") << 9;
    QTest::newRow("volume c") << QByteArray("c") << 9;
    // A buffer too small for the checked bytes.
    QTest::newRow("two-byte buffer") << QByteArray("a") << 2;
    // A size of zero means nothing may be written at all.
    QTest::newRow("zero size") << QByteArray("a") << 0;
}

void tst_VirtualPhoneLibrary::volumeInfoBytes()
{
    QFETCH(QByteArray, letter);
    QFETCH(int, size);

    // The ini chooses which volume letter the phone uses.
    QVERIFY(m_image->setIni("volume", letter));
    // A 1000-byte file on that volume.
    QVERIFY(m_image->addFile("/" + letter + "/mobile/audio/x.mp3", QByteArray(1000, 'x')));
    // Four bytes larger than the largest size requested, so writing past the claimed size would
    // show.
    std::array<unsigned char, 13> buffer;
    buffer.fill(kGuard);
    // 999000 is the expected capacity of 1000000 less the 1000-byte file.
    QCOMPARE(File_VolInfo(buffer.data(), size), 1000000 - 1000);
    // Byte 1 holds '/' and byte 2 the volume letter. Byte 0 is not checked.
    if (size >= 3) {
        QCOMPARE(buffer[1], uchar('/'));
        QCOMPARE(buffer[2], uchar(letter[0]));
    }
    // Every byte from the claimed size on stays guard. With size 0, that is all 13 bytes.
    QVERIFY(allGuard(buffer.data() + size, buffer.size() - size_t(size)));
    // The listing follows the volume, too.
    QCOMPARE(listedPaths(), QList<QByteArray>{"/" + letter + "/mobile/audio/x.mp3"});
}

void tst_VirtualPhoneLibrary::seemReadLayout_data()
{
    // Values written into phone.ini.
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("flex");
    // Exact bytes expected back from each read.
    QTest::addColumn<QByteArray>("modelBytes");
    QTest::addColumn<QByteArray>("firmwareBytes");
    QTest::addColumn<QByteArray>("flexBytes");

    // The string is split after "-\0" because "\01" would otherwise parse as a single octal escape
    // rather than a zero byte followed by '1'.
    QTest::newRow("full length") << QByteArray("PM-1") << QByteArray("R1.00.00_DEMO_AB")
                                 << QByteArray("DEMO_FLEX_01abc")
                                 << QByteArray("P\0M\0-\0"
                                               "1",
                                               7)
                                 << QByteArray("R1.00.00_DEMO_AB") << QByteArray("DEMO_FLEX_01abc");
    // The short values come back padded with zero bytes to the full read width. An empty flex
    // gives 15 zero bytes.
    QTest::newRow("short") << QByteArray("P2") << QByteArray("R2.0") << QByteArray("")
                           << QByteArray("P\0"
                                         "2\0\0\0\0",
                                         7)
                           << QByteArray("R2.0").leftJustified(16, '\0') << QByteArray(15, '\0');
    // Values longer than the read range are cut. "PM-1X" gives the same 7 bytes as "PM-1", and the
    // firmware and flex stop at 16 and 15 bytes.
    QTest::newRow("too long is cut")
        << QByteArray("PM-1X") << QByteArray("R1.00.00_DEMO_AB_EXTRA")
        << QByteArray("DEMO_FLEX_01_LONGER")
        << QByteArray("P\0M\0-\0"
                      "1",
                      7)
        << QByteArray("R1.00.00_DEMO_AB") << QByteArray("DEMO_FLEX_01_LO");
}

void tst_VirtualPhoneLibrary::seemReadLayout()
{
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, flex);
    QFETCH(QByteArray, modelBytes);
    QFETCH(QByteArray, firmwareBytes);
    QFETCH(QByteArray, flexBytes);

    // Rewrites the ini with these three values.
    QVERIFY(m_image->writeIni({{"model", model}, {"firmware", firmware}, {"flex", flex}}));
    // Four guard bytes follow the requested bytes, so the returned buffer shows both the answer
    // and any overrun.
    const auto read = [](int element, int offset, int bytes) {
        QByteArray buffer(bytes + 4, char(kGuard));
        Seem_Read(element, 1, offset, bytes, buffer.data());
        return buffer;
    };
    const QByteArray guard(4, char(kGuard));
    // Seven bytes from offset 1 of element 0x0117.
    QCOMPARE(read(0x0117, 1, 7), modelBytes + guard);
    // Firmware and flex are each read from offset 4.
    QCOMPARE(read(0x02D2, 4, 16), firmwareBytes + guard);
    QCOMPARE(read(0x02D3, 4, 15), flexBytes + guard);

    // An element the phone does not have fails and leaves the buffer alone.
    QByteArray other(16, char(kGuard));
    // A nonzero answer marks the failure.
    QVERIFY(Seem_Read(0x0999, 1, 0, 16, other.data()) != 0);
    QCOMPARE(other, QByteArray(16, char(kGuard)));
}

void tst_VirtualPhoneLibrary::offlinePhoneAnswersNothing_data()
{
    QTest::addColumn<QByteArray>("how");

    // Four ways for the phone to be unavailable: unplugged, ini missing, image folder missing, or
    // mid-restart.
    QTest::newRow("unplugged") << QByteArray("unplugged");
    QTest::newRow("no phone.ini") << QByteArray("no ini");
    QTest::newRow("no image folder") << QByteArray("no image");
    QTest::newRow("restarting") << QByteArray("restarting");
}

void tst_VirtualPhoneLibrary::offlinePhoneAnswersNothing()
{
    QFETCH(QByteArray, how);

    const QByteArray keep = "/a/mobile/audio/keep.mp3";
    // A file that must survive every refused call below.
    QVERIFY(m_image->addFile(keep, "keep"));
    if (how == "unplugged") {
        QVERIFY(m_image->setIni("connected", "0"));
    } else if (how == "no ini") {
        // Removes the ini while the image folder itself stays.
        fs::remove(m_image->root() / "phone.ini");
    } else if (how == "no image") {
        // Points the library at a folder that does not exist. The next test's init calls use()
        // again.
        qputenv("P2K_PHONE_DIR", QByteArray::fromStdString((m_image->root() / "gone").native()));
    } else {
        // A 60-second restart keeps the phone away for the whole test.
        QVERIFY(m_image->setIni("restart_ms", "60000"));
        QCOMPARE(P2K_Restart(), 0);
    }

    // The status is anything but connected.
    QVERIFY(P2K_GetStatus() != 1);
    QCOMPARE(File_Count(), 0);
    std::vector<unsigned char> records(2 * kEntry, kGuard);
    // Listing fills nothing and writes no byte into either record.
    QCOMPARE(File_List(records.data(), 2), 0);
    QVERIFY(allGuard(records.data(), records.size()));
    std::array<unsigned char, 9> volume;
    volume.fill(kGuard);
    // Volume info answers 0 and leaves the buffer untouched.
    QCOMPARE(File_VolInfo(volume.data(), 9), 0);
    QVERIFY(allGuard(volume.data(), volume.size()));
    std::array<unsigned char, 16> seem;
    seem.fill(kGuard);
    // Reading the element fails and leaves all 16 bytes as guard.
    QVERIFY(Seem_Read(0x02D2, 1, 4, 16, seem.data()) != 0);
    QVERIFY(allGuard(seem.data(), seem.size()));
    // Delete reports 1, the same code as for a missing file, and keep.mp3 stays.
    QCOMPARE(File_Delete(keep), 1);
    // Create, write and close all fail, and no new file appears.
    QVERIFY(File_Create("/a/mobile/audio/new.mp3", 0) != 0);
    QVERIFY(File_Write("new", 3, 2) != 0);
    QVERIFY(File_Close() != 0);
    QCOMPARE(m_image->read(keep), QByteArray("keep"));
    QVERIFY(!fs::exists(m_image->local("/a/mobile/audio/new.mp3")));

    if (how == "restarting") {
        // Back to a short restart so later tests find the phone.
        QVERIFY(m_image->setIni("restart_ms", "200"));
        // P2K_Init is called again once the short restart time is in place.
        QCOMPARE(P2K_Init(nullptr), 0);
    }
}

void tst_VirtualPhoneLibrary::iniEditsPlugAndUnplug()
{
    // The phone is already connected, so the procedure is called once without any ini change.
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 1);

    QVERIFY(m_image->setIni("connected", "0"));
    // The status reflects the edit at once, without waiting for the watcher.
    QVERIFY(P2K_GetStatus() != 1);
    QTest::qWait(kWatcherSettleMs);
    // Unplugging does not call the procedure.
    QCOMPARE(g_log.calls.load(), 1);

    QVERIFY(m_image->setIni("connected", "1"));
    QCOMPARE(P2K_GetStatus(), 1);
    // Replugging produces exactly one more call.
    QTRY_COMPARE(g_log.calls.load(), 2);
    // The procedure never runs on the caller's thread.
    QCOMPARE(g_log.onTestThread.load(), 0);
    // From inside the procedure, the status already reads connected.
    QCOMPARE(g_log.statusInside.load(), 1);
}

void tst_VirtualPhoneLibrary::restartGoesOfflineAndComesBack_data()
{
    QTest::addColumn<QByteArray>("restartMs");

    QTest::newRow("a while") << QByteArray("200");
    // Quicker than the watcher looks, yet still a new connection for the program.
    QTest::newRow("instant") << QByteArray("0");
}

void tst_VirtualPhoneLibrary::restartGoesOfflineAndComesBack()
{
    QFETCH(QByteArray, restartMs);

    // Restart time is read from the ini.
    QVERIFY(m_image->setIni("restart_ms", restartMs));
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 1);
    QCOMPARE(P2K_GetStatus(), 1);

    QCOMPARE(P2K_Restart(), 0);
    // The offline window is only checked when the restart lasts long enough to observe.
    if (restartMs != "0") {
        QVERIFY(P2K_GetStatus() != 1);
        // While restarting, no files are visible.
        QCOMPARE(File_Count(), 0);
        // A second restart needs a phone to restart.
        QVERIFY(P2K_Restart() != 0);
    }

    // The return after a restart counts as a new connection.
    QTRY_COMPARE(g_log.calls.load(), 2);
    QCOMPARE(P2K_GetStatus(), 1);
    QCOMPARE(g_log.onTestThread.load(), 0);
    QCOMPARE(g_log.statusInside.load(), 1);
    QTest::qWait(kWatcherSettleMs);
    // After waiting, there are still only two calls, so a restart leads to exactly one
    // reconnection.
    QCOMPARE(g_log.calls.load(), 2);
}

void tst_VirtualPhoneLibrary::nullProcedureIsHarmless()
{
    // A null procedure is accepted.
    QCOMPARE(P2K_Init(nullptr), 0);
    // A restart still works without a procedure.
    QCOMPARE(P2K_Restart(), 0);
    QVERIFY(P2K_GetStatus() != 1);
    // The phone comes back with no procedure to call.
    QTRY_COMPARE(P2K_GetStatus(), 1);

    // A listener set later still hears about the phone that is already there.
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 1);
}

void tst_VirtualPhoneLibrary::oddPhoneIniIsNoPhone_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<bool>("connected");

    // Each row turns phone.ini into something other than a small regular file. Only the
    // exactly-64-KiB file still counts as a phone.
    QTest::newRow("pipe") << QByteArray("fifo") << false;
    QTest::newRow("folder") << QByteArray("dir") << false;
    QTest::newRow("link to a good phone.ini") << QByteArray("link") << false;
    QTest::newRow("dangling link") << QByteArray("dangling") << false;
    // Read in part, this once gave a capacity of 52 for 5242880.
    QTest::newRow("over 64 KiB, cut mid-line") << QByteArray("cut") << false;
    QTest::newRow("100 MB") << QByteArray("huge") << false;
    QTest::newRow("exactly 64 KiB") << QByteArray("limit") << true;
}

void tst_VirtualPhoneLibrary::oddPhoneIniIsNoPhone()
{
    QFETCH(QByteArray, kind);
    QFETCH(bool, connected);

    const TestImage &img = *m_image;
    const fs::path ini = img.root() / "phone.ini";
    // Connecting first means a broken ini can only show up as a drop in status, and its repair as
    // a second call.
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 1);

    // 65536 bytes.
    constexpr std::size_t kLimit = 64 * 1024;
    // This line is 17 bytes long.
    const QByteArray capacity = "capacity=5242880\n";
    if (kind == "fifo") {
        QVERIFY(img.makeIniFifo());
    } else if (kind == "dir") {
        // Replaces the ini with a folder of the same name.
        fs::remove(ini);
        fs::create_directory(ini);
    } else if (kind == "link" || kind == "dangling") {
        // A link is refused even when it points to a valid ini. The dangling row never creates the
        // target.
        const fs::path good = img.outside() / "phone.ini";
        if (kind == "link")
            fs::copy_file(ini, good);
        fs::remove(ini);
        fs::create_symlink(good, ini);
    } else if (kind == "cut") {
        // 65541 bytes, with the capacity line straddling the 64 KiB mark.
        QVERIFY(writeIniEndingWith(ini, kLimit + 5, capacity));
    } else if (kind == "huge") {
        // A valid 4096-byte ini that resize_file then extends to 100 MB with zero bytes.
        QVERIFY(writeIniEndingWith(ini, 4096, capacity));
        fs::resize_file(ini, 100u * 1000 * 1000);
    } else {
        // A 65536-byte ini, which still counts as a phone.
        QVERIFY(writeIniEndingWith(ini, kLimit, capacity));
    }
    // The watcher has met it by now; neither it nor the call may be stuck on it.
    QTest::qWait(kWatcherSettleMs);
    // Run in a separate thread, so a read stuck on the pipe fails the test instead of freezing it.
    // defuseFifo frees such a read.
    const std::optional<int> status = within(P2K_GetStatus, [&] { defuseFifo(img); });
    QVERIFY2(status, "P2K_GetStatus hung on phone.ini");
    QCOMPARE(*status, connected ? 1 : 0);
    // A null buffer with size 0 still returns the free bytes: the full 5242880 when the ini is
    // accepted, 0 when it is not.
    QCOMPARE(File_VolInfo(nullptr, 0), connected ? 5242880 : 0);
    // The sentinel outside the image keeps its bytes.
    QCOMPARE(TestImage::readLocal(img.sentinel()), TestImage::sentinelBytes());

    // A good phone.ini again, and the watcher is there to notice.
    std::error_code ec;
    // The ini may now be a folder, pipe or link. The error_code keeps a failed removal from
    // throwing.
    fs::remove_all(ini, ec);
    // setIni writes a regular ini again.
    QVERIFY(img.setIni("connected", "1"));
    QCOMPARE(P2K_GetStatus(), 1);
    // Rows that stayed connected never dropped, so no second call is expected.
    QTRY_COMPARE(g_log.calls.load(), connected ? 1 : 2);
}

void tst_VirtualPhoneLibrary::writeAppearsWholeOnClose()
{
    const QByteArray path = "/a/mobile/audio/new.mp3";
    const QByteArray first(3000, 'a'), second = "tail";
    // Free bytes and file count are captured before the upload so its effect can be measured.
    const int freeBefore = File_VolInfo(nullptr, 0);
    const int countBefore = File_Count();

    QCOMPARE(File_Create(path, 0), 0);
    // Exactly-sized buffers: nothing past "bytes" may be read.
    const std::vector<char> chunk1(first.begin(), first.end());
    const std::vector<char> chunk2(second.begin(), second.end());
    // Every File_Write call in this file passes the byte count and, except the zero-byte write,
    // one less than it.
    QCOMPARE(File_Write(chunk1.data(), int(chunk1.size()), int(chunk1.size()) - 1), 0);
    // Until close, nothing exists at the target path.
    QVERIFY(!fs::exists(m_image->local(path)));
    // The file is not counted or listed before close.
    QCOMPARE(File_Count(), countBefore);
    QVERIFY(!listedPaths().contains(path));
    QCOMPARE(File_Write(chunk2.data(), int(chunk2.size()), int(chunk2.size()) - 1), 0);
    QVERIFY(!fs::exists(m_image->local(path)));

    QCOMPARE(File_Close(), 0);
    // Both chunks arrive in order: 3000 bytes of 'a', then "tail".
    QCOMPARE(m_image->read(path), first + second);
    const QList<Entry> entries = listAll();
    QCOMPARE(entries.size(), countBefore + 1);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry &e) { return e.path == path; });
    QVERIFY(it != entries.end());
    // Size 3004.
    QCOMPARE(it->size, quint32(first.size() + second.size()));
    // Free bytes drop by exactly 3004.
    QCOMPARE(File_VolInfo(nullptr, 0), freeBefore - int(first.size() + second.size()));
    // No staging leftovers once the file is in place.
    QCOMPARE(m_image->stagedFiles(), QList<QByteArray>{});
}

void tst_VirtualPhoneLibrary::createReplacesOrMakesFolders_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("existing");

    // The existing file is longer than its replacement, so a leftover tail would show.
    QTest::newRow("replaces a file") << QByteArray("/a/mobile/audio/ring.mp3") << true;
    QTest::newRow("makes missing folders") << QByteArray("/a/mobile/new/deeper/x.bin") << false;
    QTest::newRow("Windows-1251 name")
        << QByteArray("/a/mobile/picture/\xD4\xEE\xF2\xEE.png") << false;
}

void tst_VirtualPhoneLibrary::createReplacesOrMakesFolders()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, existing);

    // The old content is 33 bytes, against 3 new ones.
    if (existing)
        QVERIFY(m_image->addFile(path, "the old tune, longer than the new"));
    QCOMPARE(File_Create(path, 0), 0);
    QCOMPARE(File_Write("new", 3, 2), 0);
    if (existing)
        QCOMPARE(m_image->read(path), QByteArray("the old tune, longer than the new"));
    QCOMPARE(File_Close(), 0);
    // Exactly "new", with no remnant of the longer old file.
    QCOMPARE(m_image->read(path), QByteArray("new"));
    // The replacement is listed once, not twice.
    QCOMPARE(listedPaths().count(path), 1);
}

void tst_VirtualPhoneLibrary::brokenUploadsNeverAppear_data()
{
    QTest::addColumn<QByteArray>("breaker");

    QTest::newRow("another create") << QByteArray("create");
    QTest::newRow("unplugged before close") << QByteArray("unplug");
    QTest::newRow("restart before close") << QByteArray("restart");
    QTest::newRow("volume full") << QByteArray("full");
}

void tst_VirtualPhoneLibrary::brokenUploadsNeverAppear()
{
    QFETCH(QByteArray, breaker);

    const QByteArray path = "/a/mobile/audio/broken.mp3";
    const QByteArray other = "/a/mobile/audio/other.mp3";
    // With capacity 10 and 5 bytes written, the 6-byte write below would make 11.
    if (breaker == "full")
        QVERIFY(m_image->setIni("capacity", "10"));
    QCOMPARE(File_Create(path, 0), 0);
    // Five bytes staged.
    QCOMPARE(File_Write("12345", 5, 4), 0);

    if (breaker == "create") {
        // A second create abandons the first upload, and the second upload completes normally.
        QCOMPARE(File_Create(other, 0), 0);
        QCOMPARE(File_Write("other", 5, 4), 0);
        QCOMPARE(File_Close(), 0);
        QCOMPARE(m_image->read(other), QByteArray("other"));
    } else if (breaker == "unplug") {
        QVERIFY(m_image->setIni("connected", "0"));
        // Close fails while unplugged. The phone is then plugged back in for the checks below.
        QVERIFY(File_Close() != 0);
        QVERIFY(m_image->setIni("connected", "1"));
    } else if (breaker == "restart") {
        QCOMPARE(P2K_Restart(), 0);
        // Waits for the phone to return before continuing.
        QTRY_COMPARE(P2K_GetStatus(), 1);
    } else {
        // The write that would exceed capacity fails.
        QVERIFY(File_Write("678901", 6, 5) != 0);
    }
    // Whatever comes after the break is lost with it.
    QVERIFY(File_Write("more", 4, 3) != 0);
    QVERIFY(File_Close() != 0);

    // No target file, no listing entry, and no staged leftover.
    QVERIFY(!fs::exists(m_image->local(path)));
    QVERIFY(!listedPaths().contains(path));
    QCOMPARE(m_image->stagedFiles(), QList<QByteArray>{});
}

void tst_VirtualPhoneLibrary::uploadFailuresAreReported_data()
{
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<bool>("arrives");

    // Each call says "=ok" or "=fail"; the rest change the phone between calls.
    using L = QByteArrayList;
    // Write and close fail with no upload open.
    QTest::newRow("write without create") << L{"write=fail", "close=fail"} << false;
    QTest::newRow("close without create") << L{"close=fail"} << false;
    QTest::newRow("write after close")
        << L{"create=ok", "write=ok", "close=ok", "write=fail", "close=fail"} << true;
    // A second close after success fails, while the file stays.
    QTest::newRow("second close") << L{"create=ok", "close=ok", "close=fail"} << true;
    // A null buffer and a negative size both fail without ending the upload.
    QTest::newRow("nothing to write")
        << L{"create=ok", "write-null=fail", "write-negative=fail", "close=ok"} << true;
    // An empty file: the program writes no bytes, and that is a write that did all it was asked.
    QTest::newRow("an empty file") << L{"create=ok", "write-zero=ok", "close=ok"} << true;
    // With keep.mp3 taking 100 of 600 bytes, 500 are free. The 5-byte write fits, the 1000-byte
    // write fails, and even a small write after it fails.
    QTest::newRow("write past capacity")
        << L{"capacity", "create=ok", "write=ok", "write-big=fail", "write=fail", "close=fail"}
        << false;
    // Capacity 100 is used up entirely by keep.mp3. Create still succeeds, but the first write
    // fails.
    QTest::newRow("phone full before create")
        << L{"full", "create=ok", "write=fail", "close=fail"} << false;
    QTest::newRow("unplugged at create") << L{"unplug", "create=fail", "close=fail"} << false;
    QTest::newRow("unplugged between create and write")
        << L{"create=ok", "unplug", "write=fail", "plug", "write=fail", "close=fail"} << false;
    QTest::newRow("unplugged between write and close")
        << L{"create=ok", "write=ok", "unplug", "close=fail", "plug", "close=fail"} << false;
    QTest::newRow("unplugged and back, seen by a status call")
        << L{"create=ok", "write=ok", "unplug", "status", "plug", "close=fail"} << false;
    // The disconnection is seen only by the watcher, with no call between unplug and replug, and
    // close still fails.
    QTest::newRow("unplugged and back, seen only by the watcher")
        << L{"watch", "create=ok", "write=ok", "unplug", "settle", "plug", "close=fail"} << false;
    // A folder appears at the target after the write, so putting the file in place is refused at
    // close.
    QTest::newRow("rename refused")
        << L{"create=ok", "write=ok", "block-target", "close=fail"} << false;
    QTest::newRow("target is a folder") << L{"block-target", "create=fail", "close=fail"} << false;
    // A plain file where a folder of the path should be makes create fail.
    QTest::newRow("folder in the way is a file")
        << L{"file-for-folder", "create=fail", "close=fail"} << false;
}

void tst_VirtualPhoneLibrary::uploadFailuresAreReported()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(bool, arrives);

    const TestImage &img = *m_image;
    const QByteArray path = "/a/mobile/audio/up.mp3";
    // keep.mp3 takes 100 bytes, which the capacity rows count on.
    QVERIFY(img.addFile("/a/mobile/audio/keep.mp3", QByteArray(100, 'k')));
    const QByteArray chunk = "chunk";
    // Nothing outside the image may change during any row.
    const auto outsideBefore = TestImage::snapshot(img.outside());

    for (const QByteArray &step : steps) {
        // "create=ok" splits into a call and its expected outcome. Setup steps have no second
        // part.
        const QList<QByteArray> parts = step.split('=');
        const QByteArray what = parts[0];
        // Setup steps leave this at 0, and it is then not checked.
        int result = 0;
        if (what == "create") {
            result = File_Create(path, 0);
        } else if (what == "write") {
            result = File_Write(chunk.constData(), int(chunk.size()), int(chunk.size()) - 1);
        } else if (what == "write-big") {
            const QByteArray big(1000, 'b');
            result = File_Write(big.constData(), int(big.size()), int(big.size()) - 1);
        } else if (what == "write-null") {
            result = File_Write(nullptr, 5, 4);
        } else if (what == "write-zero") {
            result = File_Write(chunk.constData(), 0, 0);
        } else if (what == "write-negative") {
            result = File_Write(chunk.constData(), -5, 0);
        } else if (what == "close") {
            result = File_Close();
        } else if (what == "capacity") {
            QVERIFY(img.setIni("capacity", "600"));
        } else if (what == "full") {
            QVERIFY(img.setIni("capacity", "100"));
        } else if (what == "unplug" || what == "plug") {
            // Plugging and unplugging go through the ini's connected key.
            QVERIFY(img.setIni("connected", what == "plug" ? "1" : "0"));
        } else if (what == "status") {
            QCOMPARE(P2K_GetStatus(), 0);
        } else if (what == "watch") {
            // Starts the watcher without a procedure.
            QCOMPARE(P2K_Init(nullptr), 0);
        } else if (what == "settle") {
            QTest::qWait(kWatcherSettleMs);
        } else if (what == "block-target") {
            // Creates a folder at the target path by adding a file inside it.
            QVERIFY(img.addFile(path + "/inside", "in the way"));
        } else if (what == "file-for-folder") {
            // Removes the audio folder and puts a plain file in its place.
            fs::remove_all(img.root() / "a/mobile/audio");
            QVERIFY(img.addFile("/a/mobile/audio", "a file"));
        } else {
            QFAIL(step.constData());
        }
        // Only steps with an expected outcome are checked. Any nonzero result counts as "fail".
        if (parts.size() == 2) {
            const QByteArray outcome = result == 0 ? "ok" : "fail";
            QVERIFY2(outcome == parts[1], (step + " gave " + QByteArray::number(result)).data());
        }
    }

    // symlink_status makes a link at the target count as not arrived. Only a regular file does.
    QCOMPARE(fs::is_regular_file(fs::symlink_status(img.local(path))), arrives);
    QCOMPARE(listedPaths().contains(path), arrives);
    // No row leaves a staged part behind.
    QCOMPARE(img.stagedFiles(), QList<QByteArray>{});
    QCOMPARE(TestImage::snapshot(img.outside()), outsideBefore);
    // The blocking folder and its file survive.
    if (steps.contains("block-target"))
        QCOMPARE(img.read(path + "/inside"), QByteArray("in the way"));
}

void tst_VirtualPhoneLibrary::stagedFileSitsUnlistedBesideItsTarget()
{
    const QByteArray path = "/a/mobile/picture/new.png";
    QVERIFY(m_image->addFile("/a/mobile/picture/old.png", "old"));
    const QList<QByteArray> before = listedPaths();
    // Staged bytes must not affect free space.
    const int freeBefore = File_VolInfo(nullptr, 0);

    QCOMPARE(File_Create(path, 0), 0);
    QCOMPARE(File_Write("12345", 5, 4), 0);
    // The one part file exists while the upload is open.
    const QList<QByteArray> staged = m_image->stagedFiles();
    QCOMPARE(staged.size(), 1);
    // In the target's own folder, so the final rename never leaves the file system.
    QVERIFY(staged[0].startsWith("/a/mobile/picture/.incoming-"));
    QCOMPARE(m_image->read(staged[0]), QByteArray("12345"));
    // The staged file is not listed or counted, and free bytes are unchanged.
    QCOMPARE(listedPaths(), before);
    QCOMPARE(File_Count(), before.size());
    QCOMPARE(File_VolInfo(nullptr, 0), freeBefore);
    // Not a phone file: it cannot be deleted by its name either.
    QCOMPARE(File_Delete(staged[0]), 1);

    // Close moves it into place and leaves no part behind.
    QCOMPARE(File_Close(), 0);
    QCOMPARE(m_image->read(path), QByteArray("12345"));
    QCOMPARE(m_image->stagedFiles(), QList<QByteArray>{});
}

void tst_VirtualPhoneLibrary::uploadIntoAnotherFileSystem()
{
    const fs::path picture = m_image->root() / "a/mobile/picture";
    fs::create_directories(picture);
    // Mounting needs privileges. Without them the test is skipped rather than failed.
    if (::mount("tmpfs", picture.c_str(), "tmpfs", 0, "size=1m") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs on a category folder (%1); the "
                                        "staging placement is checked elsewhere")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    // Unmounts on every exit, including a failed check. MNT_DETACH lets the unmount go through
    // even if the mount is still busy.
    const auto unmount = qScopeGuard([&] { ::umount2(picture.c_str(), MNT_DETACH); });

    const QByteArray path = "/a/mobile/picture/elsewhere.png";
    // The picture folder is now its own file system.
    QCOMPARE(File_Create(path, 0), 0);
    QCOMPARE(File_Write("picture", 7, 6), 0);
    QCOMPARE(File_Close(), 0);
    QCOMPARE(m_image->read(path), QByteArray("picture"));
    QVERIFY(listedPaths().contains(path));
    QCOMPARE(m_image->stagedFiles(), QList<QByteArray>{});
}

void tst_VirtualPhoneLibrary::killedUploadIsSweptAway_data()
{
    QTest::addColumn<QByteArray>("reopen");

    QTest::newRow("the program starts again") << QByteArray("init");
    QTest::newRow("the phone comes back") << QByteArray("reconnect");
}

void tst_VirtualPhoneLibrary::killedUploadIsSweptAway()
{
    QFETCH(QByteArray, reopen);

    const QByteArray path = "/a/mobile/audio/killed.mp3";
    // Connecting first lets later reconnections be counted by calls.
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 1);
    const int freeBefore = File_VolInfo(nullptr, 0);
    const int countBefore = File_Count();

    QProcess child;
    // UPLOAD_CHILD_PATH is supplied by the build. The child is given the target path and "3000".
    child.start(QStringLiteral(UPLOAD_CHILD_PATH), {QString::fromLatin1(path), "3000"});
    // Waits up to 10 seconds for the child to report that it wrote its bytes.
    QVERIFY(child.waitForReadyRead(10000));
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("written"));
    const QList<QByteArray> staged = m_image->stagedFiles();
    // One staged part exists at this point.
    QCOMPARE(staged.size(), 1);

    // A writer still at work keeps its file through a sweep.
    QCOMPARE(P2K_Init(onConnect), 0);
    // Re-initialising calls the procedure again for the phone already present.
    QTRY_COMPARE(g_log.calls.load(), 2);
    // The part survives while its writer is alive.
    QCOMPARE(m_image->stagedFiles(), staged);

    child.kill();
    QVERIFY(child.waitForFinished(10000));
    // The part survives the kill too, since it is still fresh.
    QCOMPARE(m_image->stagedFiles(), staged);
    // A killed upload counts for nothing in files or free space.
    QCOMPARE(File_Count(), countBefore);
    QCOMPARE(File_VolInfo(nullptr, 0), freeBefore);

    // Freshly made part files may still be waiting for their writer's lock, so only one left
    // a while ago counts as abandoned.
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 3);
    // A sweep run now still leaves the fresh part alone.
    QCOMPARE(m_image->stagedFiles(), staged);
    // Backdating each part by two minutes makes it old enough to count as abandoned.
    for (const QByteArray &part : staged)
        fs::last_write_time(m_image->local(part),
                            fs::file_time_type::clock::now() - std::chrono::minutes(2));

    if (reopen == "init") {
        QCOMPARE(P2K_Init(nullptr), 0);
        // Checked at once with no waiting, so the sweep finishes before P2K_Init returns.
        QCOMPARE(m_image->stagedFiles(), QList<QByteArray>{});
    } else {
        QVERIFY(m_image->setIni("connected", "0"));
        // The watcher needs time to notice the unplug before the replug.
        QTest::qWait(kWatcherSettleMs);
        QVERIFY(m_image->setIni("connected", "1"));
        QTRY_COMPARE(g_log.calls.load(), 4);
        // This sweep follows the reconnection, so the check waits for it.
        QTRY_COMPARE(m_image->stagedFiles(), QList<QByteArray>{});
    }
    // An abandoned part is never put in place.
    QVERIFY(!fs::exists(m_image->local(path)));

    // And the name is free for the next upload.
    QCOMPARE(File_Create(path, 0), 0);
    QCOMPARE(File_Write("ok", 2, 1), 0);
    QCOMPARE(File_Close(), 0);
    QCOMPARE(m_image->read(path), QByteArray("ok"));
}

void tst_VirtualPhoneLibrary::deleteResults_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("remains");

    QTest::newRow("a file") << QByteArray("/a/mobile/audio/ring.mp3") << 0 << false;
    QTest::newRow("a tone database") << QByteArray("/a/mobile/audio/MyToneDB.db") << 0 << false;
    QTest::newRow("Windows-1251 name")
        << QByteArray("/a/mobile/picture/\xC7\xE8\xEC\xE0.png") << 0 << false;
    // A missing file reports 1.
    QTest::newRow("missing file") << QByteArray("/a/mobile/audio/none.mp3") << 1 << false;
    // A folder is refused and stays.
    QTest::newRow("a folder") << QByteArray("/a/mobile/audio") << 1 << true;
}

void tst_VirtualPhoneLibrary::deleteResults()
{
    QFETCH(QByteArray, path);
    QFETCH(int, result);
    QFETCH(bool, remains);

    // Four files, each containing "data".
    for (const char *p : {"/a/mobile/audio/ring.mp3", "/a/mobile/audio/MyToneDB.db",
                          "/a/mobile/picture/\xC7\xE8\xEC\xE0.png", "/a/mobile/audio/keep.mp3"})
        QVERIFY(m_image->addFile(p, "data"));
    QCOMPARE(File_Delete(path), result);
    // remains is true only for the folder row.
    QCOMPARE(fs::exists(m_image->local(path)), remains);
    // The unrelated file is untouched in every row.
    QCOMPARE(m_image->read("/a/mobile/audio/keep.mp3"), QByteArray("data"));
    // Four files minus one when the delete succeeded.
    QCOMPARE(File_Count(), result == 0 ? 3 : 4);
}

void tst_VirtualPhoneLibrary::hostilePathsAreRefused_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("null");

    // Every row except the null one passes a real path.
    const auto row = [](const char *name, const QByteArray &path) {
        QTest::newRow(name) << path << false;
    };
    // A null QByteArray's constData is not a null pointer, so the null case needs its own flag.
    QTest::newRow("null") << QByteArray() << true;
    row("empty", "");
    // As a C string, this ends at its first zero byte.
    row("three zero bytes", QByteArray("\0\0\0", 3));
    row("no volume prefix", "mobile/audio/MyToneDB.db");
    row("volume without leading slash", "a/mobile/audio/MyToneDB.db");
    row("volume alone", "/a");
    row("volume and slash", "/a/");
    row("another volume", "/b/other.txt");
    // Stands for the sentinel's absolute host path, which is only known at run time.
    row("host absolute path", "@sentinel");
    row("up out of the image", "/a/../../outside/victim");
    row("up to phone.ini", "/a/../phone.ini");
    row("up from deeper", "/a/mobile/../../../outside/victim");
    row("dot folder", "/a/./mobile/audio/MyToneDB.db");
    row("double slash", "/a//mobile/audio/MyToneDB.db");
    row("trailing slash", "/a/mobile/audio/");
    row("backslashes", "/a/mobile\\..\\..\\..\\outside\\victim");
    row("control byte", "/a/mobile/audio/My\x01ToneDB.db");
    row("newline", "/a/mobile/audio/\nMyToneDB.db");
    row("delete byte", "/a/mobile/audio/\x7fMyToneDB.db");
    row("link to a file outside", "/a/mobile/victim-link");
    // Passes through the link to the outside folder.
    row("through a linked folder", "/a/mobile/outlink/victim");
    // A 300-byte file name.
    row("name too long", "/a/mobile/" + QByteArray(300, 'n'));
}

void tst_VirtualPhoneLibrary::hostilePathsAreRefused()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, null);

    const TestImage &img = *m_image;
    QVERIFY(img.addFile("/a/mobile/audio/MyToneDB.db", "tones"));
    QVERIFY(img.addFile("/b/other.txt", "other volume"));
    // Links to the sentinel and to the outside folder, for the link rows.
    fs::create_symlink(img.sentinel(), img.root() / "a/mobile/victim-link");
    fs::create_symlink(img.outside(), img.root() / "a/mobile/outlink");
    // Snapshots of the image and the outside folder, to show no call changes anything.
    const auto imageBefore = TestImage::snapshot(img.root());
    const auto outsideBefore = TestImage::snapshot(img.outside());
    const int countBefore = File_Count();

    // Replaces the placeholder with the real absolute host path.
    if (path == "@sentinel")
        path = QByteArray::fromStdString(img.sentinel().native());
    const char *p = null ? nullptr : path.constData();
    // Delete, create, write, close and read all refuse the path.
    QCOMPARE(File_Delete(p), 1);
    QVERIFY(File_Create(p, 0) != 0);
    QVERIFY(File_Write("evil", 4, 3) != 0);
    QVERIFY(File_Close() != 0);
    QByteArray read;
    QVERIFY(File_Read(p, &keepPiece, &read) != 0);
    // The sink is never called.
    QCOMPARE(read, QByteArray());

    // Nothing changes outside the image, nothing changes inside it, and the count stays the same.
    QCOMPARE(TestImage::snapshot(img.outside()), outsideBefore);
    QCOMPARE(TestImage::snapshot(img.root()), imageBefore);
    QCOMPARE(File_Count(), countBefore);
    // The link still points to the sentinel's bytes.
    QCOMPARE(img.read("/a/mobile/victim-link"), TestImage::sentinelBytes());
}

// File_Read as the program finds it in the library: the file's bytes, and the save shown as
// done once it returns.
void tst_VirtualPhoneLibrary::readsThroughTheLibrary()
{
    const QByteArray path = "/a/mobile/audio/\xC7\xE2\xEE\xED\xEE\xEA.mp3";
    // 1572864 bytes, so the read is delivered in more than one piece.
    const QByteArray bytes(3 * 1024 * 1024 / 2, 'r');
    QVERIFY(m_image->addFile(path, bytes));
    QByteArray read;
    // keepPiece collects every piece into read.
    QCOMPARE(File_Read(path.constData(), &keepPiece, &read), 0);
    // The collected bytes equal the file exactly.
    QVERIFY(read == bytes);
    P2kProgress progress{};
    QCOMPARE(P2K_Progress(&progress), 0);
    // After File_Read returns, progress shows no activity.
    QCOMPARE(progress.activity, P2K_ACTIVITY_NONE);
    // A null sink is refused.
    QVERIFY(File_Read(path.constData(), nullptr, &read) != 0);
}

QTEST_GUILESS_MAIN(tst_VirtualPhoneLibrary)
#include "tst_VirtualPhoneLibrary.moc"
