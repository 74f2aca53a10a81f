// The image's file primitives, where a test can pick the names a random source would.
#include "p2kapi/common/ConfinedFs.h"
#include "tests/support/TestImage.h"

#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace p2k;

// Exercises ConfinedFs::createUnique, which picks a free name in a folder, and
// ConfinedFs::openRegular, which opens only a plain file. Both work relative to an open directory
// descriptor.
class tst_ConfinedFs : public QObject
{
    Q_OBJECT

private slots:
    void uniqueNameRetriesOnAClash_data();
    void uniqueNameRetriesOnAClash();
    void onlyRegularFilesOpen_data();
    void onlyRegularFilesOpen();
};

// Each entry in "taken" is a name that already exists before the call. A "link:" prefix plants a
// symlink to the sentinel, "dir:" makes a folder, and a bare value makes a regular file. "made"
// holds the sixteen digits the created name should carry; an empty value means no file may be made
// at all.
void tst_ConfinedFs::uniqueNameRetriesOnAClash_data()
{
    QTest::addColumn<QByteArrayList>("taken");
    QTest::addColumn<QByteArray>("made");

    const QByteArray a(16, 'a'), b(16, 'b');
    QTest::newRow("free at once") << QByteArrayList{} << a;
    QTest::newRow("a leftover file") << QByteArrayList{a} << b;
    QTest::newRow("a planted link") << QByteArrayList{"link:" + a} << b;
    QTest::newRow("a folder") << QByteArrayList{"dir:" + a} << b;
    QTest::newRow("every name taken") << QByteArrayList{a, b} << QByteArray();
}

void tst_ConfinedFs::uniqueNameRetriesOnAClash()
{
    QFETCH(QByteArrayList, taken);
    QFETCH(QByteArray, made);

    TestImage img;
    QVERIFY(img.isValid());
    const fs::path dir = img.root() / "a";
    const auto name = [](const QByteArray &digits) {
        return ".incoming-" + digits.toStdString() + ".part";
    };
    // Every planted entry uses the same ".incoming-<digits>.part" form that createUnique builds,
    // so each one is a real clash.
    for (const QByteArray &t : taken) {
        if (t.startsWith("link:"))
            fs::create_symlink(img.sentinel(), dir / name(t.mid(5)));
        else if (t.startsWith("dir:"))
            fs::create_directory(dir / name(t.mid(4)));
        else
            QVERIFY(img.addFile("/a/" + QByteArray::fromStdString(name(t)), "old upload"));
    }
    // Taken after planting, so the later comparison proves createUnique left every clashing entry
    // as it found it.
    const auto before = TestImage::snapshot(img.root());

    // The source repeats itself once it runs out, as a broken random source might.
    int calls = 0;
    // The first call yields sixteen 'a's and every later call sixteen 'b's. If the 'a' name
    // clashes, the next try lands on 'b'. With both taken, each further try hits 'b' again, and
    // the test expects createUnique to return with no descriptor.
    const auto digits = [&] { return std::string(16, calls++ == 0 ? 'a' : 'b'); };
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    std::string created;
    const UniqueFd fd =
        ConfinedFs::createUnique(folder.get(), ".incoming-", ".part", 0644, &created, digits);

    QCOMPARE(fd.valid(), !made.isEmpty());
    if (fd.valid()) {
        QCOMPARE(QByteArray::fromStdString(created), QByteArray::fromStdString(name(made)));
        // symlink_status judges the entry itself, so a link that happens to point at a regular
        // file would not pass.
        QVERIFY(fs::is_regular_file(fs::symlink_status(dir / created)));
        // Removed before the snapshot check, since the made file was not there at the start.
        fs::remove(dir / created);
    }
    QCOMPARE(TestImage::snapshot(img.root()), before);
    // The sentinel keeping its bytes shows nothing was written through the planted link.
    QCOMPARE(TestImage::readLocal(img.sentinel()), TestImage::sentinelBytes());
}

// The entry named "x" is made as the row's kind, or not at all for "none". A link counts as
// NotRegular even though its target, the sentinel, is a plain file.
void tst_ConfinedFs::onlyRegularFilesOpen_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("opened");

    QTest::newRow("plain file") << QByteArray("file") << int(ConfinedFs::Opened::Regular);
    QTest::newRow("missing") << QByteArray("none") << int(ConfinedFs::Opened::Missing);
    QTest::newRow("pipe") << QByteArray("fifo") << int(ConfinedFs::Opened::NotRegular);
    QTest::newRow("folder") << QByteArray("dir") << int(ConfinedFs::Opened::NotRegular);
    QTest::newRow("link to a file") << QByteArray("link") << int(ConfinedFs::Opened::NotRegular);
}

void tst_ConfinedFs::onlyRegularFilesOpen()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, opened);

    TestImage img;
    QVERIFY(img.isValid());
    const fs::path target = img.root() / "x";
    if (kind == "file")
        QVERIFY(img.addFile("/x", "plain"));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(target.c_str(), 0644), 0);
    else if (kind == "dir")
        fs::create_directory(target);
    else if (kind == "link")
        fs::create_symlink(img.sentinel(), target);

    // A pipe opened plainly would block here for ever.
    const UniqueFd root(::open(img.root().c_str(), O_RDONLY | O_DIRECTORY));
    struct stat st = {};
    // Preset to Failed, so a call that never sets it fails every row's comparison.
    ConfinedFs::Opened how = ConfinedFs::Opened::Failed;
    const UniqueFd fd = ConfinedFs::openRegular(root.get(), "x", O_RDONLY, &st, &how);
    QCOMPARE(int(how), opened);
    // Only a Regular result may come with an open descriptor; every other status must leave it
    // invalid.
    QCOMPARE(fd.valid(), how == ConfinedFs::Opened::Regular);
}

QTEST_GUILESS_MAIN(tst_ConfinedFs)
#include "tst_ConfinedFs.moc"
