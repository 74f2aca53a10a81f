/*
 * Checks the code that turns the phone library's raw bytes into text the program shows: fixed-size
 * listing records read little-endian, Windows-1251 names in both directions, and the summary
 * captions built from the identity elements, free memory and volume. Every slot starts from
 * freshly reset FakePhone state through init(), so the scripted answers and the recorded call list
 * belong to that test alone. The summary tests drive PhoneSummaryReader::read against FakePhone
 * and compare both the captions it fills and the exact library calls it made, in order.
 */
#include "phone/ListingEntry.h"
#include "phone/PhoneSummary.h"
#include "phone/PhoneText.h"
#include "tests/support/FakePhone.h"

#include <QTest>
#include <cstring>

class tst_PhoneLink : public QObject
{
    Q_OBJECT

private slots:
    void init() { FakePhone::reset(); }

    // The first four bytes are 0x78, 0x56, 0x34, 0x12, so reading them least significant first
    // gives 0x12345678 on any host; the path field starts at offset 8.
    void listingEntryReadsLittleEndianWhateverTheHost()
    {
        unsigned char record[ListingEntry::kSize] = {};
        const unsigned char numbers[8] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(record, numbers, sizeof numbers);
        std::memcpy(record + 8, "/a/x", 4);
        const ListingEntry entry(record);
        QCOMPARE(entry.size(), 0x12345678u);
        QCOMPARE(entry.secondValue(), 0xFFFFFFFFu);
        QCOMPARE(entry.path(), QByteArray("/a/x"));
    }

    void listingEntryPathWithoutNulStopsAtItsField()
    {
        // Two records back to back: the first path fills its field, the next record's bytes
        // must not leak into it.
        unsigned char records[2 * ListingEntry::kSize];
        // No byte of the first record is zero, so its path can only end at the field's last byte,
        // 504 bytes after offset 8.
        std::memset(records, 'p', sizeof records);
        std::memset(records + ListingEntry::kSize, 'X', 8);
        const ListingEntry entry(records);
        QCOMPARE(entry.pathLength(), std::size_t(504));
        QCOMPARE(entry.path(), QByteArray(504, 'p'));

        // A NUL in the field's last byte (offset 8 + 503) shortens the path to 503; a NUL at
        // offset 8, the field's first byte, leaves it empty.
        records[8 + 503] = 0;
        QCOMPARE(ListingEntry(records).pathLength(), std::size_t(503));
        records[8] = 0;
        QVERIFY(ListingEntry(records).path().isEmpty());
    }

    void phoneTextIsWindows1251()
    {
        // "Привет" in 1251, the euro sign at 0x88, and the one undefined byte 0x98.
        const QByteArray bytes("\xCF\xF0\xE8\xE2\xE5\xF2 \x88\x98", 9);
        QCOMPARE(PhoneText::decode(bytes),
                 QString::fromUtf8("Привет €") + QChar(QChar::ReplacementCharacter));
        // Every byte but 0x98 must survive decode then encode unchanged; value_or("?") turns a
        // failed encode into a plain mismatch instead of an exception.
        for (int b = 0; b < 256; ++b) {
            if (b == 0x98)
                continue;
            const QByteArray one(1, char(b));
            QCOMPARE(PhoneText::encode(PhoneText::decode(one)).value_or("?"), one);
        }
    }

    void encodingRefusesWhatThePhoneCannotSpell()
    {
        QCOMPARE(PhoneText::encode(QString::fromUtf8("Мелодия.mp3")).value(),
                 QByteArray("\xCC\xE5\xEB\xEE\xE4\xE8\xFF.mp3"));
        // A character the code page lacks makes encode return an empty optional rather than a
        // lossy name.
        QVERIFY(!PhoneText::encode(QString::fromUtf8("日本.mp3")));
        QVERIFY(!PhoneText::encode(QString::fromUtf8("café.mp3"))); // é has no 1251 form
    }

