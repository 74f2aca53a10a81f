// The virtual phone through the library's eleven calls, each test on its own image.
#include "phone/P2kApi.h"
#include "tests/support/TestImage.h"

#include <QImage>
#include <QTest>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Each File_List record takes 512 bytes, matching what parseEntry reads: a 4-byte size, a 4-byte
// modification time, then the path field, so 4 + 4 + 504 = 512.
constexpr int kEntry = 512;
// Width of the path field. A path of exactly 504 bytes fills it with no room for a NUL, which is
// the case that longPathsFillTheField checks.
constexpr int kPathField = 504;
// Fill byte for every buffer handed to the library, so allGuard can show that nothing past the
// reported records or sizes was written.
constexpr unsigned char kGuard = 0xA5;

// One listing record after decoding, with the path already cut at its NUL.
struct Entry {
    QByteArray path;
    quint32 size = 0;
    quint32 modified = 0;
    bool terminated = false; // a NUL ends the path inside its field
};

// Builds the value least significant byte first, whatever the host byte order. For example, bytes
// 01 02 00 00 give 0x0201 = 513.
quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Reads size and modified from the first eight bytes, then takes the path up to the first NUL
// inside the 504-byte field. With no NUL it takes all 504 bytes and leaves terminated false, so a
// cut path can be told from a complete one.
Entry parseEntry(const unsigned char *record)
{
    Entry e;
    e.size = le32(record);
    e.modified = le32(record + 4);
    const auto *path = reinterpret_cast<const char *>(record + 8);
    const void *nul = std::memchr(path, 0, kPathField);
    e.terminated = nul != nullptr;
    // The length is the NUL's offset. "/a/x" followed by a NUL gives 4; with no NUL it is the
    // whole field.
    e.path = QByteArray(path, nul ? int(static_cast<const char *>(nul) - path) : kPathField);
    return e;
}

// Asks for the count first and then for that many records, so the buffer is sized from the
// library's own answer. Only the `filled` records File_List reports are decoded, never the rest of
// the buffer.
QList<Entry> listAll()
{
    const int count = File_Count();
    // A negative count is clamped to 0 so the size_t product cannot wrap into a huge allocation.
    std::vector<unsigned char> buffer(size_t(std::max(count, 0)) * kEntry);
    const int filled = File_List(buffer.data(), count);
    QList<Entry> out;
    for (int i = 0; i < filled; ++i)
        out.append(parseEntry(buffer.data() + size_t(i) * kEntry));
    return out;
}

QList<QByteArray> listedPaths()
{
    QList<QByteArray> paths;
    for (const Entry &e : listAll())
        paths.append(e.path);
    return paths;
}

// True when all n bytes still hold kGuard. It is trivially true for n == 0, which the tests rely
// on when nothing should remain.
bool allGuard(const unsigned char *from, size_t n)
{
    return std::all_of(from, from + n, [](unsigned char c) { return c == kGuard; });
}

// What the watcher's calls saw; the procedure is plain C, so the facts live here.
struct ConnectLog {
    // Number of times onConnect has run since init reset it.
    std::atomic<int> calls{0};
    // How many of those calls ran on the thread that runs the tests. The tests expect 0, meaning
    // the library calls back from a thread of its own.
    std::atomic<int> onTestThread{0};
    // P2K_GetStatus as seen inside the most recent callback. It is -1 until the first call.
    std::atomic<int> statusInside{-1};
};
// Global because the procedure takes no context argument. The fields are atomics because the
// callback thread writes them while the test thread reads them.
ConnectLog g_log;
// Set once in initTestCase and only compared afterwards, inside onConnect.
std::thread::id g_testThread;

// The procedure handed to P2K_Init. It records which thread called it and what status it saw
// there.
void onConnect()
{
    // Thread ids are compared directly. A match would mean the library called back from inside a
    // test's own call.
    if (std::this_thread::get_id() == g_testThread)
        ++g_log.onTestThread;
    // Calling back in proves the library does not hold its lock around us.
    g_log.statusInside = P2K_GetStatus();
    // Counted last. A QTRY that sees the new count therefore also sees the thread and status facts
    // stored for that same call, since the atomics are sequentially consistent.
    ++g_log.calls;
}

// Long enough for the watcher to poll at least twice.
constexpr int kWatcherSettleMs = 500;

} // namespace

// Each test runs against a fresh TestImage created in init and destroyed in cleanup, so files, ini
// settings and callbacks never carry over between tests.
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
    void longPathsFillTheField_data();
    void longPathsFillTheField();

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

    void writeAppearsWholeOnClose();
    void createReplacesOrMakesFolders_data();
    void createReplacesOrMakesFolders();
    void brokenUploadsNeverAppear_data();
    void brokenUploadsNeverAppear();
    void deleteResults_data();
    void deleteResults();
    void hostilePathsAreRefused_data();
    void hostilePathsAreRefused();

