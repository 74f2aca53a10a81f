// An upload through a library that takes the file in pieces: the calls it gets, and what the
// phone holds after each way an upload can stop.
#include "media/Commands.h"
#include "media/LocalFile.h"
#include "media/Messages.h"
#include "media/RunError.h"
#include "media/TransferText.h"
#include "media/Upload.h"
#include "phone/TransferCalls.h"
#include "tests/support/FakePhone.h"
#include "tests/support/LocalFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>

using Commands::Outcome;

namespace
{
// One MiB, 1048576 bytes; the expected writes below show pieces of 4 * kMiB = 4194304 bytes, and
// in each the second number is one less than the first, -1 for the empty file.
constexpr int kMiB = 1 << 20;
// init puts a 2-byte file at this path before each test, and every upload of "two.mp3" targets it,
// so listedSizeOfOld can tell whether the old file survived.
const QByteArray kOld = "/a/mobile/audio/two.mp3";
} // namespace

// Drives the upload command against FakePhone and checks the calls it makes, the bytes that
// arrive, the progress counters and the progress texts; m_dir holds the local files for as long as
// the test object lives.
class tst_Streaming : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString makeFile(const QString &name, int size)
    {
        return makeLocalFile(QDir(m_dir.path()), name, size);
    }

    // Every test uploads as audio through the calls bound in initTestCase; control is where a test
    // cancels and where done and total are read back.
    Commands::UploadResult upload(const QString &path, Upload::Control &control)
    {
        return Commands::upload(MediaCategory::Audio, path, 1 << 30, TransferCalls::way(), control);
    }

    // Finds the fake's record whose path field equals kOld and rebuilds its size from three
    // little-endian bytes, so bytes 2,0,0 give 2; it returns all ones when no record matches.
    static unsigned listedSizeOfOld()
    {
        for (const FakePhone::Record &r : FakePhone::state().records)
            if (QByteArray(reinterpret_cast<const char *>(r.bytes + Wire::kPathOffset)) == kOld)
                return unsigned(r.bytes[Wire::kSizeOffset]) |
                       unsigned(r.bytes[Wire::kSizeOffset + 1]) << 8 |
                       unsigned(r.bytes[Wire::kSizeOffset + 2]) << 16;
        return ~0u;
    }

