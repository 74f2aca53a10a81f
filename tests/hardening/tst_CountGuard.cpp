/*
 * Checks that File_Count answers no array can hold are refused without the process growing.
 * readWithCount makes the fake report a chosen count and clicks ReadPhLab. Each row resets the
 * kernel's peak resident size, reads VmRSS, clicks, then reads VmHWM, so the difference is the
 * most the click reached. A count of 0 must list nothing and show Audio. A count of -1 or an
 * oversized count must raise one critical box, skip File_List and the summary read, and leave the
 * Video view and the model caption as they were.
 */
#include "media/CategoryModel.h"
#include "tests/support/FakePhone.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/XPLabel.h"

#include <QFile>
#include <QTest>
#include <memory>

namespace
{

// A few megabytes: room for an error box and three lists, nowhere near an array for the count.
constexpr qint64 kGrowthBound = 4 << 20;

// A memory figure of this process from /proc/self/status, in bytes; -1 when it is missing.
qint64 memoryField(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts a new peak, so VmHWM afterwards is what the command alone reached.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs resets VmHWM to the current resident size. The write must report
    // exactly one byte.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

class tst_CountGuard : public QObject, public WindowFixture
{
    Q_OBJECT

    void makeWindowWithAListing()
    {
        // One file in each category, so every list holds an entry that the guarded read must
        // clear.
        seedPhone({{"/a/mobile/audio/ring.mp3", 100},
                   {"/a/mobile/picture/one.gif", 10},
                   {"/a/mobile/video/clip.3gp", 20}});
        QVERIFY(showWindow());
        // Reads the phone and then shows Video, so a refused read can be seen leaving Video shown.
        w->ReadPhLabClick();
        w->VidLabClick();
        QCOMPARE(w->entries(MediaCategory::Video)->count(), 1);
        // Clears the recorded calls so later checks see only what the guarded read sends.
        FakePhone::state().calls.clear();
    }

    void readWithCount(int count)
    {
        auto &phone = FakePhone::state();
        phone.useCountOverride = true;
        phone.countOverride = count;
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
    }

private slots:
    // If the peak cannot be reset, every measurement is meaningless, so the whole test fails here.
    // The -1 read then shows one box before any row is measured.
    void initTestCase()
    {
        QVERIFY2(resetPeak(), "the kernel cannot reset the peak resident size");
        // Qt sets up styles and fonts for the first box it shows; do that before measuring.
        makeWindowWithAListing();
        ModalDriver driver;
        readWithCount(-1);
        QCOMPARE(driver.boxes.size(), 1);
    }

    void init() { makeWindowWithAListing(); }
    void cleanup() { w.reset(); }

    void countsAreGuardedWithoutGrowing_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("box"); // empty: no box, the listing goes on
        QTest::newRow("-1") << -1 << "Range check error.";
        QTest::newRow("0") << 0 << "";
        // 2097152 + 1 is the smallest oversized count tried; 2147483647 is the largest int.
        QTest::newRow("2097152 + 1") << 2097152 + 1 << "Out of memory.";
        QTest::newRow("2147483647") << 2147483647 << "Out of memory.";
    }
    void countsAreGuardedWithoutGrowing()
    {
        QFETCH(int, count);
        QFETCH(QString, box);
        // Seven bytes with zeros between the letters. The 0-count row expects the caption to read
        // ZZZZ, and the refused rows expect the old caption.
        FakePhone::state().model = QByteArray("Z\0Z\0Z\0Z", 7);
        const QString modelBefore = w->PhoneLab->Caption();
        ModalDriver driver;

        // The peak is reset right before the read, so VmHWM covers only the read.
        QVERIFY(resetPeak());
        const qint64 before = memoryField("VmRSS");
        readWithCount(count);
        const qint64 peak = memoryField("VmHWM");
        QVERIFY(before > 0 && peak > 0);
        QVERIFY2(peak - before <= kGrowthBound,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg((peak - before) / 1024)));

        // Every list ends empty, whether the read was refused or found nothing.
        for (auto c : {MediaCategory::Audio, MediaCategory::Picture, MediaCategory::Video})
            QCOMPARE(w->entries(c)->count(), 0);
        if (box.isEmpty()) {
            QVERIFY(driver.boxes.isEmpty());
            QCOMPARE(FakePhone::callsNamed(QStringLiteral("File_List")),
                     QStringList({QStringLiteral("File_List(0)")}));
            QCOMPARE(w->shownCategory(), std::optional<MediaCategory>(MediaCategory::Audio));
            QVERIFY(!w->ListBox1->isHidden());
            // A successful listing is followed by exactly one summary read.
            QCOMPARE(FakePhone::summaryReads(), 1);
            QCOMPARE(w->PhoneLab->Caption(), QStringLiteral("Phone Model: ZZZZ"));
            QCOMPARE(w->ColFile->Caption(), QStringLiteral("Count: 0"));
        } else {
            QCOMPARE(driver.boxes.size(), 1);
            QCOMPARE(driver.boxes[0].text, box);
            QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
            QVERIFY(FakePhone::callsNamed(QStringLiteral("File_List")).isEmpty());
            QCOMPARE(w->shownCategory(), std::optional<MediaCategory>(MediaCategory::Video));
            QCOMPARE(FakePhone::summaryReads(), 0);
            QCOMPARE(w->PhoneLab->Caption(), modelBefore);
        }
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_CountGuard)

#include "tst_CountGuard.moc"