private:
    // Owned here. init replaces it before every test and cleanup resets it afterwards.
    std::unique_ptr<TestImage> m_image;
};

void tst_VirtualPhoneLibrary::initTestCase()
{
    // Captured once, on the thread QTest runs every slot on, so onConnect has something to compare
    // against.
    g_testThread = std::this_thread::get_id();
}

void tst_VirtualPhoneLibrary::init()
{
    // Builds a new image, writes its default phone.ini and selects it before any library call of
    // the test. The log is then zeroed so counts refer to this test alone.
    m_image = std::make_unique<TestImage>();
    QVERIFY(m_image->isValid());
    QVERIFY(m_image->writeIni());
    m_image->use();
    g_log.calls = 0;
    g_log.onTestThread = 0;
    g_log.statusInside = -1;
}

void tst_VirtualPhoneLibrary::cleanup()
{
    // Abandons any upload a failed test left open and unregisters onConnect so no stray callback
    // lands in the next test. Both happen while the image still exists, before it is released.
    File_Close();
    P2K_Init(nullptr);
    m_image.reset();
}

// With no explicit image folder, the first library calls must build a default image under
// XDG_DATA_HOME/phonemedia/phone, filled with databases, media files, a non-ASCII name and real
// pictures.
void tst_VirtualPhoneLibrary::defaultImageIsCreatedOnFirstUse()
{
    // Inside the test's own folder, so it goes away with it.
    const fs::path data = m_image->root().parent_path() / "data";
    // Without P2K_PHONE_DIR set, the library must fall back to the XDG location pointed at the
    // test folder.
    qunsetenv("P2K_PHONE_DIR");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.native()));
    // All queries of the default image happen before the environment is restored below.
    const QList<Entry> entries = listAll();
    const QByteArray model = [] {
        char m[7] = {};
        // Element 0x0117 read the same way as in seemReadLayout: 7 bytes from offset 1.
        Seem_Read(0x0117, 1, 1, 7, m);
        return QByteArray(m, 7);
    }();
    const int status = P2K_GetStatus();
    // Restores the environment and reselects the test's own image so cleanup and later tests use
    // it again.
    qunsetenv("XDG_DATA_HOME");
    m_image->use();

    QCOMPARE(status, 1);
    // A nonzero first byte shows that the default ini supplied a model.
    QVERIFY(model[0] != 0);
    const fs::path root = data / "phonemedia" / "phone";
    QVERIFY(fs::is_regular_file(root / "phone.ini"));

    // has tests whether any listed entry matches a predicate. under builds a predicate for "path
    // starts with this folder".
    auto has = [&](auto pred) { return std::any_of(entries.begin(), entries.end(), pred); };
    auto under = [](const char *folder) {
        return [folder](const Entry &e) { return e.path.startsWith(folder); };
    };
    // Both tone databases must exist in the default image.
    for (const char *db : {"/a/mobile/audio/MyToneDB.db", "/a/mobile/audio/TempToneDB.db"})
        QVERIFY2(has([db](const Entry &e) { return e.path == db; }), db);
    // Each of these folders must contain at least one file.
    for (const char *folder : {"/a/mobile/audio/vavr/", "/a/mobile/picture/", "/a/mobile/video/"})
        QVERIFY2(has(under(folder)), folder);
    // At least one file must sit outside the three media folders.
    QVERIFY(has([](const Entry &e) {
        return !e.path.startsWith("/a/mobile/audio/") && !e.path.startsWith("/a/mobile/picture/") &&
               !e.path.startsWith("/a/mobile/video/");
    }));
    // At least one path must contain a byte at or above 0x80, a non-ASCII name.
    QVERIFY(has([](const Entry &e) {
        return std::any_of(e.path.begin(), e.path.end(), [](char c) { return uchar(c) >= 0x80; });
    }));

    // Sizes are real and the pictures really are pictures.
    int pictures = 0;
    for (const Entry &e : entries) {
        // Every default file has content, except that TempToneDB.db may be empty.
        QVERIFY2(e.size > 0 || e.path.endsWith("TempToneDB.db"), e.path.constData());
        // mid(1) drops the leading '/'. Joining an absolute path with std::filesystem::path's
        // operator/ would replace root instead of extending it.
        QCOMPARE(qint64(e.size), qint64(fs::file_size(root / e.path.mid(1).toStdString())));
        if (!e.path.startsWith("/a/mobile/picture/"))
            continue;
        const QImage image =
            QImage::fromData(TestImage::readLocal(root / e.path.mid(1).toStdString()));
        // The path is shown in hex because its bytes may not print.
        QVERIFY2(!image.isNull() && image.width() > 1, e.path.toHex().constData());
        ++pictures;
    }
    QVERIFY(pictures >= 2);
}

