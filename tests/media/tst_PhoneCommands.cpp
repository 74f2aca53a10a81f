/*
 * Tests the commands that change the phone, namely upload, tone database refresh and delete,
 * against the fake library. init seeds two Audio files. Each row sets one fault on FakePhone, runs
 * a command, and checks its Outcome. It then checks which changing calls reached the phone and,
 * for uploads, what the model shows. Commands::upload returns a result that showUpload then
 * applies to a CategoryModel, so the model is checked only after both have run.
 */
#include "media/CategoryModel.h"
#include "media/Commands.h"
#include "tests/support/FakePhone.h"
#include "tests/support/LocalFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Commands::Outcome;

// The commands that change the phone, driven without a window through the fake library.
class tst_PhoneCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Creates a local file of the given size inside the test's temporary folder.
    QString makeFile(const QString &name, int size)
    {
        return makeLocalFile(QDir(m_dir.path()), name, size);
    }

private slots:
    void init()
    {
        FakePhone::reset();
        FakePhone::addFile("/a/mobile/audio/one.mp3", 1);
        FakePhone::addFile("/a/mobile/audio/two.mp3", 2);
    }

    // Every way an upload can end, and what the list then shows under the uploaded name.
    void uploadOutcomes_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("listedSize"); // -1: the phone lists no such file
        QTest::addColumn<bool>("touched");   // whether the phone was asked to change at all
        QTest::newRow("uploaded") << "" << int(Outcome::Done) << 1000 << true;
        QTest::newRow("create refused") << "create" << int(Outcome::Failed) << -1 << true;
        QTest::newRow("write refused") << "write" << int(Outcome::Failed) << 500 << true;
        QTest::newRow("close refused") << "close" << int(Outcome::Failed) << -1 << true;
        QTest::newRow("0 answered, nothing stored")
            << "nothing stored" << int(Outcome::Failed) << -1 << true;
        QTest::newRow("0 answered, other size stored")
            << "size" << int(Outcome::Failed) << 999 << true;
        QTest::newRow("no space") << "space" << int(Outcome::NoSpace) << 2 << false;
        QTest::newRow("unplugged before the transfer")
            << "unplugged" << int(Outcome::NotConnected) << 2 << false;
    }
    void uploadOutcomes()
    {
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        QFETCH(int, listedSize);
        QFETCH(bool, touched);
        FakePhone::State &phone = FakePhone::state();
        // The space row lowers free space to 50 kb. That must give NoSpace without asking the
        // phone to change anything.
        double freeKb = 100;
        if (fault == "create") {
            phone.createAnswer = -1;
        } else if (fault == "write") {
            phone.writeAnswer = -1;
            phone.storedSizeChange = -500; // half the file was kept before the refusal
        } else if (fault == "close") {
            phone.closeAnswer = -1;
        } else if (fault == "nothing stored") {
            // Close answers 0 but nothing is kept. Success must therefore follow what the phone
            // lists, not the answers.
            phone.storeOnClose = false;
        } else if (fault == "size") {
            // A stored size off by one (999 of 1000) also counts as failed.
            phone.storedSizeChange = -1;
        } else if (fault == "space") {
            freeKb = 50;
        } else if (fault == "unplugged") {
            phone.status = 0;
        }
        // The upload targets two.mp3. When the phone lists it, the second entry shows the listed
        // size; when it does not, only one.mp3 is left.
        CategoryModel audio;
        audio.append({"one.mp3", 1, 0});
        audio.append({"two.mp3", 2, 0});

        const Commands::UploadResult result =
            Commands::upload(MediaCategory::Audio, makeFile("two.mp3", 1000), freeKb);
        Commands::showUpload(result, audio);

        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.phoneName, QByteArray("two.mp3"));
        QCOMPARE(FakePhone::phoneChanges().isEmpty(), !touched);
        // A refused create leaves nothing open to write to or close.
        if (touched)
            QCOMPARE(FakePhone::callsNamed("File_Close").size(), fault == "create" ? 0 : 1);
        if (listedSize < 0) {
            QCOMPARE(audio.count(), 1);
            QCOMPARE(audio.at(0).name, QByteArray("one.mp3"));
        } else {
            QCOMPARE(audio.count(), 2);
            QCOMPARE(audio.at(1).size, std::uint32_t(listedSize));
        }
    }

    void toneDatabaseRefresh_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("refused");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("outcome");
        // Both database files are deleted in this order and then the phone restarts. The first
        // refusal stops the sequence there.
        const QString my = "File_Delete(/a/mobile/audio/MyToneDB.db)";
        const QString temp = "File_Delete(/a/mobile/audio/TempToneDB.db)";
        QTest::newRow("both deleted, restart")
            << 1 << QByteArray("/a/") << QByteArray() << QStringList({my, temp, "P2K_Restart()"})
            << int(Outcome::Done);
        QTest::newRow("first refused") << 1 << QByteArray("/a/") << QByteArray("MyToneDB")
                                       << QStringList({my}) << int(Outcome::Failed);
        QTest::newRow("second refused") << 1 << QByteArray("/a/") << QByteArray("TempToneDB")
                                        << QStringList({my, temp}) << int(Outcome::Failed);
        // With an empty prefix, the paths start at mobile/ and have no volume.
        QTest::newRow("no prefix before the first summary")
            << 1 << QByteArray() << QByteArray()
            << QStringList({"File_Delete(mobile/audio/MyToneDB.db)",
                            "File_Delete(mobile/audio/TempToneDB.db)", "P2K_Restart()"})
            << int(Outcome::Done);
        QTest::newRow("disconnected") << 0 << QByteArray("/a/") << QByteArray() << QStringList()
                                      << int(Outcome::NotConnected);
    }
    void toneDatabaseRefresh()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, refused);
        QFETCH(QStringList, calls);
        QFETCH(int, outcome);
        FakePhone::state().status = status;
        // A delete answers 1 only for a path containing the row's refused name; every other delete
        // answers 0.
        FakePhone::state().deleteAnswer = [refused](const char *path) {
            return !refused.isEmpty() && QByteArray(path).contains(refused) ? 1 : 0;
        };
        QCOMPARE(int(Commands::refreshToneDatabase(prefix)), outcome);
        QCOMPARE(FakePhone::phoneChanges(), calls);
        QVERIFY(FakePhone::state().calls == calls); // no summary read, nothing else
    }

    void deleteSaysWhatTheLibraryAnswered_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("outcome");
        // Only an answer of 0 counts as deleted. Any other answer, positive or negative, is
        // Failed.
        QTest::newRow("deleted") << 0 << int(Outcome::Done);
        QTest::newRow("refused") << 1 << int(Outcome::Failed);
        QTest::newRow("refused, negative") << -1 << int(Outcome::Failed);
    }
    void deleteSaysWhatTheLibraryAnswered()
    {
        QFETCH(int, answer);
        QFETCH(int, outcome);
        FakePhone::state().deleteAnswer = [answer](const char *) { return answer; };
        QCOMPARE(int(Commands::deleteFile("/a/mobile/audio/one.mp3")), outcome);
        QCOMPARE(FakePhone::phoneChanges(), QStringList({"File_Delete(/a/mobile/audio/one.mp3)"}));
    }
};

QTEST_GUILESS_MAIN(tst_PhoneCommands)

#include "tst_PhoneCommands.moc"
