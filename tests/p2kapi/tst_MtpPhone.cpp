// The MTP transport against a fake libmtp: what the program's calls answer, what reaches the
// phone, and how the transport copes with a busy, locked, full or vanishing phone.
#include "p2kapi/common/PhonePath.h"
#include "p2kapi/include/Wire.h"
#include "p2kapi/mtp/DeviceHolder.h"
#include "p2kapi/mtp/MtpPhone.h"
#include "p2kapi/mtp/MtpWalk.h"
#include "tests/p2kapi/FakeLibmtp.h"
#include "tests/p2kapi/FakeMtpPhone.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{

std::atomic<int> s_procedureCalls{0};
// What runs into a silent phone: connecting, a walk for an announcement, a delete, an upload,
// an upload that replaces a file, a read.
constexpr int kConnect = 0, kAnnounce = 1, kDelete = 2, kUpload = 3, kReplace = 4, kRead = 5;
// No call of the program waits on a silent phone much beyond the transport's 2 s silence limit
// here; far more is allowed for a busy machine, as a hang never ends at all.
constexpr int kCallBound = 10000;
// The transport's end waits for the phone's release a moment at most.
constexpr int kEndBound = 5000;
void procedure()
{
    ++s_procedureCalls;
}

using FakeMtp::makePhone;

// Path -> size, as File_List gives it.
std::map<QByteArray, quint32> listing(p2k::mtp::MtpPhone &phone)
{
    const int count = phone.fileCount();
    std::vector<unsigned char> records(std::size_t(std::max(count, 1)) * Wire::kRecordSize);
    const int n = phone.fileList(records.data(), count);
    std::map<QByteArray, quint32> files;
    for (int i = 0; i < n; ++i) {
        const unsigned char *r = records.data() + std::size_t(i) * Wire::kRecordSize;
        quint32 size = 0;
        std::memcpy(&size, r + Wire::kSizeOffset, 4);
        files[QByteArray(reinterpret_cast<const char *>(r + Wire::kPathOffset))] = size;
    }
    return files;
}

// A read's sink: every piece it was handed, from whichever thread, and how long it takes with
// each.
struct Sink {
    std::atomic<int> pieces{0};
    std::atomic<long long> bytes{0};
    std::chrono::milliseconds dwell{0};

    static int P2K_CALL take(void *self, const void *, int n)
    {
        auto *sink = static_cast<Sink *>(self);
        ++sink->pieces;
        sink->bytes += n;
        std::this_thread::sleep_for(sink->dwell);
        return 0;
    }
};

bool upload(p2k::mtp::MtpPhone &phone, const char *path, const QByteArray &bytes)
{
    if (phone.createFile(path, 0) != 0)
        return false;
    if (!bytes.isEmpty() && phone.writeFile(bytes.constData(), int(bytes.size()), 0) != 0)
        return false;
    return phone.closeFile() == 0;
}

// The objects in a folder under the library's staging names.
std::vector<std::uint32_t> stagedIn(std::uint32_t folder)
{
    std::vector<std::uint32_t> staged;
    for (const auto &[id, o] : FakeMtp::objects())
        if (o.parent == folder && p2k::PhonePath::isStagedName(o.name))
            staged.push_back(id);
    return staged;
}

QByteArray bytesOf(std::uint32_t id)
{
    const auto o = FakeMtp::object(id);
    return o ? QByteArray(reinterpret_cast<const char *>(o->content.data()),
                          qsizetype(o->content.size()))
             : QByteArray();
}

QByteArray seem(p2k::mtp::MtpPhone &phone, const Wire::IdentityElement &e)
{
    QByteArray bytes(e.bytes, '\0');
    if (phone.seemRead(e.element, e.record, e.offset, e.bytes, bytes.data()) != 0)
        return "failed";
    return bytes;
}