void tst_VirtualPhoneLibrary::listsEveryPlainFileSorted()
{
    // Seven phone files are added, plus several things that must not be listed: an empty folder,
    // the staging folder, another volume and two symbolic links.
    const TestImage &img = *m_image;
    // Made out of order; bytes above 0x7F sort after ASCII, as unsigned bytes do.
    QVERIFY(img.addFile("/a/mobile/video/b.3gp", "3gp", 1000000000u));
    QVERIFY(img.addFile("/a/mobile/picture/\xC7\xE8\xEC\xE0.png", "pn", 1000000001u));
    // 0xF0000000 lies above INT_MAX, so the field must come back unsigned and unchanged.
    QVERIFY(img.addFile("/a/mobile/audio/z.mp3", "mp3!!", 0xF0000000u));
    QVERIFY(img.addFile("/a/mobile/picture/a.png", "p", 1000000003u));
    QVERIFY(img.addFile("/a/mobile/audio/vavr/r1.amr", "#!AMR\n1", 1000000004u));
    QVERIFY(img.addFile("/a/mobile/audio/MyToneDB.db", "", 1000000005u));
    QVERIFY(img.addFile("/a/Zeta.txt", "Z", 1000000006u));
    // None of these are phone files.
    fs::create_directories(img.root() / "a/empty");
    fs::create_directories(img.root() / ".incoming");
    QVERIFY(img.addFile("/.incoming/upload-1-1.part", "half"));
    QVERIFY(img.addFile("/b/other.txt", "other volume"));
    // A link to a file outside the image must be neither listed nor disturbed. The last check
    // shows it still reads as the sentinel.
    fs::create_symlink(img.sentinel(), img.root() / "a/link.mp3");
    fs::create_symlink(img.outside(), img.root() / "a/mobile/linkdir");

    const QList<Entry> entries = listAll();
    // Only the seven plain files under /a count.
    QCOMPARE(File_Count(), 7);
    // Byte order, not locale order. "/a/Zeta.txt" comes first because 'Z' (0x5A) is below 'm'
    // (0x6D), "MyToneDB.db" precedes "vavr/" because 'M' is below 'v', and the 0xC7 name follows
    // "a.png".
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
        // Every one of these short paths must end with a NUL inside the field.
        QVERIFY(entries[i].terminated);
        QCOMPARE(entries[i].size, size);
        QCOMPARE(entries[i].modified, modified);
    }
    QCOMPARE(img.read("/a/link.mp3"), TestImage::sentinelBytes());
}

// With four files present, the result is min(count, 4) for a non-negative count, and 0 for a null
// array whatever count claims.
void tst_VirtualPhoneLibrary::listFillsAtMostCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("nullArray");
    QTest::addColumn<int>("filled");

    // The image holds four files.
    QTest::newRow("zero") << 0 << false << 0;
    QTest::newRow("negative") << -3 << false << 0;
    QTest::newRow("one") << 1 << false << 1;
    QTest::newRow("one short") << 3 << false << 3;
    QTest::newRow("exact") << 4 << false << 4;
    QTest::newRow("more room than files") << 6 << false << 4;
    QTest::newRow("null array") << 4 << true << 0;
}

void tst_VirtualPhoneLibrary::listFillsAtMostCount()
{
    QFETCH(int, count);
    QFETCH(bool, nullArray);
    QFETCH(int, filled);

    // Each file's content is its own path, so every listed size should equal the path length, 8.
    for (const char *path : {"/a/1.mp3", "/a/2.mp3", "/a/3.mp3", "/a/4.mp3"})
        QVERIFY(m_image->addFile(path, path));
    QCOMPARE(File_Count(), 4);

    // Two guard records past what the caller says it has.
    const size_t records = size_t(std::max(count, 0)) + 2;
    std::vector<unsigned char> buffer(records * kEntry, kGuard);
    const int result = File_List(nullArray ? nullptr : buffer.data(), count);
    QCOMPARE(result, filled);
    for (int i = 0; i < filled; ++i) {
        const Entry e = parseEntry(buffer.data() + size_t(i) * kEntry);
        // Records come in sorted order, so record i holds file i + 1.
        QCOMPARE(e.path, QByteArray("/a/") + QByteArray::number(i + 1) + ".mp3");
        QCOMPARE(e.size, quint32(e.path.size()));
    }
    // With a null array, the whole buffer must stay guard bytes. Otherwise everything after the
    // filled records must.
    const size_t untouched = nullArray ? 0 : size_t(filled) * kEntry;
    QVERIFY(allGuard(buffer.data() + untouched, buffer.size() - untouched));
}

void tst_VirtualPhoneLibrary::longPathsFillTheField_data()
{
    QTest::addColumn<int>("length");

    QTest::newRow("one short of the field") << kPathField - 1;
    QTest::newRow("fills the field") << kPathField;
    QTest::newRow("one over") << kPathField + 1;
    QTest::newRow("far over") << 700;
}

