/*
 * Unit tests for the media layer's logic, run without a window. They cover classifying phone paths
 * into categories, sorting the library's raw records into per-category lists, and reading a
 * listing through the fake library. They also cover guarding impossible counts, the free-space
 * rule for uploads, phone and display names, local file errors, and the model's change generation.
 * runErrorOf turns a thrown RunError into its message, so each failure is compared as text.
 * FakePhone is reset before each slot, so calls and overrides never carry from one test to the
 * next.
 */
#include "media/CategoryModel.h"
#include "media/LocalFile.h"
#include "media/PhoneListing.h"
#include "media/RunError.h"
#include "media/Upload.h"
#include "tests/support/FakePhone.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/resource.h>

Q_DECLARE_METATYPE(std::optional<MediaCategory>)

namespace
{

// Only RunError is caught; any other exception leaves the test. An empty string means nothing was
// thrown.
QString runErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const RunError &e) {
        return e.message();
    }
    return QString();
}

// True only when every byte was written; an empty array counts as written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArrayList names(const CategoryEntries &entries)
{
    QByteArrayList out;
    for (const auto &e : entries)
        out << e.name;
    return out;
}

} // namespace

class tst_MediaLogic : public QObject
{
    Q_OBJECT

private slots:
    void init() { FakePhone::reset(); }

    // The rows state the rules. Volume and folder are compared case-sensitively, and the path must
    // reach the folder's trailing slash. Subfolders count. Only the vavr folder with its slash is
    // left out, so vavrx.mp3 and a bare vavr still belong to Audio.
    void categoryOfPath_data()
    {
        using C = std::optional<MediaCategory>;
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<C>("category");
        QTest::newRow("audio") << QByteArray("/a/mobile/audio/ring.mp3") << C(MediaCategory::Audio);
        QTest::newRow("vavr excluded") << QByteArray("/a/mobile/audio/vavr/r1.amr") << C();
        QTest::newRow("vavrx listed")
            << QByteArray("/a/mobile/audio/vavrx.mp3") << C(MediaCategory::Audio);
        QTest::newRow("vavr without slash")
            << QByteArray("/a/mobile/audio/vavr") << C(MediaCategory::Audio);
        QTest::newRow("subfolder")
            << QByteArray("/a/mobile/audio/sub/x.mp3") << C(MediaCategory::Audio);
        QTest::newRow("volume case") << QByteArray("/A/mobile/audio/ring.mp3") << C();
        QTest::newRow("folder case") << QByteArray("/a/mobile/Audio/ring.mp3") << C();
        QTest::newRow("picture") << QByteArray("/a/mobile/picture/p.gif")
                                 << C(MediaCategory::Picture);
        QTest::newRow("video") << QByteArray("/a/mobile/video/v.3gp") << C(MediaCategory::Video);
        QTest::newRow("folder itself") << QByteArray("/a/mobile/video/") << C(MediaCategory::Video);
        QTest::newRow("short of folder") << QByteArray("/a/mobile/video") << C();
        QTest::newRow("elsewhere") << QByteArray("/a/mobile/system/x") << C();
        QTest::newRow("other volume") << QByteArray("/b/mobile/audio/x") << C();
        QTest::newRow("empty") << QByteArray() << C();
    }
    void categoryOfPath()
    {
        QFETCH(QByteArray, path);
        QFETCH(std::optional<MediaCategory>, category);
        QCOMPARE(PhoneListing::categoryOf(path.constData(), std::size_t(path.size())), category);
    }

    void sortingKeepsOrderNamesAndNumbers()
    {
        // The extra numbers given to makeRecord come back as size and secondValue, as the checks
        // on b.mp3 and p.gif show.
        std::vector<FakePhone::Record> records{
            FakePhone::makeRecord("/a/mobile/audio/b.mp3", 10, 7),
            FakePhone::makeRecord("/a/mobile/picture/p.gif", 4294967295u, 1),
            FakePhone::makeRecord("/a/mobile/audio/vavr/x.amr"),
            FakePhone::makeRecord("/a/mobile/audio/a.mp3", 0, 0),
            FakePhone::makeRecord("/a/mobile/video/"),
            FakePhone::makeRecord(""), // an entry the library left untouched
            FakePhone::makeRecord("/a/mobile/audio/" + QByteArray(504 - 16, 'n')),
        };
        ListingByCategory out;
        PhoneListing::sortInto(records.front().bytes, records.size(), out);
        // Audio keeps record order (b before a) and drops the vavr entry. The 16-byte folder
        // prefix is cut off, leaving 504 - 16 = 488 n's.
        QCOMPARE(names(out[0]), QByteArrayList({"b.mp3", "a.mp3", QByteArray(488, 'n')}));
        QCOMPARE(out[0][0].size, 10u);
        QCOMPARE(out[0][0].secondValue, 7u);
        QCOMPARE(names(out[1]), QByteArrayList({"p.gif"}));
        // 4294967295 is the largest 32-bit value, and it comes back unchanged.
        QCOMPARE(out[1][0].size, 4294967295u);
        // The bare video folder is listed with an empty name, while the empty record lands in no
        // category.
        QCOMPARE(names(out[2]), QByteArrayList({QByteArray()}));
    }