private slots:
    // RTLD_DEFAULT makes the lookup search the symbols already loaded in this process, which
    // includes the fake's functions; the check stops the whole run if its optional calls were not
    // found.
    void initTestCase()
    {
        // This executable shows the fake's optional calls; look them up as the program does.
        TransferCalls::bind(RTLD_DEFAULT);
        QVERIFY(TransferCalls::bound().abilities);
    }
    // Each test starts from a fresh fake holding only the 2-byte old file.
    void init()
    {
        FakePhone::reset();
        FakePhone::addFile(kOld, 2);
    }

    // The size first, no delete, one write per piece each with the zero after it, one close.
    void piecesAndTheirCalls_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("writes");
        QTest::newRow("empty") << 0 << QStringList{"File_Write(0,-1)"};
        QTest::newRow("one byte") << 1 << QStringList{"File_Write(1,0)"};
        // Exactly one piece gives a single write, with no empty write after it.
        QTest::newRow("one whole piece") << 4 * kMiB << QStringList{"File_Write(4194304,4194303)"};
        // 9 MiB + 3 = 4 MiB + 4 MiB + 1048579 bytes, so the third write carries the remainder.
        QTest::newRow("two pieces and a bit")
            << 9 * kMiB + 3
            << QStringList{"File_Write(4194304,4194303)", "File_Write(4194304,4194303)",
                           "File_Write(1048579,1048578)"};
    }
    void piecesAndTheirCalls()
    {
        QFETCH(int, size);
        QFETCH(QStringList, writes);
        const QString path = makeFile("two.mp3", size);
        Upload::Control control;
        const Commands::UploadResult result = upload(path, control);
        QCOMPARE(int(result.outcome), int(Outcome::Done));
        // The create uses the phone's existing path, so the upload replaces the old file rather
        // than adding another.
        QStringList expected{QStringLiteral("File_SetSize(%1)").arg(size),
                             "File_Create(" + QString(kOld) + ",0)"};
        expected << writes << "File_Close()";
        // Dropping the first expected entry skips File_SetSize, which phoneChanges does not
        // report; the size call is checked on its own on the next line.
        QCOMPARE(FakePhone::phoneChanges().join('|'),
                 QStringList(expected.mid(1)).join('|')); // phoneChanges leaves out the size
        QCOMPARE(FakePhone::callsNamed("File_SetSize"), expected.mid(0, 1));
        QVERIFY(FakePhone::callsNamed("File_Delete").isEmpty());
        QVERIFY(FakePhone::state().lastWriteHadZeroAfter);
        QFile local(path);
        QVERIFY(local.open(QIODevice::ReadOnly));
        // The phone must hold the local file byte for byte, which also shows the pieces were
        // joined in order.
        QVERIFY(FakePhone::state().written == local.readAll());
        QCOMPARE(result.listedSize, std::optional<std::uint32_t>(std::uint32_t(size)));
        // When the upload is done, both counters equal the file size, including 0 for the empty
        // file.
        QCOMPARE(control.done.load(), (long long)size);
        QCOMPARE(control.total.load(), (long long)size);
    }

    // A library that appends but would not keep the old file: the old one is deleted first.
    void withoutKeepOldTheOldFileGoesFirst()
    {
        // Only the append ability is offered, without the one that keeps the old file, so the old
        // file must be deleted before anything is written.
        FakePhone::state().abilities = P2K_ABLE_APPEND;
        Upload::Control control;
        QCOMPARE(int(upload(makeFile("two.mp3", 10), control).outcome), int(Outcome::Done));
        QVERIFY(FakePhone::phoneChanges().first().startsWith("File_Delete("));
    }

    // Every way an upload stops short: the library is told to drop it before the file is
    // closed, and the phone keeps the old file as it was.
    void stoppedUploadsKeepTheOldFile_data()
    {
        QTest::addColumn<QString>("how");
        // An outcome of -1 marks the rows where the upload throws RunError, so there is no result
        // to check.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("error");
        QTest::newRow("cancelled") << "cancel" << int(Outcome::Cancelled) << QString();
        QTest::newRow("a piece refused (unplugged)")
            << "refuse" << int(Outcome::Failed) << QString();
        // The local file drops from 9 MiB to 5 MiB after the upload has started reading it.
        QTest::newRow("the file shrinks while read")
            << "shrink" << -1 << QStringLiteral("Read beyond end of file");
        QTest::newRow("the file grows while read")
            << "grow" << -1 << QString::fromUtf8(Messages::kFileGrew);
    }
    void stoppedUploadsKeepTheOldFile()
    {
        QFETCH(QString, how);
        QFETCH(int, outcome);
        QFETCH(QString, error);
        const QString path = makeFile("two.mp3", 9 * kMiB);
        Upload::Control control;
        // The hook sees every call the fake gets, but it acts only on a File_Write made while
        // writtenBytes is still zero, so the disturbance happens once, after the file has been
        // created on the phone.
        FakePhone::state().onCall = [&](const QString &call) {
            if (!call.startsWith("File_Write(") || FakePhone::state().writtenBytes > 0)
                return;
            QFile local(path);
            if (how == "cancel") {
                // Both the command's own flag and the library's cancel are set, so either side can
                // notice and stop.
                control.cancelled = true;
                TransferCalls::cancel();
            } else if (how == "refuse") {
                // A negative answer to the write makes the fake refuse the piece, as when the
                // phone is unplugged.
                FakePhone::state().writeAnswer = -1;
            } else if (how == "shrink") {
                QVERIFY(local.resize(5 * kMiB));
            } else if (local.open(QIODevice::Append)) {
                local.write("more");
            }
        };
        QString thrown;
        // It stays default-built when upload throws, which is why the outcome check is skipped for
        // those rows.
        Commands::UploadResult result;
        try {
            result = upload(path, control);
        } catch (const RunError &e) {
            thrown = e.message();
        }
        // thrown stays empty when nothing was thrown, so it matches the empty error of the cancel
        // and refuse rows.
        QCOMPARE(thrown, error);
        if (outcome >= 0)
            QCOMPARE(int(result.outcome), outcome);
        const QStringList changes = FakePhone::phoneChanges();
        QCOMPARE(changes.last(), QString("File_Close()"));
        const QStringList calls = FakePhone::state().calls;
        QVERIFY(calls.lastIndexOf("P2K_Cancel()") >= 0);
        // The library must be told to drop the upload before the file is closed; otherwise the
        // close would keep what was written.
        QVERIFY(calls.lastIndexOf("P2K_Cancel()") < calls.lastIndexOf("File_Close()"));
        // The old listing still says 2 bytes, so the stopped upload left the old file as it was.
        QCOMPARE(listedSizeOfOld(), 2u);
    }

    // What the bar says, and the speed it works out.
    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        using TransferText::Place;
        // A speed of -1 means unknown, so the text shows neither a speed nor a time left.
        QTest::newRow("starting") << TransferText::uploading("a.mp4", 0, 100, -1, Place{})
                                  << "a.mp4: 0%";
        QTest::newRow("under way")
            << TransferText::uploading("a.mp4", 50 * kMiB, 100 * kMiB, 5 * kMiB, Place{})
            << "a.mp4: 50%, 5.0 MB/s, 0:10 left";
        QTest::newRow("2 of 5") << TransferText::uploading("b.mp3", 1, 4, -1, Place{2, 5})
                                << "2 of 5: b.mp3: 25%";
        QTest::newRow("busy") << TransferText::busy("c.gif", Place{}) << "Uploading c.gif…";
        // The name is not run through arg substitution, so %1 and %2 in it stay as they are.
        QTest::newRow("a name with per cents")
            << TransferText::busy("%1 %2.mp3", Place{3, 3}) << "3 of 3: Uploading %1 %2.mp3…";
        QTest::newRow("walk, known")
            << TransferText::readingPhone(1200, 2000)
            << QStringLiteral("Reading the phone: %1 of %2 files")
                   .arg(QLocale().toString(1200), QLocale().toString(2000));
        QTest::newRow("walk, unknown")
            << TransferText::readingPhone(7, -1) << "Reading the phone: 7 files";
        // 3723.4 s is 1 h, 2 min and 3 s; the fraction is dropped.
        QTest::newRow("hours") << TransferText::timeLeft(3723.4) << "1:02:03";
        QTest::newRow("a box") << TransferText::notUploaded({{"a", "why"}, {"b", "else"}})
                               << "These files were not uploaded:\na: why\nb: else";
    }
    void texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // Samples are (milliseconds, total bytes); the rate stays -1 until the samples span long
    // enough, and once old samples are dropped it reflects only the recent ones.
    void rate()
    {
        TransferRate rate;
        QCOMPARE(rate.bytesPerSecond(), -1.0);
        rate.add(0, 0);
        rate.add(100, 1000);
        QCOMPARE(rate.bytesPerSecond(), -1.0); // too short to tell
        // 10000 bytes over 1000 ms gives 10000 bytes per second.
        rate.add(1000, 10000);
        QCOMPARE(rate.bytesPerSecond(), 10000.0);
        // The old samples fall out: the rate follows a slower phone.
        for (qint64 ms = 1500; ms <= 6000; ms += 500)
            rate.add(ms, 10000 + (ms - 1000));
        QCOMPARE(rate.bytesPerSecond(), 1000.0);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_Streaming)

#include "tst_Streaming.moc"