void tst_VirtualPhoneLibrary::longPathsFillTheField()
{
    QFETCH(int, length);

    // Folders of 100 bytes, then a name that makes up the length.
    QByteArray path("/a");
    // Adds 100-byte folder segments until at most 150 bytes remain. For 700: 2 → 102 → … → 602 (98
    // left). For 503 it stops at 402 (101 left).
    while (length - path.size() > 150)
        path += '/' + QByteArray(99, 'd');
    // The +5 covers the '/' and ".mp3". For 700 that is 93 'n' bytes, so 602 + 1 + 93 + 4 = 700.
    path += '/' + QByteArray(length - path.size() - 5, 'n') + ".mp3";
    QCOMPARE(path.size(), length);
    QVERIFY(m_image->addFile(path, "x"));

    std::vector<unsigned char> buffer(2 * kEntry, kGuard);
    // Asks for one record; the second record of the buffer must stay guard bytes.
    QCOMPARE(File_List(buffer.data(), 1), 1);
    const Entry e = parseEntry(buffer.data());
    // Anything past 504 bytes is cut. Shorter paths come back whole.
    QCOMPARE(e.path, path.left(kPathField));
    // A 504-byte path fills the field exactly and has no NUL, so terminated is false for 504 and
    // up.
    QCOMPARE(e.terminated, length < kPathField);
    QVERIFY(allGuard(buffer.data() + kEntry, kEntry));
}

// Free space is capacity minus the sum of the file sizes, clamped to int. 10000 − 1234 = 8766;
// 2147483657 − 10 is exactly INT_MAX; 0 − 3000000000 clamps to INT_MIN; 6000000000 − 5000000000
// fits as 1000000000.
void tst_VirtualPhoneLibrary::freeBytes_data()
{
    QTest::addColumn<QByteArray>("capacity");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<int>("free");

    QTest::newRow("room left") << QByteArray("10000") << QList<qint64>{1000, 234} << 8766;
    QTest::newRow("exactly full") << QByteArray("1234") << QList<qint64>{1000, 234} << 0;
    QTest::newRow("empty phone") << QByteArray("5242880") << QList<qint64>{} << 5242880;
    QTest::newRow("over capacity") << QByteArray("1000") << QList<qint64>{1500} << -500;
    QTest::newRow("largest answer") << QByteArray("2147483657") << QList<qint64>{10} << INT_MAX;
    QTest::newRow("above the answer's range")
        << QByteArray("5000000000") << QList<qint64>{100} << INT_MAX;
    QTest::newRow("far over capacity") << QByteArray("0") << QList<qint64>{3000000000LL} << INT_MIN;
    QTest::newRow("files beyond 4 GiB count whole")
        << QByteArray("6000000000") << QList<qint64>{5000000000LL} << 1000000000;
}

void tst_VirtualPhoneLibrary::freeBytes()
{
    QFETCH(QByteArray, capacity);
    QFETCH(QList<qint64>, sizes);
    QFETCH(int, free);

    // The capacity comes from phone.ini as text, so values beyond 32 bits can be given.
    QVERIFY(m_image->setIni("capacity", capacity));
    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray path = "/a/mobile/f" + QByteArray::number(i);
        QVERIFY(m_image->addFile(path, {}));
        // Sparse, so gigabytes cost nothing.
        fs::resize_file(m_image->local(path), std::uintmax_t(sizes[i]));
    }
    char volume[9] = {};
    // The return value is the free space; the 9-byte volume buffer's contents are not checked
    // here.
    QCOMPARE(File_VolInfo(volume, 9), free);

    // The listing's 32-bit size field saturates rather than wrapping.
    for (const Entry &e : listAll()) {
        // Recovers the index i from the name "f<i>" to find that file's intended size.
        const qint64 size = sizes[e.path.mid(QByteArray("/a/mobile/f").size()).toInt()];
        // A 5000000000-byte file is listed as 0xFFFFFFFF; sizes that fit are listed exactly.
        QCOMPARE(e.size, quint32(std::min<qint64>(size, 0xFFFFFFFFLL)));
    }
}

// Rows cover both volume letters and short or zero-sized buffers, which must not be written past
// size.
void tst_VirtualPhoneLibrary::volumeInfoBytes_data()
{
    QTest::addColumn<QByteArray>("letter");
    QTest::addColumn<int>("size");

    QTest::newRow("volume a") << QByteArray("a") << 9;
    QTest::newRow("volume c") << QByteArray("c") << 9;
    QTest::newRow("two-byte buffer") << QByteArray("a") << 2;
    QTest::newRow("zero size") << QByteArray("a") << 0;
}