// What the library prints to stderr while it lives: the lines a person looking into a phone
// is meant to see.
class StderrCapture
{
public:
    StderrCapture()
    {
        if (!m_file.open())
            return;
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // How many lines so far hold `text`.
    int lines(const QByteArray &text)
    {
        std::fflush(stderr);
        QFile file(m_file.fileName());
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        int n = 0;
        for (const QByteArray &line : file.readAll().split('\n'))
            n += line.startsWith("p2kapi: ") && line.contains(text);
        return n;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Which object a lying phone names as the file just sent.
enum class Lie { AllOnes, None, CategoryFolder, RootFile, OtherFile, ReplacedFile };

} // namespace

Q_DECLARE_METATYPE(FakeMtp::Renames)
Q_DECLARE_METATYPE(Lie)

class tst_MtpPhone : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    // The sample phone's folders and files.
    std::uint32_t m_ringtones = 0, m_pictures = 0, m_ring = 0, m_nested = 0;

    // Ringtones/ring.mp3, Ringtones/old/тон.mp3, Pictures/cat.jpg; DCIM/ with a photo and
    // Music/ with a song that nobody asked for; no Movies/.
    void samplePhone()
    {
        m_ringtones = FakeMtp::addFolder(FakeMtp::kRoot, "Ringtones");
        m_ring = FakeMtp::addFile(m_ringtones, "ring.mp3", 1000);
        const auto old = FakeMtp::addFolder(m_ringtones, "old");
        m_nested = FakeMtp::addFile(old, "тон.mp3", 2000);
        m_pictures = FakeMtp::addFolder(FakeMtp::kRoot, "Pictures");
        FakeMtp::addFile(m_pictures, "cat.jpg", 3000);
        FakeMtp::addFile(FakeMtp::addFolder(FakeMtp::kRoot, "DCIM"), "IMG_0001.jpg", 4000);
        FakeMtp::addFile(FakeMtp::addFolder(FakeMtp::kRoot, "Music"), "song.mp3", 5000);
        FakeMtp::addFile(FakeMtp::kRoot, "Ringtones.txt", 10);
    }

    std::unique_ptr<p2k::mtp::MtpPhone> connected(bool hotplug = true)
    {
        auto phone = makePhone(hotplug);
        phone->init(&procedure);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(phone->status(), 1, 5000); }();
        return phone;
    }

private slots:
    void initTestCase()
    {
        // The default folder map, whatever the person running the tests has configured.
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void init()
    {
        FakeMtp::reset();
        s_procedureCalls = 0;
    }

    void cleanup()
    {
        // A phone left silent by a failed test answers, and libmtp lets it go, so that nothing
        // of it reaches the next.
        FakeMtp::answerAgain();
        QTRY_VERIFY(!FakeMtp::stalled() && !FakeMtp::deviceOpen());
        QVERIFY2(!FakeMtp::overlapped(), "two libmtp calls ran at once");
    }

    // ---- Connecting --------------------------------------------------------------------

    void connectsAfterTheFirstWalk()
    {
        samplePhone();
        FakeMtp::setRequestDelay(std::chrono::microseconds(10000));
        auto phone = makePhone();
        QCOMPARE(phone->status(), 0);
        phone->init(&procedure);
        // Until the walk is done the phone is being read, not connected.
        QTRY_VERIFY(QByteArray::fromStdString(phone->statusText()).contains("Reading"));
        QCOMPARE(phone->status(), 0);
        QCOMPARE(phone->fileCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(phone->status(), 1, 5000);
        QCOMPARE(phone->statusText(), std::string());
        QTRY_COMPARE(s_procedureCalls.load(), 1);
        FakeMtp::setRequestDelay(std::chrono::microseconds(0));

        const auto files = listing(*phone);
        const std::map<QByteArray, quint32> expected{
            {"/a/mobile/audio/ring.mp3", 1000},
            {"/a/mobile/audio/old/\xF2\xEE\xED.mp3", 2000},
            {"/a/mobile/picture/cat.jpg", 3000},
        };
        QCOMPARE(files, expected);
        // DCIM and Music were never listed: nothing below them was asked for.
        QCOMPARE(FakeMtp::calls("LIBMTP_Get_Files_And_Folders"), 4L);
    }

    void identityFromTheDevice_data()
    {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QByteArray>("modelRead");
        QTest::addColumn<QByteArray>("firmwareRead");
        QTest::addColumn<QByteArray>("flexRead");
        QTest::newRow("fits") << QByteArray("PM-1") << QByteArray("R1.00.00_DEMO")
                              << QByteArray("DEMO_FLEX_01")
                              << QByteArray("P\0M\0-\0"
                                            "1",
                                            7)
                              << QByteArray("R1.00.00_DEMO\0\0\0", 16)
                              << QByteArray("DEMO_FLEX_01\0\0\0", 15);
        QTest::newRow("cut to the fields")
            << QByteArray("PM-1000 Max") << QByteArray("R1.00.00_DEMO_LONG_BUILD")
            << QByteArray("0123456789ABCDEFGHIJ")
            << QByteArray("P\0M\0-\0"
                          "1",
                          7)
            << QByteArray("R1.00.00_DEMO_LO") << QByteArray("0123456789ABCDE");
    }
    void identityFromTheDevice()
    {
        QFETCH(QByteArray, model);
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, serial);
        FakeMtp::setIdentity(model.toStdString(), version.toStdString(), serial.toStdString());
        auto phone = connected();
        const long before = FakeMtp::requests();
        QTEST(seem(*phone, Wire::kModel), "modelRead");
        QTEST(seem(*phone, Wire::kFirmware), "firmwareRead");
        QTEST(seem(*phone, Wire::kFlex), "flexRead");
        QCOMPARE(FakeMtp::requests(), before);
    }

    void volumeIsTheFirstFixedWritableStorage_data()
    {
        QTest::addColumn<std::vector<FakeMtp::Storage>>("storages");
        QTest::addColumn<int>("freeBytes"); // -1: no volume, not connected
        using FakeMtp::Storage;
        const Storage card{FakeMtp::kCard, FakeMtp::kRemovableRam, FakeMtp::kReadWrite, 7000};
        const Storage internal{FakeMtp::kInternal, FakeMtp::kFixedRam, FakeMtp::kReadWrite, 9000};
        const Storage readOnly{0x00030001, FakeMtp::kFixedRam, FakeMtp::kReadOnly, 5000};
        QTest::newRow("card listed first") << std::vector<Storage>{card, internal} << 9000;
        QTest::newRow("read-only first") << std::vector<Storage>{readOnly, internal} << 9000;
        QTest::newRow("card only") << std::vector<Storage>{card} << -1;
        QTest::newRow("over 2 GiB") << std::vector<Storage>{{FakeMtp::kInternal, FakeMtp::kFixedRam,
                                                             FakeMtp::kReadWrite, 5ull << 30}}
                                    << INT_MAX;
        QTest::newRow("unknown") << std::vector<Storage>{{FakeMtp::kInternal, FakeMtp::kFixedRam,
                                                          FakeMtp::kReadWrite, ~0ull}}
                                 << INT_MAX;
    }
    void volumeIsTheFirstFixedWritableStorage()
    {
        QFETCH(std::vector<FakeMtp::Storage>, storages);
        QFETCH(int, freeBytes);
        FakeMtp::setStorages(storages);
        auto phone = makePhone();
        phone->init(&procedure);
        if (freeBytes < 0) {
            QTRY_VERIFY(QByteArray::fromStdString(phone->statusText()).contains("no storage"));
            QCOMPARE(phone->status(), 0);
            return;
        }
        QTRY_COMPARE(phone->status(), 1);
        unsigned char info[Wire::kVolumeInfoBytes] = {};
        QCOMPARE(phone->volumeInfo(info, int(sizeof info)), freeBytes);
        QCOMPARE(info[Wire::kVolumeSeparatorAt], '/');
        QCOMPARE(info[Wire::kVolumeLetterAt], 'a');
    }

    // Three reasons, each told apart, and each one clearing when its cause does.
    void whyNotConnected_data()
    {
        QTest::addColumn<int>("cause"); // 0 unplugged, 1 busy, 2 locked
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("no phone") << 0 << QByteArray("No MTP phone");
        QTest::newRow("busy") << 1 << QByteArray("in use by another program");
        QTest::newRow("locked") << 2 << QByteArray("no storage");
    }
    void whyNotConnected()
    {
        QFETCH(int, cause);
        QFETCH(QByteArray, says);
        samplePhone();
        FakeMtp::setPlugged(cause != 0);
        FakeMtp::setBusy(cause == 1);
        FakeMtp::setLocked(cause == 2);
        auto phone = makePhone();
        phone->init(&procedure);
        QTRY_VERIFY(QByteArray::fromStdString(phone->statusText()).contains(says));
        QTest::qWait(100);
        QCOMPARE(phone->status(), 0);
        QCOMPARE(s_procedureCalls.load(), 0);

        FakeMtp::setBusy(false);
        FakeMtp::setLocked(false);
        FakeMtp::setPlugged(true);
        if (cause == 2)
            FakeMtp::postEvent(LIBMTP_EVENT_STORE_ADDED, FakeMtp::kInternal);
        QTRY_COMPARE(phone->status(), 1);
        QCOMPARE(phone->fileCount(), 3);
        QTRY_COMPARE(s_procedureCalls.load(), 1);
    }

    void holderOfADeviceNode()
    {
        QProcess holder;
        holder.setStandardInputFile(QStringLiteral("/dev/zero"));
        holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(holder.waitForStarted());
        const auto holders = p2k::mtp::DeviceHolder::find("/dev/zero");
        const bool found = std::any_of(holders.begin(), holders.end(), [&](const auto &h) {
            return h.pid == holder.processId() && h.name == "sleep";
        });
        holder.kill();
        holder.waitForFinished();
        QVERIFY(found);
        QVERIFY(p2k::mtp::DeviceHolder::find("/nonexistent/node").empty());
        QCOMPARE(p2k::mtp::DeviceHolder::usbNode(3, 17), std::string("/dev/bus/usb/003/017"));
    }

    // ---- Requests ----------------------------------------------------------------------

    // The program's reads and an idle phone cost the phone nothing.
    void readsMakeNoRequests()
    {
        samplePhone();
        auto phone = connected();
        QTest::qWait(100);
        const long before = FakeMtp::requests();
        for (int i = 0; i < 20; ++i) {
            phone->status();
            phone->statusText();
            listing(*phone);
            unsigned char info[Wire::kVolumeInfoBytes];
            phone->volumeInfo(info, int(sizeof info));
            seem(*phone, Wire::kModel);
        }
        QTest::qWait(300);
        QCOMPARE(FakeMtp::requests(), before);
        QCOMPARE(FakeMtp::calls("LIBMTP_Detect_Raw_Devices"), 1L);
    }

    void deleteAfterAListingIsOneRequest()
    {
        samplePhone();
        auto phone = connected();
        listing(*phone);
        const long before = FakeMtp::requests();
        QCOMPARE(phone->deleteFile("/a/mobile/audio/ring.mp3"), 0);
        QCOMPARE(FakeMtp::requests(), before + 1);
        QVERIFY(!FakeMtp::object(m_ring));
        QVERIFY(!listing(*phone).count("/a/mobile/audio/ring.mp3"));
        QCOMPARE(phone->deleteFile("/a/mobile/audio/ring.mp3"), 1);
        QCOMPARE(phone->deleteFile("/a/mobile/audio/none.mp3"), 1);
    }

    // MTP lets a folder hold two objects of one name: both list, each under a path of its
    // own, and deleting either path removes that object and no other.
    void twoFilesOfOneName_data()
    {
        QTest::addColumn<bool>("deleteTheMarkedOne");
        QTest::newRow("the one that keeps the name") << false;
        QTest::newRow("the other one") << true;
    }
    void twoFilesOfOneName()
    {
        QFETCH(bool, deleteTheMarkedOne);
        samplePhone();
        const std::uint32_t twin = FakeMtp::addFile(m_ringtones, "ring.mp3", 1500);
        QVERIFY(twin > m_ring);
        const QByteArray plain = "/a/mobile/audio/ring.mp3";
        const QByteArray marked =
            QByteArray::fromStdString(p2k::mtp::duplicateName(plain.toStdString(), m_ring));
        QVERIFY(marked != plain);
        auto phone = connected();
        std::map<QByteArray, quint32> files = listing(*phone);
        QCOMPARE(files[plain], 1500u);
        QCOMPARE(files[marked], 1000u);

        const QByteArray picked = deleteTheMarkedOne ? marked : plain;
        const std::uint32_t gone = deleteTheMarkedOne ? m_ring : twin;
        const std::uint32_t kept = deleteTheMarkedOne ? twin : m_ring;
        QCOMPARE(phone->deleteFile(picked.constData()), 0);
        QCOMPARE(FakeMtp::deletes(), std::vector<std::uint32_t>{gone});
        QVERIFY(!FakeMtp::object(gone));
        QVERIFY(FakeMtp::object(kept));
        files.erase(picked);
        QCOMPARE(listing(*phone), files);
    }

    // A read right after the listing asks the phone about the object itself and nothing more,
    // and writes nothing.
    void readAfterAListingIsOneRequest()
    {
        samplePhone();
        auto phone = connected();
        listing(*phone);
        const long before = FakeMtp::requests();
        Sink sink;
        QCOMPARE(phone->readFile("/a/mobile/audio/ring.mp3", &Sink::take, &sink), 0);
        QCOMPARE(sink.bytes.load(), 1000LL);
        QCOMPARE(FakeMtp::requests(), before + FakeMtp::requestsOf("LIBMTP_Get_File_To_Handler"));
        QCOMPARE(FakeMtp::calls("LIBMTP_Get_File_To_Handler"), 1L);
        QCOMPARE(FakeMtp::calls("LIBMTP_Send_File_From_Handler"), 0L);
        QCOMPARE(FakeMtp::calls("LIBMTP_Create_Folder"), 0L);
        QCOMPARE(FakeMtp::deletes(), std::vector<std::uint32_t>());
        // Gone from the phone behind the listing's back: the read fails, and nothing else goes.
        FakeMtp::removeObject(m_nested);
        QCOMPARE(phone->readFile("/a/mobile/audio/old/\xF2\xEE\xED.mp3", &Sink::take, &sink), -1);
        QCOMPARE(FakeMtp::deletes(), std::vector<std::uint32_t>());
    }

    // The program's sink taking longer than the silence limit is not the phone falling silent.
    void slowSinkIsNotSilence()
    {
        samplePhone();
        auto phone = connected();
        Sink sink;
        sink.dwell = FakeMtp::fastTiming().silence + std::chrono::milliseconds(500);
        QCOMPARE(phone->readFile("/a/mobile/audio/ring.mp3", &Sink::take, &sink), 0);
        QCOMPARE(sink.pieces.load(), 1);
        QCOMPARE(phone->status(), 1);
        QCOMPARE(phone->statusText(), std::string());
        QVERIFY(!FakeMtp::stalled());
    }

    // Deleted on the phone itself, unannounced: the delete fails and the listing catches up.
    void deleteOfAMissingObject()
    {
        samplePhone();
        auto phone = connected();
        FakeMtp::removeObject(m_nested);
        const QByteArray path = "/a/mobile/audio/old/\xF2\xEE\xED.mp3";
        QVERIFY(listing(*phone).count(path));
        QVERIFY(phone->deleteFile(path.constData()) != 0);
        QVERIFY(!listing(*phone).count(path));
    }

    // ---- Uploads -----------------------------------------------------------------------

    void uploadLandsInItsFolder_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("onPhone");
        QTest::newRow("audio") << QByteArray("/a/mobile/audio/new.mp3")
                               << QStringLiteral("Ringtones/new.mp3");
        QTest::newRow("cyrillic") << QByteArray("/a/mobile/audio/\xED\xEE\xE2.mp3")
                                  << QStringLiteral("Ringtones/нов.mp3");
        QTest::newRow("escaped") << QByteArray("/a/mobile/picture/~65E5;.jpg")
                                 << QStringLiteral("Pictures/日.jpg");
        QTest::newRow("into a subfolder")
            << QByteArray("/a/mobile/audio/old/x.mp3") << QStringLiteral("Ringtones/old/x.mp3");
        QTest::newRow("folder made")
            << QByteArray("/a/mobile/video/clip.mp4") << QStringLiteral("Movies/clip.mp4");
        QTest::newRow("folders made") << QByteArray("/a/mobile/video/2024/may/clip.mp4")
                                      << QStringLiteral("Movies/2024/may/clip.mp4");
    }
    void uploadLandsInItsFolder()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, onPhone);
        samplePhone();
        auto phone = connected();
        const QByteArray bytes = QByteArray(70000, 'x') + "end";
        QVERIFY(upload(*phone, path.constData(), bytes));
        const auto id = FakeMtp::find(onPhone.toStdString());
        QVERIFY(id);
        QCOMPARE(bytesOf(*id), bytes);
        QCOMPARE(FakeMtp::sendsWithoutParent(), 0);
        // Listed at once, without asking the phone.
        const long before = FakeMtp::requests();
        QCOMPARE(listing(*phone)[path], quint32(bytes.size()));
        QCOMPARE(phone->fileCount(), 4);
        QCOMPARE(FakeMtp::requests(), before);
        // The phone's announcement of our own upload is no reason to walk again.
        FakeMtp::postEvent(LIBMTP_EVENT_OBJECT_ADDED, *id);
        QTest::qWait(200);
        QCOMPARE(FakeMtp::requests(), before);
        // And what the listing says can be deleted.
        QCOMPARE(phone->deleteFile(path.constData()), 0);
        QVERIFY(!FakeMtp::object(*id));
    }

    void uploadRefusesNamesThePhoneRefuses_data()
    {
        QTest::addColumn<QByteArray>("path");
        for (const char *path :
             {"/a/mobile/audio/a?b.mp3", "/a/mobile/audio/a:b.mp3", "/a/mobile/audio/a|b.mp3",
              "/a/mobile/audio/a\"b.mp3", "/a/mobile/audio/a~002A;b.mp3", "/a/mobile/audio/a<b.mp3",
              "/a/mobile/elsewhere/x.mp3", "/a/mobile/audio/../x.mp3", "/a/mobile/audio/"})
            QTest::newRow(path) << QByteArray(path);
        QTest::newRow("too long for a listing") << "/a/mobile/audio/" + QByteArray(500, 'x');
        // Deeper than the walk goes: the listing would never show it.
        QTest::newRow("33 folders deep")
            << "/a/mobile/audio/" + QByteArray("d/").repeated(33) + "x.mp3";
    }
    void uploadRefusesNamesThePhoneRefuses()
    {
        QFETCH(QByteArray, path);
        auto phone = connected();
        const long before = FakeMtp::requests();
        QCOMPARE(phone->createFile(path.constData(), 0), -1);
        QCOMPARE(phone->closeFile(), -1);
        QCOMPARE(FakeMtp::requests(), before);
    }

    // How a replace ends with each kind of phone: one that renames swaps the files once the new
    // one is whole; one that refuses keeps its old file and loses nothing else; one that cannot
    // rename at all has the old file deleted just before the send.
    void replaceByRename_data()
    {
        QTest::addColumn<FakeMtp::Renames>("renames");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("deletedBeforeSend");
        QTest::newRow("renames") << FakeMtp::Renames::Taken << true << false;
        QTest::newRow("refuses renames") << FakeMtp::Renames::Refused << false << false;
        QTest::newRow("cannot rename") << FakeMtp::Renames::Unsupported << true << true;
    }
    void replaceByRename()
    {
        QFETCH(FakeMtp::Renames, renames);
        QFETCH(bool, succeeds);
        QFETCH(bool, deletedBeforeSend);
        samplePhone();
        auto phone = connected();
        FakeMtp::setRenames(renames);
        const QByteArray bytes(50000, 'r');
        QCOMPARE(phone->expectSize(bytes.size()), 0);
        QCOMPARE(phone->createFile("/a/mobile/audio/ring.mp3", 0), 0);
        QCOMPARE(phone->writeFile(bytes.constData(), 25000, 24999), 0);
        // The send is under way, and the old file still there unless it could not be.
        QTRY_VERIFY(FakeMtp::bytesSent() > 0);
        QCOMPARE(bool(FakeMtp::object(m_ring)), !deletedBeforeSend);
        QCOMPARE(phone->writeFile(bytes.constData() + 25000, 25000, 49999), 0);
        QCOMPARE(phone->closeFile(), succeeds ? 0 : -1);

        const auto id = FakeMtp::find("Ringtones/ring.mp3");
        QVERIFY(id);
        QCOMPARE(*id == m_ring, !succeeds);
        QCOMPARE(bytesOf(*id), succeeds ? bytes : QByteArray());
        QCOMPARE(FakeMtp::object(*id)->size, std::uint64_t(succeeds ? 50000 : 1000));
        QCOMPARE(listing(*phone)["/a/mobile/audio/ring.mp3"], succeeds ? 50000u : 1000u);
        QCOMPARE(stagedIn(m_ringtones), std::vector<std::uint32_t>{});
        // The old file goes only as the last step, or not at all.
        // The old file (renamed aside first, or deleted before the send), or the new one.
        QCOMPARE(FakeMtp::deletes().size(), std::size_t(1));
        QCOMPARE(FakeMtp::deletes().front() == m_ring, succeeds);
        if (renames != FakeMtp::Renames::Refused)
            return;

        // Refused once, it is taken at its deed: the next upload replaces the file as on a
        // phone that cannot rename, and lands.
        const QByteArray again(30000, 's');
        QCOMPARE(phone->expectSize(again.size()), 0);
        QCOMPARE(phone->createFile("/a/mobile/audio/ring.mp3", 0), 0);
        QCOMPARE(phone->writeFile(again.constData(), 30000, 29999), 0);
        QCOMPARE(phone->closeFile(), 0);
        const auto now = FakeMtp::find("Ringtones/ring.mp3");
        QVERIFY(now && *now != m_ring);
        QCOMPARE(bytesOf(*now), again);
        QVERIFY(!FakeMtp::object(m_ring));
        QCOMPARE(listing(*phone)["/a/mobile/audio/ring.mp3"], 30000u);
        QCOMPARE(stagedIn(m_ringtones), std::vector<std::uint32_t>{});
    }

    // The first walk shows as reading the phone: files and folders read, of those known so far.
    void firstWalkShowsAsReading()
    {
        samplePhone();
        FakeMtp::setRequestDelay(std::chrono::microseconds(5000));
        auto phone = makePhone();
        phone->init(&procedure);
        long long lastDone = 0, highestTotal = 0;
        int seen = 0;
        QElapsedTimer took;
        took.start();
        while (phone->status() == 0 && took.elapsed() < 10000) {
            const P2kProgress p = phone->progress();
            if (p.activity == P2K_ACTIVITY_READING_PHONE) {
                ++seen;
                QVERIFY(p.done >= lastDone && p.done <= p.total);
                lastDone = p.done;
                highestTotal = std::max(highestTotal, p.total);
            }
            QTest::qWait(1);
        }
        FakeMtp::setRequestDelay(std::chrono::microseconds(0));
        QCOMPARE(phone->status(), 1);
        QVERIFY(seen > 0);
        QVERIFY(highestTotal > 0);
        QCOMPARE(phone->progress().activity, P2K_ACTIVITY_NONE);
    }

    void replaceKeepsOneFileAndNewIds()
    {
        samplePhone();
        auto phone = connected();
        const std::uint32_t highest = FakeMtp::highestId();
        QVERIFY(upload(*phone, "/a/mobile/audio/ring.mp3", "second"));
        const auto id = FakeMtp::find("Ringtones/ring.mp3");
        QVERIFY(id);
        QVERIFY(*id > highest);
        QVERIFY(!FakeMtp::object(m_ring));
        QCOMPARE(bytesOf(*id), QByteArray("second"));
        int named = 0;
        for (const auto &[oid, o] : FakeMtp::objects())
            named += o.parent == m_ringtones && o.name == "ring.mp3";
        QCOMPARE(named, 1);
        QCOMPARE(listing(*phone)["/a/mobile/audio/ring.mp3"], 6u);
    }

    void uploadToAFullPhone()
    {
        FakeMtp::setStorages({{FakeMtp::kInternal, FakeMtp::kFixedRam, FakeMtp::kReadWrite, 100}});
        auto phone = connected();
        const auto before = FakeMtp::objects().size();
        QVERIFY(!upload(*phone, "/a/mobile/audio/big.mp3", QByteArray(101, 'b')));
        // Only the folder the upload needed is new; no file arrived.
        QCOMPARE(FakeMtp::objects().size(), before + 1);
        QVERIFY(!FakeMtp::find("Ringtones/big.mp3"));
        QCOMPARE(phone->fileCount(), 0);
    }

    // The send breaks off; what arrived is removed while the phone is still there to ask.
    void sendBreaksOff_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("I/O error, phone stays") << false;
        QTest::newRow("unplugged mid-send") << true;
    }
    void sendBreaksOff()
    {
        QFETCH(bool, unplug);
        samplePhone();
        auto phone = connected();
        FakeMtp::breakSendAfter(5000, unplug);
        QVERIFY(!upload(*phone, "/a/mobile/audio/cut.mp3", QByteArray(20000, 'c')));
        QVERIFY(!FakeMtp::find("Ringtones/cut.mp3"));
        // Unplugged, nobody can remove it: the phone keeps the 5000 bytes it got, under the
        // staging name no listing shows.
        const std::vector<std::uint32_t> partial = stagedIn(m_ringtones);
        QCOMPARE(partial.size(), std::size_t(unplug ? 1 : 0));
        if (unplug)
            QCOMPARE(FakeMtp::object(partial.front())->size, 5000u);
        QVERIFY(!listing(*phone).count("/a/mobile/audio/cut.mp3"));
    }

    // SendObjectInfo answers a handle that is not the file sent. The upload fails, nothing is
    // deleted by that handle (not even when the send breaks off), nothing is recorded under it,
    // so a later delete of the path cannot reach whatever it names.
    void liedSendHandle_data()
    {
        QTest::addColumn<Lie>("lie");
        QTest::addColumn<bool>("breaks"); // the send breaks off after part of the file
        QTest::addColumn<QByteArray>("path");
        const QByteArray fresh("/a/mobile/audio/new.mp3");
        QTest::newRow("all ones") << Lie::AllOnes << false << fresh;
        QTest::newRow("all ones, the send breaks off") << Lie::AllOnes << true << fresh;
        QTest::newRow("zero, the send breaks off") << Lie::None << true << fresh;
        QTest::newRow("the category folder") << Lie::CategoryFolder << false << fresh;
        QTest::newRow("the category folder, the send breaks off")
            << Lie::CategoryFolder << true << fresh;
        QTest::newRow("a file at the root") << Lie::RootFile << false << fresh;
        QTest::newRow("another file in the same folder") << Lie::OtherFile << false << fresh;
        QTest::newRow("the file it replaces")
            << Lie::ReplacedFile << false << QByteArray("/a/mobile/audio/ring.mp3");
    }
    void liedSendHandle()
    {
        QFETCH(Lie, lie);
        QFETCH(bool, breaks);
        QFETCH(QByteArray, path);
        samplePhone();
        const std::uint32_t rootFile = *FakeMtp::find("Ringtones.txt");
        auto phone = connected();
        const auto before = FakeMtp::objects();
        const std::map<Lie, std::uint32_t> handles{
            {Lie::AllOnes, 0xFFFFFFFF},         {Lie::None, 0},
            {Lie::CategoryFolder, m_ringtones}, {Lie::RootFile, rootFile},
            {Lie::OtherFile, m_ring},           {Lie::ReplacedFile, m_ring}};
        const std::uint32_t told = handles.at(lie);
        FakeMtp::lieAboutNextSend(told);
        if (breaks)
            FakeMtp::breakSendAfter(5000, false);

        QVERIFY(!upload(*phone, path.constData(), QByteArray(20000, 'n')));
        // Nothing is deleted, not even the file a replace would have replaced.
        QCOMPARE(FakeMtp::deletes(), std::vector<std::uint32_t>{});
        for (const auto &[id, o] : before)
            QVERIFY2(FakeMtp::object(id) || id == told, o.name.c_str());
        if (told == m_ringtones)
            QVERIFY(FakeMtp::object(m_ringtones) && FakeMtp::object(m_nested));
        // The file it was to replace is still there, and still listed.
        QCOMPARE(listing(*phone).count(path), std::size_t(lie == Lie::ReplacedFile ? 1 : 0));
        QCOMPARE(phone->deleteFile(path.constData()), lie == Lie::ReplacedFile ? 0 : 1);
        QCOMPARE(FakeMtp::deletes(), lie == Lie::ReplacedFile ? std::vector<std::uint32_t>{m_ring}
                                                              : std::vector<std::uint32_t>{});
        QVERIFY(FakeMtp::object(rootFile));
        QVERIFY(FakeMtp::object(m_ringtones));
    }

    // A folder the upload needs is made under a handle the phone lies about: the upload fails,
    // nothing is deleted, and the lie is not recorded as the folder, so no later upload to the
    // folder lands where the lie pointed.
    void liedFolderHandle()
    {
        samplePhone();
        auto phone = connected();
        FakeMtp::lieAboutNextSend(m_ringtones);
        const QByteArray path("/a/mobile/video/clip.mp4");
        QVERIFY(!upload(*phone, path.constData(), "first"));
        QVERIFY(FakeMtp::deletes().empty());
        QVERIFY(!listing(*phone).count(path));
        upload(*phone, path.constData(), "second");
        for (const auto &[id, o] : FakeMtp::objects())
            QVERIFY2(o.parent != m_ringtones || o.name != "clip.mp4", "landed in Ringtones");
        QVERIFY(FakeMtp::object(m_ringtones) && FakeMtp::object(m_ring));
    }

    // The phone lists the root's file among Ringtones' children, though its own ObjectInfo
    // names the root: not shown, not deletable through the program, and said once per walk.
    void liedParentIsNotListed()
    {
        samplePhone();
        const std::uint32_t rootFile = *FakeMtp::find("Ringtones.txt");
        FakeMtp::listAlsoIn(rootFile, m_ringtones);
        StderrCapture stderrLines;
        auto phone = connected();
        const QByteArray shownThere("/a/mobile/audio/Ringtones.txt");
        const std::map<QByteArray, quint32> expected{
            {"/a/mobile/audio/ring.mp3", 1000},
            {"/a/mobile/audio/old/\xF2\xEE\xED.mp3", 2000},
            {"/a/mobile/picture/cat.jpg", 3000},
        };
        QCOMPARE(listing(*phone), expected);
        QCOMPARE(phone->deleteFile(shownThere.constData()), 1);
        QVERIFY(FakeMtp::object(rootFile));
        QVERIFY(FakeMtp::deletes().empty());
        QTRY_COMPARE(stderrLines.lines("contradicts itself about, not shown: 1 "), 1);
        // An announcement brings a second walk, and a second line.
        FakeMtp::postEvent(LIBMTP_EVENT_OBJECT_ADDED, FakeMtp::addFile(m_pictures, "new.jpg", 5));
        QTRY_VERIFY(listing(*phone).count("/a/mobile/picture/new.jpg"));
        QTRY_COMPARE(stderrLines.lines("contradicts itself about, not shown: 1 "), 2);
        QCOMPARE(phone->statusText(), std::string());
    }

    // A tree deeper, or a phone fuller, than the walk goes: what was walked is listed, the
    // phone counts as connected, and the limit is said in the status text and on stderr.
    void limitsAreSaid_data()
    {
        QTest::addColumn<int>("depth"); // folders below Ringtones, a file in each
        QTest::addColumn<int>("files"); // beside them in Ringtones
        QTest::addColumn<int>("listed");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("40 levels deep") << 40 << 0 << 32 << QByteArray("32 levels");
        QTest::newRow("as deep as the limit") << 32 << 0 << 32 << QByteArray();
        // The top level's Ringtones, its folder "d" and 199,998 of the files fill the limit.
        QTest::newRow("200,001 objects") << 1 << 200000 << 199998 << QByteArray("200000 objects");
    }
    void limitsAreSaid()
    {
        QFETCH(int, depth);
        QFETCH(int, files);
        QFETCH(int, listed);
        QFETCH(QByteArray, says);
        m_ringtones = FakeMtp::addFolder(FakeMtp::kRoot, "Ringtones");
        std::uint32_t in = m_ringtones;
        for (int level = 1; level <= depth; ++level) {
            in = FakeMtp::addFolder(in, "d");
            FakeMtp::addFile(in, "f" + std::to_string(level) + ".mp3", 10);
        }
        for (int i = 0; i < files; ++i)
            FakeMtp::addFile(m_ringtones, std::to_string(i) + ".mp3", 1);
        StderrCapture stderrLines;
        auto phone = makePhone();
        phone->init(&procedure);
        QTRY_COMPARE_WITH_TIMEOUT(phone->status(), 1, 60000);
        QCOMPARE(phone->fileCount(), listed);
        const QByteArray text = QByteArray::fromStdString(phone->statusText());
        QCOMPARE(stderrLines.lines("Only part of the phone's media folders is listed"),
                 says.isEmpty() ? 0 : 1);
        if (says.isEmpty())
            QCOMPARE(text, QByteArray());
        else
            QVERIFY2(text.contains(says), text.constData());
        if (depth > 1) {
            // The deepest file walked is one the program can delete.
            const int deepest = std::min(depth, int(p2k::mtp::WalkLimits{}.depth));
            const QByteArray path = "/a/mobile/audio/" + QByteArray("d/").repeated(deepest) + "f" +
                                    QByteArray::number(deepest) + ".mp3";
            QCOMPARE(phone->deleteFile(path.constData()), 0);
        }
    }

    // ---- Coming and going --------------------------------------------------------------

    // The phone vanishes at the nth request-making call of the connection or an upload; the
    // transport lets go, and takes the phone again when it is back.
    void unplugAtCall_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("whileConnected");
        QTest::addColumn<bool>("hotplug");
        for (int call = 1; call <= 5; ++call)
            QTest::addRow("connecting, call %d", call) << call << false << true;
        QTest::newRow("connecting, no hot-plug") << 3 << false << false;
        for (int call = 1; call <= 3; ++call)
            QTest::addRow("uploading, call %d", call) << call << true << true;
        QTest::newRow("uploading, no hot-plug") << 2 << true << false;
    }
    void unplugAtCall()
    {
        QFETCH(int, call);
        QFETCH(bool, whileConnected);
        QFETCH(bool, hotplug);
        samplePhone();
        std::unique_ptr<p2k::mtp::MtpPhone> phone;
        if (whileConnected) {
            phone = connected(hotplug);
            FakeMtp::unplugAtCall(call);
            QVERIFY(!upload(*phone, "/a/mobile/video/x/clip.mp4", "data"));
        } else {
            FakeMtp::unplugAtCall(call);
            phone = makePhone(hotplug);
            phone->init(&procedure);
        }
        // Settled: the phone is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!FakeMtp::deviceOpen(), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(phone->status(), 0, 3000);
        QTRY_VERIFY(QByteArray::fromStdString(phone->statusText()).contains("No MTP phone"));
        QCOMPARE(phone->fileCount(), 0);

        s_procedureCalls = 0;
        FakeMtp::setPlugged(true, 9);
        QTRY_COMPARE_WITH_TIMEOUT(phone->status(), 1, 3000);
        QTRY_COMPARE(s_procedureCalls.load(), 1);
        QVERIFY(listing(*phone).count("/a/mobile/audio/ring.mp3"));
    }

    // Android drops off for a moment when the person answers its question on screen.
    void briefUnplugIsSettled()
    {
        samplePhone();
        auto phone = connected();
        s_procedureCalls = 0;
        FakeMtp::setPlugged(false);
        FakeMtp::addFile(m_pictures, "while away.jpg", 10);
        QTest::qWait(100);
        QCOMPARE(phone->status(), 1);
        FakeMtp::setPlugged(true, 12);
        QTRY_COMPARE(s_procedureCalls.load(), 1);
        QCOMPARE(phone->status(), 1);
        // Walked afresh.
        QVERIFY(listing(*phone).count("/a/mobile/picture/while away.jpg"));
    }

    // What the phone announces shows; what it keeps quiet about waits for a reconnect.
    void phoneSideChanges()
    {
        samplePhone();
        auto phone = connected();
        const auto quiet = FakeMtp::addFile(m_pictures, "quiet.jpg", 1);
        QTest::qWait(150);
        QVERIFY(!listing(*phone).count("/a/mobile/picture/quiet.jpg"));
        const auto told = FakeMtp::addFile(m_ringtones, "told.mp3", 2);
        FakeMtp::postEvent(LIBMTP_EVENT_OBJECT_ADDED, told);
        QTRY_VERIFY(listing(*phone).count("/a/mobile/audio/told.mp3"));
        QVERIFY(listing(*phone).count("/a/mobile/picture/quiet.jpg"));
        FakeMtp::removeObject(quiet);
        FakeMtp::postEvent(LIBMTP_EVENT_OBJECT_REMOVED, quiet);
        QTRY_VERIFY(!listing(*phone).count("/a/mobile/picture/quiet.jpg"));
        // The phone is locked again: its storage goes.
        FakeMtp::setLocked(true);
        FakeMtp::postEvent(LIBMTP_EVENT_STORE_REMOVED, FakeMtp::kInternal);
        QTRY_COMPARE(phone->status(), 0);
        QVERIFY(QByteArray::fromStdString(phone->statusText()).contains("no storage"));
    }

    // The phone's event read breaks while it is locked; the look that follows finds it unlocked:
    // it is read and connects, with no storage check due for a long while.
    void unlockedFoundByABrokenEventRead()
    {
        samplePhone();
        FakeMtp::setLocked(true);
        p2k::mtp::MtpPhone::Timing timing = FakeMtp::fastTiming();
        timing.detectPoll = std::chrono::minutes(10);
        p2k::mtp::MtpPhone phone(std::make_unique<FakeMtp::Watch>(), timing);
        phone.init(&procedure);
        QTRY_VERIFY(QByteArray::fromStdString(phone.statusText()).contains("no storage"));
        QTRY_COMPARE(FakeMtp::calls("LIBMTP_Read_Event_Async"), 1L);
        FakeMtp::setLocked(false);
        FakeMtp::failEventRead();
        QTRY_COMPARE_WITH_TIMEOUT(phone.status(), 1, 5000);
        QCOMPARE(listing(phone).count("/a/mobile/audio/ring.mp3"), std::size_t(1));
    }

    void restartReopensTheSamePhone_data()
    {
        QTest::addColumn<QByteArray>("serialAfter");
        QTest::addColumn<bool>("connects");
        QTest::newRow("same phone, new address") << QByteArray("DEMO_FLEX_01") << true;
        QTest::newRow("another phone") << QByteArray("OTHER_SERIAL") << false;
    }
    void restartReopensTheSamePhone()
    {
        QFETCH(QByteArray, serialAfter);
        QFETCH(bool, connects);
        samplePhone();
        auto phone = connected();
        s_procedureCalls = 0;
        FakeMtp::setPlugged(false);
        FakeMtp::setIdentity("PM-1", "R1.00.00_DEMO", serialAfter.toStdString());
        QCOMPARE(phone->restart(), 0);
        QCOMPARE(phone->status(), 0);
        QVERIFY(QByteArray::fromStdString(phone->statusText()).contains("restarting"));
        FakeMtp::setPlugged(true, 23);
        if (connects) {
            QTRY_COMPARE(phone->status(), 1);
            QTRY_COMPARE(s_procedureCalls.load(), 1);
            QCOMPARE(phone->fileCount(), 3);
        } else {
            QTest::qWait(500);
            QCOMPARE(phone->status(), 0);
            // Once the restart has waited long enough, any phone will do.
            QTRY_COMPARE_WITH_TIMEOUT(phone->status(), 1, 5000);
        }
    }

    void restartWithoutAPhone()
    {
        FakeMtp::setPlugged(false);
        auto phone = makePhone();
        phone->init(&procedure);
        QCOMPARE(phone->restart(), -1);
    }

    // ---- A phone that stops answering --------------------------------------------------

    // The phone stops answering inside one call. The transport lets it go at once, saying why;
    // the program's call that waited on it fails without claiming what the phone did not
    // confirm; and once the phone answers (late), libmtp finishes that call, the phone is
    // opened afresh and the listing shows what it holds.
    void silentPhone_data()
    {
        QTest::addColumn<QByteArray>("function"); // the libmtp call the phone leaves hanging
        QTest::addColumn<int>("action");          // what runs into it, below
        QTest::addColumn<QByteArray>("says");     // what went unanswered, in the status text
        // Once the phone answers again: libmtp's call goes on with the late answer, or fails
        // as on libmtp's own USB timeout.
        QTest::addColumn<bool>("late");
        const QByteArray open = "LIBMTP_Open_Raw_Device_Uncached";
        const QByteArray list = "LIBMTP_Get_Files_And_Folders";
        const QByteArray remove = "LIBMTP_Delete_Object";
        const QByteArray send = "LIBMTP_Send_File_From_Handler";
        QTest::newRow("opening") << open << kConnect << QByteArray("the opening") << true;
        QTest::newRow("opening, never answered")
            << open << kConnect << QByteArray("the opening") << false;
        QTest::newRow("storage read")
            << QByteArray("LIBMTP_Get_Storage") << kConnect << QByteArray("a storage read") << true;
        QTest::newRow("first walk") << list << kConnect << QByteArray("a folder listing") << true;
        QTest::newRow("walk for an announcement")
            << list << kAnnounce << QByteArray("a folder listing") << false;
        QTest::newRow("delete, answered late")
            << remove << kDelete << QByteArray("a delete") << true;
        QTest::newRow("delete, never answered")
            << remove << kDelete << QByteArray("a delete") << false;
        QTest::newRow("mid-upload, answered late")
            << send << kUpload << QByteArray("an upload") << true;
        QTest::newRow("mid-upload, never answered")
            << send << kUpload << QByteArray("an upload") << false;
        // Refused after the phone answers again: the old file keeps its name.
        QTest::newRow("replacing: the rename")
            << QByteArray("LIBMTP_Set_File_Name") << kReplace << QByteArray("a rename") << false;
        const QByteArray read = "LIBMTP_Get_File_To_Handler";
        QTest::newRow("mid-read, answered late") << read << kRead << QByteArray("a read") << true;
        QTest::newRow("mid-read, never answered") << read << kRead << QByteArray("a read") << false;
    }
    void silentPhone()
    {
        QFETCH(QByteArray, function);
        QFETCH(int, action);
        QFETCH(QByteArray, says);
        QFETCH(bool, late);
        samplePhone();
        std::unique_ptr<p2k::mtp::MtpPhone> phone;
        if (action == kConnect) {
            FakeMtp::stallNext(function.toStdString());
            phone = makePhone();
            phone->init(&procedure);
        } else {
            phone = connected();
            s_procedureCalls = 0;
            FakeMtp::stallNext(function.toStdString());
        }
        const QByteArray upload = "/a/mobile/audio/late.mp3";
        const QByteArray bytes(20000, 'l');
        Sink sink;
        QElapsedTimer took;
        took.start();
        switch (action) {
        case kAnnounce:
            FakeMtp::postEvent(LIBMTP_EVENT_OBJECT_ADDED,
                               FakeMtp::addFile(m_ringtones, "news.mp3", 5));
            break;
        case kDelete:
            QCOMPARE(phone->deleteFile("/a/mobile/audio/ring.mp3"), 1);
            break;
        case kUpload:
            QVERIFY(!::upload(*phone, upload.constData(), bytes));
            break;
        case kReplace:
            QVERIFY(!::upload(*phone, "/a/mobile/audio/ring.mp3", bytes));
            break;
        case kRead:
            QCOMPARE(phone->readFile("/a/mobile/audio/ring.mp3", &Sink::take, &sink), -1);
            break;
        }
        // A hang would never end here: the fake phone never answers by itself.
        QVERIFY2(took.elapsed() < kCallBound, QByteArray::number(took.elapsed()).constData());
        const QByteArray text = "stopped answering (" + says + ")";
        QTRY_VERIFY_WITH_TIMEOUT(QByteArray::fromStdString(phone->statusText()).contains(text),
                                 kCallBound);
        QVERIFY(FakeMtp::stalled());
        QCOMPARE(phone->status(), 0);
        QCOMPARE(phone->fileCount(), 0);
        // The program's calls still answer at once, and restart has no phone to restart.
        took.restart();
        QCOMPARE(phone->deleteFile("/a/mobile/picture/cat.jpg"), 1);
        QVERIFY(!::upload(*phone, "/a/mobile/audio/other.mp3", "x"));
        QCOMPARE(phone->restart(), -1);
        QVERIFY2(took.elapsed() < kCallBound, QByteArray::number(took.elapsed()).constData());
        QVERIFY(FakeMtp::stalled());

        FakeMtp::answerAgain(late);
        QTRY_COMPARE_WITH_TIMEOUT(phone->status(), 1, kCallBound);
        QTRY_COMPARE(s_procedureCalls.load(), 1);
        QCOMPARE(phone->statusText(), std::string());
        const auto files = listing(*phone);
        // A delete answered late went through on the phone; the program was only never told.
        const bool ringGone = late && action == kDelete;
        QCOMPARE(!FakeMtp::find("Ringtones/ring.mp3"), ringGone);
        QCOMPARE(files.count("/a/mobile/audio/ring.mp3"), std::size_t(ringGone ? 0 : 1));
        // What an upload the program was told had failed left under its staging name, whole
        // or half, is removed once the phone is back, and never listed.
        QVERIFY(!FakeMtp::find("Ringtones/late.mp3"));
        QCOMPARE(files.count(upload), std::size_t(0));
        QTRY_COMPARE(stagedIn(m_ringtones), std::vector<std::uint32_t>{});
        QVERIFY(files.count("/a/mobile/picture/cat.jpg"));
        // A read the program gave up on hands it nothing, however libmtp's call ended.
        QCOMPARE(sink.pieces.load(), 0);
    }

    // A phone that answers slowly is not one that stopped answering: a listing that takes
    // longer than the silence limit, request after request, is walked to its end.
    void slowPhoneIsNotSilent()
    {
        samplePhone();
        for (int i = 0; i < 100; ++i)
            FakeMtp::addFile(m_pictures, "p" + std::to_string(i) + ".jpg", 10);
        // 301 requests for the folder: well over the 2 s limit in all.
        FakeMtp::setRequestDelay(std::chrono::microseconds(12000));
        auto phone = makePhone();
        QElapsedTimer took;
        took.start();
        phone->init(&procedure);
        QTRY_COMPARE_WITH_TIMEOUT(phone->status(), 1, 30000);
        FakeMtp::setRequestDelay(std::chrono::microseconds(0));
        QVERIFY(took.elapsed() > 2000);
        QCOMPARE(phone->fileCount(), 3 + 100);
        QCOMPARE(s_procedureCalls.load(), 1);
    }

    // The transport's end never waits on the phone: not on a call stuck inside libmtp, and not
    // on the release, which libmtp makes once it is done with that call.
    void endDoesNotWaitOnASilentPhone_data()
    {
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<bool>("connect");
        QTest::newRow("opening") << QByteArray("LIBMTP_Open_Raw_Device_Uncached") << false;
        QTest::newRow("walk") << QByteArray("LIBMTP_Get_Files_And_Folders") << false;
        QTest::newRow("connected, release") << QByteArray("LIBMTP_Release_Device") << true;
    }
    void endDoesNotWaitOnASilentPhone()
    {
        QFETCH(QByteArray, function);
        QFETCH(bool, connect);
        samplePhone();
        FakeMtp::stallNext(function.toStdString());
        // However long the transport would wait for a sign of life, its end does not.
        p2k::mtp::MtpPhone::Timing timing = FakeMtp::fastTiming();
        timing.silence = std::chrono::minutes(10);
        auto phone =
            std::make_unique<p2k::mtp::MtpPhone>(std::make_unique<FakeMtp::Watch>(), timing);
        phone->init(&procedure);
        if (connect)
            QTRY_COMPARE(phone->status(), 1);
        else
            QTRY_VERIFY(FakeMtp::stalled());
        QElapsedTimer took;
        took.start();
        phone.reset();
        QVERIFY2(took.elapsed() < kEndBound, QByteArray::number(took.elapsed()).constData());
        if (connect)
            QTRY_VERIFY(FakeMtp::stalled());
        // libmtp ends the call once the phone answers, and lets the phone go.
        FakeMtp::answerAgain();
        QTRY_VERIFY(!FakeMtp::deviceOpen());
    }

    // Uploads and deletes from the program's thread while the transport walks for the phone's
    // announcements: libmtp is never entered twice at once, and nothing is lost.
    void noTwoLibmtpCallsOverlap()
    {
        samplePhone();
        for (int i = 0; i < 40; ++i)
            FakeMtp::addFile(m_pictures, "p" + std::to_string(i) + ".jpg", 100);
        auto phone = connected();
        FakeMtp::setRequestDelay(std::chrono::microseconds(200));
        std::atomic<bool> done{false};
        std::thread announcer([&] {
            while (!done) {
                FakeMtp::postEvent(LIBMTP_EVENT_OBJECT_ADDED, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        });
        // Until the transport has walked at least three times alongside.
        const long walkedBefore = FakeMtp::calls("LIBMTP_Get_Files_And_Folders");
        int uploads = 0;
        while (FakeMtp::calls("LIBMTP_Get_Files_And_Folders") < walkedBefore + 12 &&
               uploads < 300) {
            const std::string path = "/a/mobile/audio/u" + std::to_string(uploads++) + ".mp3";
            QVERIFY(upload(*phone, path.c_str(), "abc"));
            QCOMPARE(phone->deleteFile(path.c_str()), 0);
            QVERIFY(upload(*phone, path.c_str(), "kept"));
        }
        done = true;
        announcer.join();
        FakeMtp::setRequestDelay(std::chrono::microseconds(0));
        QTest::qWait(100);
        QVERIFY(FakeMtp::calls("LIBMTP_Get_Files_And_Folders") >= walkedBefore + 12);
        QCOMPARE(phone->fileCount(), 3 + 40 + uploads);
    }
};

QTEST_GUILESS_MAIN(tst_MtpPhone)
#include "tst_MtpPhone.moc"