    // Each row holds seven model bytes, but only the even offsets 0, 2, 4 and 6 carry characters,
    // and the caption stops at the first zero among them: in "A then zero" the C at offset 4 is
    // dropped.
    void modelCaption_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("caption");
        QTest::newRow("first zero") << QByteArray("\0A\0B\0C\0", 7) << QByteArray("Phone Model: ");
        QTest::newRow("ABC") << QByteArray("A\0B\0C\0\0", 7) << QByteArray("Phone Model: ABC");
        QTest::newRow("A then zero")
            << QByteArray("A\0\0\0C\0\0", 7) << QByteArray("Phone Model: A");
        QTest::newRow("four") << QByteArray("P\0"
                                            "M\0"
                                            "-\0"
                                            "1",
                                            7)
                              << QByteArray("Phone Model: PM-1");
        QTest::newRow("odd bytes ignored")
            << QByteArray("PxMy-z1", 7) << QByteArray("Phone Model: PM-1");
    }
    void modelCaption()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, caption);
        unsigned char m[PhoneSummaryReader::kModelBytes];
        std::memcpy(m, bytes.constData(), sizeof m);
        QCOMPARE(PhoneSummaryReader::modelCaption(m), caption);
    }

    // Unlike the model, zeros here are skipped and reading goes on: 'R', 0, '1', '.', 0, 0, '0'
    // gives R1.0, and sixteen zeros give the bare label.
    void zeroBytesAreSkippedNotEnding()
    {
        const unsigned char version[16] = {'R', 0, '1', '.', 0, 0, '0'};
        QCOMPARE(PhoneSummaryReader::nonZeroCaption("Version: ", version, 16),
                 QByteArray("Version: R1.0"));
        const unsigned char zeros[16] = {};
        QCOMPARE(PhoneSummaryReader::nonZeroCaption("Version: ", zeros, 16),
                 QByteArray("Version: "));
    }

    // Bytes become kilobytes by integer division by 1024, truncating toward zero: 1023 gives 0,
    // 1048575 gives 1023, -1 gives 0 and -2048 gives -2; the int extremes divide without overflow.
    void freeMemory_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QByteArray>("caption");
        QTest::newRow("1023") << 1023 << QByteArray("Free Memory:  0 kb");
        QTest::newRow("1048576") << 1048576 << QByteArray("Free Memory:  1024 kb");
        QTest::newRow("-1") << -1 << QByteArray("Free Memory:  0 kb");
        QTest::newRow("1048575") << 1048575 << QByteArray("Free Memory:  1023 kb");
        QTest::newRow("max") << 2147483647 << QByteArray("Free Memory:  2097151 kb");
        QTest::newRow("-2048") << -2048 << QByteArray("Free Memory:  -2 kb");
        QTest::newRow("min") << int(-2147483647 - 1) << QByteArray("Free Memory:  -2097152 kb");
    }
    void freeMemory()
    {
        QFETCH(int, bytes);
        QFETCH(QByteArray, caption);
        QCOMPARE(PhoneSummaryReader::memoryCaption(PhoneSummaryReader::freeKilobytes(bytes)),
                 caption);
    }

    // A full read makes three Seem_Read calls for model, firmware and flex, then File_Count and
    // File_VolInfo with a 9-byte buffer; 5121 free bytes truncate to 5 kb.
    void summaryReadCallsAndFills()
    {
        auto &phone = FakePhone::state();
        phone.model = QByteArray("P\0"
                                 "M\0"
                                 "2",
                                 5);
        phone.firmware = "R1.00.00_DEMO";
        phone.flex = QByteArray("R\0"
                                "3",
                                3);
        phone.volume = QByteArray("\x01/b", 3);
        phone.freeBytes = 5 * 1024 + 1;
        FakePhone::addFile("/a/one");
        FakePhone::addFile("/a/two");

        PhoneSummaryReader reader;
        PhoneSummary summary;
        QVERIFY(reader.read(summary));
        QCOMPARE(phone.calls,
                 QStringList({"Seem_Read(0x0117,1,1,7)", "Seem_Read(0x02d2,1,4,16)",
                              "Seem_Read(0x02d3,1,4,15)", "File_Count()", "File_VolInfo(9)"}));
        QCOMPARE(summary.model, QByteArray("Phone Model: PM2"));
        QCOMPARE(summary.version, QByteArray("Version: R1.00.00_DEMO"));
        QCOMPARE(summary.flex, QByteArray("Flex: R3"));
        QCOMPARE(summary.count, QByteArray("Count: 2"));
        QCOMPARE(summary.memory, QByteArray("Free Memory:  5 kb"));
        QCOMPARE(summary.freeKb, 5.0);
        QCOMPARE(summary.volumePrefix, QByteArray("/b/"));
    }

    // The reader's volume buffer lives across read() calls, so when the library writes nothing the
    // previous prefix is read again.
    void volumeBufferKeepsItsBytesBetweenReads()
    {
        auto &phone = FakePhone::state();
        PhoneSummaryReader reader;
        PhoneSummary summary;
        // Nothing written yet: three zero bytes still make a prefix.
        QVERIFY(reader.read(summary));
        QCOMPARE(summary.volumePrefix, QByteArray(3, '\0'));

        phone.volume = QByteArray("\0/c", 3);
        QVERIFY(reader.read(summary));
        QCOMPARE(summary.volumePrefix, QByteArray("/c/"));

        phone.volume.clear(); // the library writes nothing this time
        QVERIFY(reader.read(summary));
        QCOMPARE(summary.volumePrefix, QByteArray("/c/"));
    }

    // With status 0 read() returns false before any library call and leaves the summary's fields
    // as they were.
    void summaryReadWhileDisconnectedTouchesNothing()
    {
        FakePhone::state().status = 0;
        PhoneSummaryReader reader;
        PhoneSummary summary;
        summary.model = "untouched";
        QVERIFY(!reader.read(summary));
        QCOMPARE(summary.model, QByteArray("untouched"));
        QVERIFY(FakePhone::state().calls.isEmpty());
    }
};

// The moc include supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_PhoneLink)
#include "tst_PhoneLink.moc"