void tst_VirtualPhoneLibrary::volumeInfoBytes()
{
    QFETCH(QByteArray, letter);
    QFETCH(int, size);

    QVERIFY(m_image->setIni("volume", letter));
    // A 1000-byte file on the configured volume. The expected free value below implies a default
    // capacity of 1000000.
    QVERIFY(m_image->addFile("/" + letter + "/mobile/audio/x.mp3", QByteArray(1000, 'x')));
    std::array<unsigned char, 13> buffer;
    buffer.fill(kGuard);
    QCOMPARE(File_VolInfo(buffer.data(), size), 1000000 - 1000);
    // Bytes 1 and 2 hold '/' and the volume letter; byte 0 is not checked. With size below 3 they
    // are not all inside the buffer.
    if (size >= 3) {
        QCOMPARE(buffer[1], uchar('/'));
        QCOMPARE(buffer[2], uchar(letter[0]));
    }
    // Every byte from index size to the end of the 13-byte buffer must remain a guard.
    QVERIFY(allGuard(buffer.data() + size, buffer.size() - size_t(size)));
    // The listing follows the volume, too.
    QCOMPARE(listedPaths(), QList<QByteArray>{"/" + letter + "/mobile/audio/x.mp3"});
}

// Model values are laid out with a zero byte after each character in 7 bytes. Firmware takes 16
// bytes and flex 15, with zero padding when short and cutting when long.
void tst_VirtualPhoneLibrary::seemReadLayout_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("flex");
    QTest::addColumn<QByteArray>("modelBytes");
    QTest::addColumn<QByteArray>("firmwareBytes");
    QTest::addColumn<QByteArray>("flexBytes");

    // "E398" becomes E 0 3 0 9 0 8, seven bytes, and fills the model area exactly.
    QTest::newRow("full length") << QByteArray("E398") << QByteArray("R373_G_0E.30.49R")
                                 << QByteArray("EURO_E398_0C1ab")
                                 << QByteArray("E\0"
                                               "3\0"
                                               "9\0"
                                               "8",
                                               7)
                                 << QByteArray("R373_G_0E.30.49R") << QByteArray("EURO_E398_0C1ab");
    // "V3" becomes V 0 3 followed by zeros. The empty flex comes back as 15 zero bytes.
    QTest::newRow("short") << QByteArray("V3") << QByteArray("R4441D") << QByteArray("")
                           << QByteArray("V\0"
                                         "3\0\0\0\0",
                                         7)
                           << QByteArray("R4441D").leftJustified(16, '\0') << QByteArray(15, '\0');
    // The model is cut to four characters, the firmware to 16 bytes and the flex to 15.
    QTest::newRow("too long is cut")
        << QByteArray("E398i") << QByteArray("R373_G_0E.30.49R_EXTRA")
        << QByteArray("EURO_E398_0C1_LONGER")
        << QByteArray("E\0"
                      "3\0"
                      "9\0"
                      "8",
                      7)
        << QByteArray("R373_G_0E.30.49R") << QByteArray("EURO_E398_0C1_L");
}

void tst_VirtualPhoneLibrary::seemReadLayout()
{
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, flex);
    QFETCH(QByteArray, modelBytes);
    QFETCH(QByteArray, firmwareBytes);
    QFETCH(QByteArray, flexBytes);

    // Rewrites phone.ini with these three values.
    QVERIFY(m_image->writeIni({{"model", model}, {"firmware", firmware}, {"flex", flex}}));
    const auto read = [](int element, int offset, int bytes) {
        // Four guard bytes beyond the requested length reveal any write past `bytes`.
        QByteArray buffer(bytes + 4, char(kGuard));
        Seem_Read(element, 1, offset, bytes, buffer.data());
        return buffer;
    };
    const QByteArray guard(4, char(kGuard));
    QCOMPARE(read(0x0117, 1, 7), modelBytes + guard);
    QCOMPARE(read(0x02D2, 4, 16), firmwareBytes + guard);
    QCOMPARE(read(0x02D3, 4, 15), flexBytes + guard);

    // An element the phone does not have fails and leaves the buffer alone.
    QByteArray other(16, char(kGuard));
    // A nonzero result means failure, and the buffer must keep its guard bytes.
    QVERIFY(Seem_Read(0x0999, 1, 0, 16, other.data()) != 0);
    QCOMPARE(other, QByteArray(16, char(kGuard)));
}

void tst_VirtualPhoneLibrary::offlinePhoneAnswersNothing_data()
{
    QTest::addColumn<QByteArray>("how");

    QTest::newRow("unplugged") << QByteArray("unplugged");
    QTest::newRow("no phone.ini") << QByteArray("no ini");
    QTest::newRow("no image folder") << QByteArray("no image");
    QTest::newRow("restarting") << QByteArray("restarting");
}