    void readListsThroughTheLibrary()
    {
        FakePhone::addFile("/a/mobile/audio/one.mp3", 5);
        FakePhone::addFile("/a/mobile/video/two.3gp", 6);
        FakePhone::addFile("/a/mobile/picture/three.png", 7);
        // Files are filled in the order added, so only audio and video get filled. Picture comes
        // back empty, although File_List still asks for all 3.
        FakePhone::state().fillLimit = 2; // a library that fills only the first entries
        const auto listing = PhoneListing::read();
        QVERIFY(listing);
        QCOMPARE(FakePhone::state().calls, QStringList({"File_Count()", "File_List(3)"}));
        QCOMPARE(names((*listing)[0]), QByteArrayList({"one.mp3"}));
        QCOMPARE(names((*listing)[2]), QByteArrayList({"two.3gp"}));
        QVERIFY((*listing)[1].empty());
    }

    void readWithNoFilesStillCallsList()
    {
        // With no files, File_List(0) is still sent after the count.
        const auto listing = PhoneListing::read();
        QVERIFY(listing);
        QCOMPARE(FakePhone::state().calls, QStringList({"File_Count()", "File_List(0)"}));
    }

    void readWhileDisconnectedAsksNothing()
    {
        // With status 2, read returns an empty result and sends no call at all.
        FakePhone::state().status = 2;
        QVERIFY(!PhoneListing::read());
        QVERIFY(FakePhone::state().calls.isEmpty());
    }