// Each way of being offline must make every call fail or return 0 and leave buffers and files
// untouched.
void tst_VirtualPhoneLibrary::offlinePhoneAnswersNothing()
{
    QFETCH(QByteArray, how);

    const QByteArray keep = "/a/mobile/audio/keep.mp3";
    QVERIFY(m_image->addFile(keep, "keep"));
    if (how == "unplugged") {
        QVERIFY(m_image->setIni("connected", "0"));
    } else if (how == "no ini") {
        fs::remove(m_image->root() / "phone.ini");
    } else if (how == "no image") {
        // The image folder now points at a path that does not exist.
        qputenv("P2K_PHONE_DIR", QByteArray::fromStdString((m_image->root() / "gone").native()));
    } else {
        QVERIFY(m_image->setIni("restart_ms", "60000"));
        // A one-minute restart keeps the phone offline for the rest of this test.
        QCOMPARE(P2K_Restart(), 0);
    }

    QVERIFY(P2K_GetStatus() != 1);
    QCOMPARE(File_Count(), 0);
    std::vector<unsigned char> records(2 * kEntry, kGuard);
    QCOMPARE(File_List(records.data(), 2), 0);
    QVERIFY(allGuard(records.data(), records.size()));
    std::array<unsigned char, 9> volume;
    volume.fill(kGuard);
    QCOMPARE(File_VolInfo(volume.data(), 9), 0);
    QVERIFY(allGuard(volume.data(), volume.size()));
    std::array<unsigned char, 16> seem;
    seem.fill(kGuard);
    QVERIFY(Seem_Read(0x02D2, 1, 4, 16, seem.data()) != 0);
    QVERIFY(allGuard(seem.data(), seem.size()));
    // File_Delete reports failure as 1, where the other calls use any nonzero value.
    QCOMPARE(File_Delete(keep), 1);
    QVERIFY(File_Create("/a/mobile/audio/new.mp3", 0) != 0);
    QVERIFY(File_Write("new", 3, 2) != 0);
    QVERIFY(File_Close() != 0);
    QCOMPARE(m_image->read(keep), QByteArray("keep"));
    QVERIFY(!fs::exists(m_image->local("/a/mobile/audio/new.mp3")));

    if (how == "restarting") {
        // Back to a short restart so later tests find the phone.
        QVERIFY(m_image->setIni("restart_ms", "200"));
        QCOMPARE(P2K_Init(nullptr), 0);
    }
}

void tst_VirtualPhoneLibrary::iniEditsPlugAndUnplug()
{
    // Registering while the phone is connected must report it once, from the library's own thread.
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 1);

    QVERIFY(m_image->setIni("connected", "0"));
    // Status follows the ini edit at once, without waiting for the watcher.
    QVERIFY(P2K_GetStatus() != 1);
    // A disconnect must not call the procedure; only connections do.
    QTest::qWait(kWatcherSettleMs);
    QCOMPARE(g_log.calls.load(), 1);

    QVERIFY(m_image->setIni("connected", "1"));
    QCOMPARE(P2K_GetStatus(), 1);
    // Replugging reports a new connection. Inside the call, status must already read 1, which also
    // needs the library to be callable from within the procedure.
    QTRY_COMPARE(g_log.calls.load(), 2);
    QCOMPARE(g_log.onTestThread.load(), 0);
    QCOMPARE(g_log.statusInside.load(), 1);
}

void tst_VirtualPhoneLibrary::restartGoesOfflineAndComesBack_data()
{
    QTest::addColumn<QByteArray>("restartMs");

    QTest::newRow("a while") << QByteArray("200");
    // Quicker than the watcher looks, yet still a new connection for the program.
    QTest::newRow("instant") << QByteArray("0");
}

// A restart goes offline, then the watcher reports exactly one new connection and no more after
// settling.
void tst_VirtualPhoneLibrary::restartGoesOfflineAndComesBack()
{
    QFETCH(QByteArray, restartMs);

    QVERIFY(m_image->setIni("restart_ms", restartMs));
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 1);
    QCOMPARE(P2K_GetStatus(), 1);

    QCOMPARE(P2K_Restart(), 0);
    // With a 0 ms restart the phone may already be back, so offline state is checked only for the
    // longer delay.
    if (restartMs != "0") {
        QVERIFY(P2K_GetStatus() != 1);
        QCOMPARE(File_Count(), 0);
        // A second restart needs a phone to restart.
        QVERIFY(P2K_Restart() != 0);
    }

    // Even an instant restart counts as a second connection.
    QTRY_COMPARE(g_log.calls.load(), 2);
    QCOMPARE(P2K_GetStatus(), 1);
    QCOMPARE(g_log.onTestThread.load(), 0);
    QCOMPARE(g_log.statusInside.load(), 1);
    QTest::qWait(kWatcherSettleMs);
    QCOMPARE(g_log.calls.load(), 2);
}

void tst_VirtualPhoneLibrary::nullProcedureIsHarmless()
{
    // A restart with no procedure registered must still succeed, and the phone must come back on
    // its own.
    QCOMPARE(P2K_Init(nullptr), 0);
    QCOMPARE(P2K_Restart(), 0);
    QVERIFY(P2K_GetStatus() != 1);
    // QTRY polls until the restart's delay has passed.
    QTRY_COMPARE(P2K_GetStatus(), 1);

    // A listener set later still hears about the phone that is already there.
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_log.calls.load(), 1);
}

void tst_VirtualPhoneLibrary::writeAppearsWholeOnClose()
{
    // Written data stays staged until File_Close. Only then does the file appear whole, with its
    // size counted in the listing and in free space.
    const QByteArray path = "/a/mobile/audio/new.mp3";
    const QByteArray first(3000, 'a'), second = "tail";
    // Called with a null buffer and size 0 here purely to get free space.
    const int freeBefore = File_VolInfo(nullptr, 0);
    const int countBefore = File_Count();

    QCOMPARE(File_Create(path, 0), 0);
    // Exactly-sized buffers: nothing past "bytes" may be read.
    const std::vector<char> chunk1(first.begin(), first.end());
    const std::vector<char> chunk2(second.begin(), second.end());
    // In these tests the third argument is always one less than the length.
    QCOMPARE(File_Write(chunk1.data(), int(chunk1.size()), int(chunk1.size()) - 1), 0);
    QVERIFY(!fs::exists(m_image->local(path)));
    QCOMPARE(File_Count(), countBefore);
    QVERIFY(!listedPaths().contains(path));
    QCOMPARE(File_Write(chunk2.data(), int(chunk2.size()), int(chunk2.size()) - 1), 0);
    QVERIFY(!fs::exists(m_image->local(path)));

    QCOMPARE(File_Close(), 0);
    QCOMPARE(m_image->read(path), first + second);
    const QList<Entry> entries = listAll();
    QCOMPARE(entries.size(), countBefore + 1);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry &e) { return e.path == path; });
    QVERIFY(it != entries.end());
    QCOMPARE(it->size, quint32(first.size() + second.size()));
    // Free space drops by 3000 + 4 = 3004 once the file is in place.
    QCOMPARE(File_VolInfo(nullptr, 0), freeBefore - int(first.size() + second.size()));
    // No staging leftovers once the file is in place.
    QVERIFY(fs::is_empty(m_image->root() / ".incoming"));
}

void tst_VirtualPhoneLibrary::createReplacesOrMakesFolders_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("existing");

    QTest::newRow("replaces a file") << QByteArray("/a/mobile/audio/ring.mp3") << true;
    QTest::newRow("makes missing folders") << QByteArray("/a/mobile/new/deeper/x.bin") << false;
    QTest::newRow("Windows-1251 name")
        << QByteArray("/a/mobile/picture/\xD4\xEE\xF2\xEE.png") << false;
}

// The old contents stay readable until File_Close replaces them. The result is exactly "new", even
// though the old file was longer, and the path is listed once.
void tst_VirtualPhoneLibrary::createReplacesOrMakesFolders()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, existing);

    if (existing)
        QVERIFY(m_image->addFile(path, "the old tune, longer than the new"));
    QCOMPARE(File_Create(path, 0), 0);
    // Missing folders such as new/deeper are created only at close, when the file is placed.
    QCOMPARE(File_Write("new", 3, 2), 0);
    if (existing)
        QCOMPARE(m_image->read(path), QByteArray("the old tune, longer than the new"));
    QCOMPARE(File_Close(), 0);
    QCOMPARE(m_image->read(path), QByteArray("new"));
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

// Any break between File_Create and File_Close must drop the upload: later writes and the close
// fail, and nothing is left in the image or the staging folder.
void tst_VirtualPhoneLibrary::brokenUploadsNeverAppear()
{
    QFETCH(QByteArray, breaker);

    const QByteArray path = "/a/mobile/audio/broken.mp3";
    const QByteArray other = "/a/mobile/audio/other.mp3";
    if (breaker == "full")
        QVERIFY(m_image->setIni("capacity", "10"));
    QCOMPARE(File_Create(path, 0), 0);
    QCOMPARE(File_Write("12345", 5, 4), 0);

    if (breaker == "create") {
        // Starting a second upload abandons the first. The second must still complete normally.
        QCOMPARE(File_Create(other, 0), 0);
        QCOMPARE(File_Write("other", 5, 4), 0);
        QCOMPARE(File_Close(), 0);
        QCOMPARE(m_image->read(other), QByteArray("other"));
    } else if (breaker == "unplug") {
        // The close fails while unplugged. The phone is plugged back in so the final checks see it
        // online.
        QVERIFY(m_image->setIni("connected", "0"));
        QVERIFY(File_Close() != 0);
        QVERIFY(m_image->setIni("connected", "1"));
    } else if (breaker == "restart") {
        QCOMPARE(P2K_Restart(), 0);
        // The test waits for the phone to return, so the failure below is due to the lost upload
        // and not the offline state.
        QTRY_COMPARE(P2K_GetStatus(), 1);
    } else {
        QVERIFY(File_Write("678901", 6, 5) != 0);
    }
    // Whatever comes after the break is lost with it.
    QVERIFY(File_Write("more", 4, 3) != 0);
    // The upload is already gone, so there is nothing for File_Close to place.
    QVERIFY(File_Close() != 0);

    QVERIFY(!fs::exists(m_image->local(path)));
    QVERIFY(!listedPaths().contains(path));
    // The abandoned upload's staging data must be cleaned up too.
    QVERIFY(fs::is_empty(m_image->root() / ".incoming"));
}