    void countsNoArrayCanHold_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        QTest::newRow("-1") << -1 << "Range check error";
        QTest::newRow("min") << int(-2147483647 - 1) << "Range check error";
        // kMaxEntries + 1 is the first count over the limit. Every negative count, down to the
        // smallest int, is a range error.
        QTest::newRow("over 1 GiB") << PhoneListing::kMaxEntries + 1 << "Out of memory";
        QTest::newRow("max") << 2147483647 << "Out of memory";
    }
    void countsNoArrayCanHold()
    {
        QFETCH(int, count);
        QFETCH(QString, message);
        auto &phone = FakePhone::state();
        phone.useCountOverride = true;
        phone.countOverride = count;
        QCOMPARE(runErrorOf([] { PhoneListing::read(); }), message);
        QVERIFY(FakePhone::callsNamed("File_List").isEmpty());
    }

    void spaceRule_data()
    {
        QTest::addColumn<double>("freeKb");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("allowed");
        // At 100 kb free, 51200 bytes are allowed but 51201 are not. A missing size (-1) is
        // allowed at 50 kb but not at 49. Nothing read yet (0 kb) refuses even a 0-byte file.
        QTest::newRow("51200 of 100") << 100.0 << qint64(51200) << true;
        QTest::newRow("51201 of 100") << 100.0 << qint64(51201) << false;
        QTest::newRow("missing, 50") << 50.0 << qint64(-1) << true;
        QTest::newRow("missing, 49") << 49.0 << qint64(-1) << false;
        QTest::newRow("nothing read yet") << 0.0 << qint64(0) << false;
        QTest::newRow("2 GiB") << 2097151.0 << (qint64(1) << 31) << false;
        // 2^32 + 1 would wrap to 1 in 32 bits; it must still be refused.
        QTest::newRow("4 GiB + 1 never wraps") << 2097151.0 << (qint64(1) << 32) + 1 << false;
    }
    void spaceRule()
    {
        QFETCH(double, freeKb);
        QFETCH(qint64, size);
        QFETCH(bool, allowed);
        QCOMPARE(Upload::spaceRuleAllows(freeKb, size), allowed);
    }

    void uploadNames()
    {
        // localName keeps what follows the last slash, or the whole string when there is no slash.
        // targetPath joins the category folder and the name.
        QCOMPARE(Upload::localName("/home/u/Music/ring.mp3"), QString("ring.mp3"));
        QCOMPARE(Upload::localName("ring.mp3"), QString("ring.mp3"));
        QCOMPARE(Upload::targetPath(MediaCategory::Picture, "x.png"),
                 QByteArray("/a/mobile/picture/x.png"));
    }

    // The upload's phone name, and how the file shows once the phone lists it under that name.
    void uploadPhoneName_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QByteArray>("phone"); // empty: refused
        QTest::newRow("plain") << "ring.mp3" << QByteArray("ring.mp3");
        QTest::newRow("cyrillic") << "тон.mp3" << QByteArray("\xF2\xEE\xED.mp3");
        QTest::newRow("a tilde") << "~ring.mp3" << QByteArray("~ring.mp3");
        // A plain tilde stays as it is. A name already shaped like an escape gets its tilde
        // written as ~007E;, so it reads back exactly as typed.
        QTest::newRow("escape lookalike") << "~0041;.mp3" << QByteArray("~007E;0041;.mp3");
        QTest::newRow("not in 1251") << "日.mp3" << QByteArray();
    }
    void uploadPhoneName()
    {
        QFETCH(QString, local);
        QFETCH(QByteArray, phone);
        const std::optional<QByteArray> name = Upload::phoneName(local);
        QCOMPARE(name.value_or(QByteArray()), phone);
        if (phone.isEmpty())
            return;
        // The phone name, once listed, must display as the original local name.
        CategoryModel listed;
        listed.append({phone, 1, 0});
        QCOMPARE(listed.data(listed.index(0, 0), Qt::DisplayRole).toString(), local);
    }

    // Messages here carry no final dot; the window tests see them with one.
    void localFileErrors()
    {
        QTemporaryDir dir;
        QCOMPARE(runErrorOf([&] { LocalFile::readWhole(dir.filePath("missing.mp3")); }),
                 "File not found");
        QCOMPARE(runErrorOf([&] { LocalFile::readWhole(dir.filePath("nodir/x.mp3")); }),
                 "Invalid filename");
        QCOMPARE(runErrorOf([&] { LocalFile::readWhole(dir.path()); }), "File access denied");
        QVERIFY(writeFile(dir.filePath("plain"), ""));
        QCOMPARE(runErrorOf([&] { LocalFile::readWhole(dir.filePath("plain/x")); }),
                 "Invalid filename");
        // A 300-character name is longer than a single name may be, so it counts as an invalid
        // filename.
        QCOMPARE(runErrorOf([&] { LocalFile::readWhole(dir.filePath(QString(300, 'n'))); }),
                 "Invalid filename");
    }

    void fileShorterThanItsEntry()
    {
        // Kernel attribute files claim a page but hold a few bytes: the read comes up short.
        const QString shrinking = "/sys/devices/system/cpu/online";
        // The row runs only if the entry claims more than 16 bytes; otherwise it is skipped.
        if (LocalFile::entrySize(shrinking) <= 16)
            QSKIP("no attribute file claiming more than it holds");
        QCOMPARE(runErrorOf([&] { LocalFile::readWhole(shrinking); }), "Read beyond end of file");
    }

    void tooManyOpenFiles()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("f"), "x"));
        rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur = 3; // stdin, stdout, stderr: no room for one more
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
        const QString message = runErrorOf([&] { LocalFile::readWhole(dir.filePath("f")); });
        // The limit is restored before the compare, because a failing QCOMPARE returns from the
        // slot.
        setrlimit(RLIMIT_NOFILE, &saved);
        QCOMPARE(message, "Too many open files");
    }

    void otherCodesKeepTheirNumber()
    {
        // Codes without their own text keep their number. EACCES and EROFS share the access
        // message.
        QCOMPARE(LocalFile::errorMessage(EIO), QString("I/O error %1").arg(EIO));
        QCOMPARE(LocalFile::errorMessage(EACCES), QString("File access denied"));
        QCOMPARE(LocalFile::errorMessage(EROFS), QString("File access denied"));
    }

    void readWholeLeavesAZeroAfterTheBytes()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("f"), "abc"));
        const QByteArray data = LocalFile::readWhole(dir.filePath("f"));
        QCOMPARE(data, QByteArray("abc"));
        // The byte just past the data must be zero.
        QCOMPARE(data.constData()[3], '\0');
        QCOMPARE(LocalFile::entrySize(dir.filePath("f")), qint64(3));
        // entrySize is -1 when the entry does not exist.
        QCOMPARE(LocalFile::entrySize(dir.filePath("none")), qint64(-1));
        QVERIFY(LocalFile::entrySize(dir.path()) >= 0); // a folder entry counts too
    }

    // Only real changes count. Clearing an empty model and removing index 5 leave both the
    // generation and the signal untouched. The two appends and the one removal give 3 changed
    // signals.
    void modelChangesBumpTheGeneration()
    {
        CategoryModel model;
        QSignalSpy changed(&model, &CategoryModel::changed);
        model.clear(); // nothing to remove: no change
        QCOMPARE(changed.count(), 0);
        model.append({"a", 1, 0});
        model.append({"b", 2, 0});
        const auto before = model.generation();
        model.removeAt(5);
        QCOMPARE(model.generation(), before);
        model.removeAt(0);
        QVERIFY(model.generation() != before);
        QCOMPARE(model.data(model.index(0)).toString(), QString("b"));
        QCOMPARE(model.indexOfName("b"), 0);
        QCOMPARE(changed.count(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_MediaLogic)
#include "tst_MediaLogic.moc"