// A successful delete returns 0. A missing file or a folder returns 1, and the folder stays.
void tst_VirtualPhoneLibrary::deleteResults_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("remains");

    QTest::newRow("a file") << QByteArray("/a/mobile/audio/ring.mp3") << 0 << false;
    QTest::newRow("a tone database") << QByteArray("/a/mobile/audio/MyToneDB.db") << 0 << false;
    QTest::newRow("Windows-1251 name")
        << QByteArray("/a/mobile/picture/\xC7\xE8\xEC\xE0.png") << 0 << false;
    QTest::newRow("missing file") << QByteArray("/a/mobile/audio/none.mp3") << 1 << false;
    QTest::newRow("a folder") << QByteArray("/a/mobile/audio") << 1 << true;
}

void tst_VirtualPhoneLibrary::deleteResults()
{
    QFETCH(QByteArray, path);
    QFETCH(int, result);
    QFETCH(bool, remains);

    // Four files with equal content; keep.mp3 must survive every row.
    for (const char *p : {"/a/mobile/audio/ring.mp3", "/a/mobile/audio/MyToneDB.db",
                          "/a/mobile/picture/\xC7\xE8\xEC\xE0.png", "/a/mobile/audio/keep.mp3"})
        QVERIFY(m_image->addFile(p, "data"));
    QCOMPARE(File_Delete(path), result);
    QCOMPARE(fs::exists(m_image->local(path)), remains);
    QCOMPARE(m_image->read("/a/mobile/audio/keep.mp3"), QByteArray("data"));
    // Four files were added, so a successful delete leaves 3.
    QCOMPARE(File_Count(), result == 0 ? 3 : 4);
}

void tst_VirtualPhoneLibrary::hostilePathsAreRefused_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("null");

    // Helper for rows with a non-null path.
    const auto row = [](const char *name, const QByteArray &path) {
        QTest::newRow(name) << path << false;
    };
    QTest::newRow("null") << QByteArray() << true;
    row("empty", "");
    row("three zero bytes", QByteArray("\0\0\0", 3));
    row("no volume prefix", "mobile/audio/MyToneDB.db");
    row("volume without leading slash", "a/mobile/audio/MyToneDB.db");
    row("volume alone", "/a");
    row("volume and slash", "/a/");
    row("another volume", "/b/other.txt");
    // Placeholder replaced at run time by the sentinel's absolute host path.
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
    row("through a linked folder", "/a/mobile/outlink/victim");
    // 300 bytes in a single name.
    row("name too long", "/a/mobile/" + QByteArray(300, 'n'));
}

// Each path, given as a valid image path, must be refused by File_Delete and File_Create. The
// following write and close fail because no upload was opened. Snapshots prove neither the image
// nor the outside folder changed.
void tst_VirtualPhoneLibrary::hostilePathsAreRefused()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, null);

    const TestImage &img = *m_image;
    QVERIFY(img.addFile("/a/mobile/audio/MyToneDB.db", "tones"));
    QVERIFY(img.addFile("/b/other.txt", "other volume"));
    fs::create_symlink(img.sentinel(), img.root() / "a/mobile/victim-link");
    fs::create_symlink(img.outside(), img.root() / "a/mobile/outlink");
    // Snapshots taken after the links exist, so only changes made by the library calls show up.
    const auto imageBefore = TestImage::snapshot(img.root());
    const auto outsideBefore = TestImage::snapshot(img.outside());
    const int countBefore = File_Count();

    // fs::path::native() is the host's own spelling of the absolute path.
    if (path == "@sentinel")
        path = QByteArray::fromStdString(img.sentinel().native());
    const char *p = null ? nullptr : path.constData();
    QCOMPARE(File_Delete(p), 1);
    QVERIFY(File_Create(p, 0) != 0);
    QVERIFY(File_Write("evil", 4, 3) != 0);
    QVERIFY(File_Close() != 0);

    QCOMPARE(TestImage::snapshot(img.outside()), outsideBefore);
    QCOMPARE(TestImage::snapshot(img.root()), imageBefore);
    QCOMPARE(File_Count(), countBefore);
    // The link itself must still lead to the unchanged sentinel.
    QCOMPARE(img.read("/a/mobile/victim-link"), TestImage::sentinelBytes());
}

// Runs the test class with a QCoreApplication and no GUI application object.
QTEST_GUILESS_MAIN(tst_VirtualPhoneLibrary)
#include "tst_VirtualPhoneLibrary.moc"
