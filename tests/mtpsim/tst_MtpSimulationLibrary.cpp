// The scenario table again, through the library's eleven calls with P2K_PHONE=mtp: the MTP
// transport, the real libmtp and libusb, and the simulated phone on umockdev's USB bus.
#include "SimulatedPhone.h"

#include "p2kapi/common/PhonePath.h"
#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <set>

using mtpsim::Bytes;
using mtpsim::MtpDevice;
using mtpsim::SimulatedPhone;

namespace
{

enum class Fault { None, SmallFree, StorageFull, UnplugMidSend, Renumber };
// How a lying phone lies.
enum class Lie {
    SentHandleAllOnes,  // SendObjectInfo answers 0xFFFFFFFF, "every object"
    SentHandleFolder,   // ... the Ringtones folder's handle
    SentHandleRootFile, // ... the handle of a file at the root
    NewFolderHandle,    // ... the Ringtones folder's, for a folder the upload makes
    ForeignChild,       // Ringtones' listing holds a root file, whose ObjectInfo names the root
    OddNames,           // names that are no plain name: ".", "..", "", control bytes, '/'
    DeepTree,           // folders 40 levels below Ringtones
};
// Where the phone stops answering.
enum class Stall { AtOpen, Walk, Delete, MidUpload };
enum class Action { Connect, Identity, FreeSpace, List, Upload, Delete, Restart };

constexpr std::size_t kUnplugAfter = 20000;
constexpr int kSmallFree = 123456789;
// The transport settles a removal for a few seconds, and a restart waits for its phone.
constexpr int kWaitMs = 40000;
// No call of the program waits on a silent phone much beyond the library's 8 s of silence;
// more is allowed for a busy machine, as libmtp alone would hold the call 20 s or more.
constexpr qint64 kSilentCallMs = 15000;

std::atomic<int> g_connects{0};

void onConnect()
{
    ++g_connects;
}

// Cyrillic names in the program's code page (1251), as the listing and the calls carry them.
const QByteArray kRingCp1251("\xC7\xE2\xEE\xED\xEE\xEA.mp3"); // Звонок.mp3
const QByteArray kNewCp1251("\xCD\xEE\xE2\xFB\xE9.mp3");      // Новый.mp3

const std::vector<std::pair<std::string, std::string>> kSeed{
    {"/Ringtones/Звонок.mp3", "ring-ring"},
    {"/Ringtones/ring one.mp3", "ring-one"},
    {"/Ringtones/\xF0\x9F\x8E\xB5 tune.mp3", "tune"},
    {"/Pictures/日本.jpg", "jpeg-bytes"},
    {"/Pictures/Ελλάδα.png", "png-bytes"},
    {"/Movies/clip.3gp", "3gp-bytes"},
    {"/DCIM/Camera/IMG_0001.jpg", "camera"},
};

struct Listed {
    QByteArray path;
    quint32 size = 0;
};

QList<Listed> listAll()
{
    const int count = File_Count();
    std::vector<unsigned char> buffer(std::size_t(std::max(count, 0)) * Wire::kRecordSize);
    const int filled = File_List(buffer.data(), count);
    QList<Listed> out;
    for (int i = 0; i < filled; ++i) {
        const unsigned char *r = buffer.data() + std::size_t(i) * Wire::kRecordSize;
        Listed e;
        std::memcpy(&e.size, r + Wire::kSizeOffset, 4);
        const auto *path = reinterpret_cast<const char *>(r + Wire::kPathOffset);
        e.path = QByteArray(path, int(strnlen(path, Wire::kPathField)));
        out << e;
    }
    return out;
}

QList<QByteArray> pathsUnder(const QList<Listed> &listing, std::string_view folder)
{
    QList<QByteArray> paths;
    for (const Listed &e : listing)
        if (e.path.startsWith(QByteArray(folder.data(), int(folder.size()))))
            paths << e.path;
    std::sort(paths.begin(), paths.end());
    return paths;
}

QByteArray audio(const QByteArray &name)
{
    return QByteArray(Wire::kAudioFolder.data(), int(Wire::kAudioFolder.size())) + name;
}

QByteArray picture(const QByteArray &name)
{
    return QByteArray(Wire::kPictureFolder.data(), int(Wire::kPictureFolder.size())) + name;
}

Bytes payload(int size, char seed)
{
    Bytes data(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(seed + static_cast<char>(i * 7 % 251));
    return data;
}

int upload(const QByteArray &path, const Bytes &data)
{
    if (File_Create(path.constData(), 0) != Wire::kSuccess)
        return -1;
    // The program writes in pieces, the last one flagged.
    constexpr std::size_t kPiece = 8192;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kPiece, data.size() - at);
        const int last = at + n == data.size() ? 1 : 0;
        if (File_Write(data.data() + at, int(n), last) != Wire::kSuccess)
            return -1;
        at += n;
    } while (at < data.size());
    return File_Close();
}

QByteArray seem(const Wire::IdentityElement &e)
{
    QByteArray buffer(e.bytes, '\0');
    if (Seem_Read(e.element, e.record, e.offset, e.bytes, buffer.data()) < 0)
        return {};
    return buffer;
}

// A read's sink: what it was handed, and P2K_Cancel after this many pieces (0: never).
struct Sunk {
    Bytes bytes;
    int pieces = 0;
    int cancelAfter = 0;

    static int P2K_CALL take(void *self, const void *data, int n)
    {
        auto *sunk = static_cast<Sunk *>(self);
        const auto *begin = static_cast<const std::uint8_t *>(data);
        sunk->bytes.insert(sunk->bytes.end(), begin, begin + n);
        if (++sunk->pieces == sunk->cancelAfter)
            P2K_Cancel();
        return 0;
    }
};

// What the phone holds, each object by its handle.
std::map<std::uint32_t, std::pair<std::string, Bytes>> heldObjects(SimulatedPhone &phone)
{
    return phone.withDevice([](MtpDevice &d) {
        std::map<std::uint32_t, std::pair<std::string, Bytes>> held;
        for (const mtpsim::Object &o : d.objects())
            held[o.handle] = {o.name, o.data};
        return held;
    });
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Stall)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Lie)

class tst_MtpSimulationLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void scenarios_data();
    void scenarios();
    // Busy, locked and no phone at all: three reasons, each told apart.
    void threeReasons();
    // A phone that lies: what the program's calls answer, and what the phone still holds.
    void lyingPhone_data();
    void lyingPhone();
    // A phone that stops answering is let go, and taken again once it answers.
    void silentPhone_data();
    void silentPhone();
    // A file read back byte for byte through libmtp's GetObject, with nothing on the phone
    // changed; a cancelled read leaves the phone answering.
    void readsBack_data();
    void readsBack();

private:
    bool waitConnected();
    std::optional<mtpsim::Object> onPhone(const std::string &path);

    void addMarker();

    std::unique_ptr<SimulatedPhone> m_phone;
    QByteArray m_marker;
    int m_markers = 0;
};

void tst_MtpSimulationLibrary::initTestCase()
{
    // The bus exists before the library starts libusb, so its hot-plug monitor listens on it.
    m_phone = std::make_unique<SimulatedPhone>();
    qputenv("P2K_PHONE", "mtp");
    QCOMPARE(P2K_Init(onConnect), 0);
}

void tst_MtpSimulationLibrary::cleanupTestCase()
{
    m_phone->unplug();
    // The library lets go of the phone in its own thread, and the simulated bus must outlive
    // that: a request to a bus already gone waits for an answer that never comes.
    QTRY_VERIFY_WITH_TIMEOUT(QByteArray(P2K_StatusText()).contains("No MTP phone"), kWaitMs);
}

// Connected, and a fresh walk done: it shows the newest marker file put on the phone.
bool tst_MtpSimulationLibrary::waitConnected()
{
    const QByteArray marker = "/a/mobile/video/" + m_marker + ".3gp";
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kWaitMs) {
        if (P2K_GetStatus() == Wire::kStatusConnected &&
            pathsUnder(listAll(), Wire::kVideoFolder).contains(marker))
            return true;
        QTest::qWait(50);
    }
    return false;
}

std::optional<mtpsim::Object> tst_MtpSimulationLibrary::onPhone(const std::string &path)
{
    return m_phone->withDevice([&](MtpDevice &d) { return d.find(path); });
}

void tst_MtpSimulationLibrary::addMarker()
{
    m_marker = "marker" + QByteArray::number(++m_markers);
    m_phone->withDevice([this](MtpDevice &d) {
        return d.addFile("/Movies/" + m_marker.toStdString() + ".3gp", Bytes{'m'});
    });
}

void tst_MtpSimulationLibrary::init()
{
    m_phone->withDevice([](MtpDevice &d) {
        d = MtpDevice();
        for (const auto &file : kSeed)
            d.addFile(file.first, Bytes(file.second.begin(), file.second.end()));
        return 0;
    });
    addMarker();
    m_phone->setBusy(false);
    m_phone->setRenumberOnClose(false);
    m_phone->unplugDuringSend(std::nullopt);
    m_phone->answerAgain();
}

void tst_MtpSimulationLibrary::cleanup()
{
    m_phone->unplug();
}

void tst_MtpSimulationLibrary::scenarios_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QByteArray>("path"); // phone path, in the program's code page
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("stored"); // where the phone holds it afterwards, UTF-8

    QTest::newRow("plug") << Fault::None << Action::Connect << QByteArray() << 0 << true
                          << QByteArray();
    QTest::newRow("identity") << Fault::None << Action::Identity << QByteArray() << 0 << true
                              << QByteArray();
    QTest::newRow("free space beyond an int")
        << Fault::None << Action::FreeSpace << QByteArray() << INT_MAX << true << QByteArray();
    QTest::newRow("free space") << Fault::SmallFree << Action::FreeSpace << QByteArray()
                                << kSmallFree << true << QByteArray();
    QTest::newRow("listing") << Fault::None << Action::List << QByteArray() << 0 << true
                             << QByteArray();
    QTest::newRow("upload") << Fault::None << Action::Upload << audio("new tone.mp3") << 70000
                            << true << QByteArray("/Ringtones/new tone.mp3");
    QTest::newRow("upload, Cyrillic name") << Fault::None << Action::Upload << audio(kNewCp1251)
                                           << 3000 << true << QByteArray("/Ringtones/Новый.mp3");
    QTest::newRow("upload into a missing folder")
        << Fault::None << Action::Upload << picture("new/photo.jpg") << 5000 << true
        << QByteArray("/Pictures/new/photo.jpg");
    QTest::newRow("replace") << Fault::None << Action::Upload << audio(kRingCp1251) << 4000 << true
                             << QByteArray("/Ringtones/Звонок.mp3");
    QTest::newRow("delete") << Fault::None << Action::Delete << audio(kRingCp1251) << 0 << true
                            << QByteArray("/Ringtones/Звонок.mp3");
    QTest::newRow("delete, name beyond the code page")
        << Fault::None << Action::Delete << QByteArray("jpg") << 0 << true
        << QByteArray("/Pictures/日本.jpg");
    QTest::newRow("storage full") << Fault::StorageFull << Action::Upload << picture("big.jpg")
                                  << 70000 << false << QByteArray("/Pictures/big.jpg");
    QTest::newRow("unplug mid-send") << Fault::UnplugMidSend << Action::Upload << audio("cut.mp3")
                                     << 70000 << false << QByteArray("/Ringtones/cut.mp3");
    QTest::newRow("restart") << Fault::Renumber << Action::Restart << QByteArray() << 0 << true
                             << QByteArray();
}

void tst_MtpSimulationLibrary::scenarios()
{
    QFETCH(Fault, fault);
    QFETCH(Action, action);
    QFETCH(QByteArray, path);
    QFETCH(int, size);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, stored);

    m_phone->setRenumberOnClose(fault == Fault::Renumber);
    if (fault == Fault::UnplugMidSend)
        m_phone->unplugDuringSend(kUnplugAfter);
    m_phone->withDevice([&](MtpDevice &d) {
        if (fault == Fault::SmallFree)
            d.setFreeBytes(kSmallFree);
        if (fault == Fault::StorageFull)
            d.setFreeBytes(1000);
        return 0;
    });
    const int connectsBefore = g_connects;
    m_phone->plug();
    QVERIFY(waitConnected());
    QCOMPARE(QByteArray(P2K_StatusText()), QByteArray());
    m_phone->withDevice([](MtpDevice &d) {
        d.clearRequestLog();
        return 0;
    });

    switch (action) {
    case Action::Connect:
        QVERIFY(g_connects > connectsBefore || m_markers > 1);
        break;
    case Action::Identity: {
        const QByteArray model = seem(Wire::kModel);
        QCOMPARE(model.size(), 7);
        const char letters[] = {model[0], model[2], model[4], model[6], '\0'};
        QCOMPARE(QByteArray(letters), QByteArray("PM-1"));
        QCOMPARE(seem(Wire::kFirmware).constData(), "R1.00.00_DEMO");
        QCOMPARE(seem(Wire::kFlex).constData(), "DEMO0001");
        QCOMPARE(m_phone->requestCount(), std::size_t(0)); // read from what the open fetched
        break;
    }
    case Action::FreeSpace: {
        unsigned char info[Wire::kVolumeInfoBytes] = {};
        QCOMPARE(File_VolInfo(info, Wire::kVolumeInfoBytes), size);
        QCOMPARE(info[Wire::kVolumeSeparatorAt], '/');
        QCOMPARE(info[Wire::kVolumeLetterAt], 'a');
        QCOMPARE(m_phone->requestCount(), std::size_t(0));
        break;
    }
    case Action::List: {
        const QList<Listed> listing = listAll();
        const QList<QByteArray> tones = pathsUnder(listing, Wire::kAudioFolder);
        QCOMPARE(tones.size(), 3);
        QVERIFY(tones.contains(audio("ring one.mp3")));
        QVERIFY(tones.contains(audio(kRingCp1251)));
        // Beyond the code page: written as an escape, never dropped.
        const QList<QByteArray> pictures = pathsUnder(listing, Wire::kPictureFolder);
        QCOMPARE(pictures.size(), 2);
        QList<QByteArray> escaped = pictures;
        for (const QByteArray &p : tones)
            if (p != audio("ring one.mp3") && p != audio(kRingCp1251))
                escaped << p;
        QCOMPARE(escaped.size(), 3);
        for (const QByteArray &p : escaped)
            QVERIFY2(p.contains('~') && p.contains(';'), p.constData());
        QCOMPARE(pathsUnder(listing, Wire::kVideoFolder).size(), 2); // the clip and the marker
        for (const Listed &e : listing)
            QVERIFY2(!e.path.contains("IMG_0001"), "the camera folder is not a media folder");
        QCOMPARE(m_phone->requestCount(), std::size_t(0)); // answered from the walk
        break;
    }
    case Action::Upload: {
        const Bytes data = payload(size, 'p');
        QCOMPARE(upload(path, data) == Wire::kSuccess, succeeds);
        const auto object = onPhone(stored.toStdString());
        if (fault == Fault::UnplugMidSend) {
            // What the program lists once the phone is back matches what the phone holds.
            addMarker();
            m_phone->plug();
            QVERIFY(waitConnected());
            const auto left = onPhone(stored.toStdString());
            QCOMPARE(pathsUnder(listAll(), Wire::kAudioFolder).contains(path), bool(left));
            break;
        }
        QCOMPARE(bool(object), succeeds);
        if (!succeeds)
            break;
        QVERIFY(object->complete);
        QVERIFY(object->data == data);
        QVERIFY(pathsUnder(listAll(), "/").contains(path));
        break;
    }
    case Action::Delete: {
        QByteArray target = path;
        if (!path.startsWith('/')) {
            // The escaped name exactly as the listing gave it.
            for (const QByteArray &p : pathsUnder(listAll(), Wire::kPictureFolder))
                if (p.endsWith(path) && p.contains('~'))
                    target = p;
        }
        QVERIFY(onPhone(stored.toStdString()));
        QCOMPARE(File_Delete(target.constData()), Wire::kSuccess);
        QVERIFY(!onPhone(stored.toStdString()));
        QCOMPARE(m_phone->requestCount(), std::size_t(1)); // one request, right after a listing
        QVERIFY(!pathsUnder(listAll(), "/").contains(target));
        break;
    }
    case Action::Restart: {
        const int before = m_phone->deviceNumber();
        const int connects = g_connects;
        QCOMPARE(P2K_Restart(), 0);
        QVERIFY(waitConnected());
        QVERIFY(m_phone->deviceNumber() > before);
        QTRY_VERIFY_WITH_TIMEOUT(g_connects > connects, kWaitMs);
        break;
    }
    }
}

void tst_MtpSimulationLibrary::threeReasons()
{
    const auto text = [] { return QByteArray(P2K_StatusText()); };
    // The reason once it has stopped changing (a phone is read before it counts as locked).
    const auto settled = [&text](const QList<QByteArray> &before) {
        QElapsedTimer timer;
        timer.start();
        QByteArray last;
        while (timer.elapsed() < kWaitMs) {
            const QByteArray now = text();
            if (!now.isEmpty() && !before.contains(now) && now == last)
                return now;
            last = now;
            QTest::qWait(1000);
        }
        return QByteArray();
    };

    // No phone at all.
    const QByteArray none = settled({});
    QVERIFY(P2K_GetStatus() != Wire::kStatusConnected);

    // Busy, kept short: libmtp 1.1.20 leaks the device's file descriptor on every open that
    // fails to claim the phone, and umockdev's preload library tracks only 50 of them.
    m_phone->setBusy(true);
    m_phone->plug();
    QTRY_VERIFY_WITH_TIMEOUT(text() != none && !text().isEmpty(), kWaitMs);
    QVERIFY(P2K_GetStatus() != Wire::kStatusConnected);
    const QByteArray busy = text();
    m_phone->unplug();
    m_phone->setBusy(false);
    QTRY_VERIFY_WITH_TIMEOUT(text() == none, kWaitMs);

    // Locked: open, but no storage.
    m_phone->withDevice([](MtpDevice &d) {
        d.setLocked(true);
        return 0;
    });
    m_phone->plug();
    const QByteArray locked = settled({none, busy});
    // Not still "reading": the person learns the phone shows no storage.
    QVERIFY2(locked.toLower().contains("storage"), locked.constData());
    QVERIFY(P2K_GetStatus() != Wire::kStatusConnected);
    QVERIFY(locked != busy);
    qDebug("no phone: %s\nbusy: %s\nlocked: %s", none.constData(), busy.constData(),
           locked.constData());
}

void tst_MtpSimulationLibrary::lyingPhone_data()
{
    QTest::addColumn<Lie>("lie");
    QTest::newRow("sent handle: all ones") << Lie::SentHandleAllOnes;
    QTest::newRow("sent handle: the Ringtones folder") << Lie::SentHandleFolder;
    QTest::newRow("sent handle: a root file") << Lie::SentHandleRootFile;
    QTest::newRow("new folder's handle: the Ringtones folder") << Lie::NewFolderHandle;
    QTest::newRow("a root file listed among Ringtones' children") << Lie::ForeignChild;
    QTest::newRow("dot, empty and control names") << Lie::OddNames;
    QTest::newRow("a tree 40 levels deep") << Lie::DeepTree;
}

void tst_MtpSimulationLibrary::lyingPhone()
{
    QFETCH(Lie, lie);
    constexpr int kLevels = 40;
    constexpr int kWalked = 32; // levels below a media folder the library reads
    std::uint32_t ringtones = 0, notes = 0;
    // The objects of the odd names, by the path the listing should show for each.
    std::map<QByteArray, std::uint32_t> odd;
    m_phone->withDevice([&](MtpDevice &d) {
        ringtones = d.find("/Ringtones")->handle;
        notes = d.addFile("/notes.txt", Bytes{'n'});
        switch (lie) {
        case Lie::SentHandleAllOnes:
            d.lieAboutSentHandle(0xFFFFFFFF);
            break;
        case Lie::SentHandleFolder:
        case Lie::NewFolderHandle:
            d.lieAboutSentHandle(ringtones);
            break;
        case Lie::SentHandleRootFile:
            d.lieAboutSentHandle(notes);
            break;
        case Lie::ForeignChild:
            d.listAlsoIn(notes, ringtones);
            break;
        case Lie::OddNames:
            // A folder "..", made first: the file ".." beside it would take its place.
            odd[audio("~002E;~002E;/in.mp3")] = d.addFile("/Ringtones/../in.mp3", Bytes{'6'});
            odd[audio("~002E;")] = d.addFileIn(ringtones, ".", Bytes{'1'});
            odd[audio("~002E;~002E;")] = d.addFileIn(ringtones, "..", Bytes{'2'});
            odd[audio("~0000;")] = d.addFileIn(ringtones, "", Bytes{'3'});
            odd[audio("a~0001;b~000A;.mp3")] = d.addFileIn(ringtones,
                                                           "a\x01"
                                                           "b\n.mp3",
                                                           Bytes{'4'});
            odd[audio("x~002F;y.mp3")] = d.addFileIn(ringtones, "x/y.mp3", Bytes{'5'});
            break;
        case Lie::DeepTree: {
            std::string folder = "/Ringtones";
            for (int level = 1; level <= kLevels; ++level) {
                folder += "/d";
                d.addFile(folder + "/f" + std::to_string(level) + ".mp3", Bytes{'d'});
            }
            break;
        }
        }
        return 0;
    });
    m_phone->plug();
    QVERIFY(waitConnected());
    const auto held = [this] {
        return m_phone->withDevice([](MtpDevice &d) {
            std::set<std::uint32_t> handles;
            for (const mtpsim::Object &o : d.objects())
                handles.insert(o.handle);
            return handles;
        });
    };
    const std::set<std::uint32_t> before = held();
    const QList<Listed> listing = listAll();
    // Every listed path is one the library's own path check takes.
    for (const Listed &e : listing)
        QVERIFY2(p2k::PhonePath::parse(e.path.constData(), 'a'), e.path.constData());
    const QList<QByteArray> tones = pathsUnder(listing, Wire::kAudioFolder);

    switch (lie) {
    case Lie::SentHandleAllOnes:
    case Lie::SentHandleFolder:
    case Lie::SentHandleRootFile:
    case Lie::NewFolderHandle: {
        const QByteArray path =
            lie == Lie::NewFolderHandle ? picture("new/photo.jpg") : audio("new.mp3");
        QVERIFY(upload(path, payload(3000, 'l')) != Wire::kSuccess);
        QVERIFY(!pathsUnder(listAll(), Wire::kAudioFolder).contains(path));
        // Nothing recorded under the handle the phone named, so nothing a delete could reach.
        QVERIFY(File_Delete(path.constData()) != Wire::kSuccess);
        const std::set<std::uint32_t> after = held();
        QVERIFY(std::includes(after.begin(), after.end(), before.begin(), before.end()));
        QCOMPARE(pathsUnder(listAll(), Wire::kAudioFolder), tones);
        // Nothing went where the lie pointed.
        QVERIFY(!onPhone("/Ringtones/photo.jpg"));
        break;
    }
    case Lie::ForeignChild: {
        QCOMPARE(tones.size(), 3);
        QVERIFY(!tones.contains(audio("notes.txt")));
        QVERIFY(File_Delete(audio("notes.txt").constData()) != Wire::kSuccess);
        QCOMPARE(held(), before);
        break;
    }
    case Lie::OddNames: {
        QCOMPARE(tones.size(), 3 + int(odd.size()));
        std::set<std::uint32_t> left = before;
        for (const auto &[path, handle] : odd) {
            QVERIFY2(tones.contains(path), path.constData());
            // Each deletes exactly its own object.
            QCOMPARE(File_Delete(path.constData()), Wire::kSuccess);
            left.erase(handle);
            QCOMPARE(held(), left);
        }
        break;
    }
    case Lie::DeepTree: {
        QByteArray deepest = "/a/mobile/audio";
        for (int level = 1; level <= kLevels; ++level) {
            deepest += "/d";
            const QByteArray file = deepest + "/f" + QByteArray::number(level) + ".mp3";
            QCOMPARE(tones.contains(file), level <= kWalked);
        }
        // Connected, and the limit is said.
        const QByteArray text(P2K_StatusText());
        QVERIFY2(text.contains(QByteArray::number(kWalked) + " levels"), text.constData());
        const QByteArray last = QByteArray("/a/mobile/audio") + QByteArray("/d").repeated(kWalked) +
                                "/f" + QByteArray::number(kWalked) + ".mp3";
        std::string stored = "/Ringtones";
        for (int level = 1; level <= kWalked; ++level)
            stored += "/d";
        const std::uint32_t handle =
            onPhone(stored + "/f" + std::to_string(kWalked) + ".mp3")->handle;
        QCOMPARE(File_Delete(last.constData()), Wire::kSuccess);
        std::set<std::uint32_t> left = before;
        left.erase(handle);
        QCOMPARE(held(), left);
        break;
    }
    }
    // Never DeleteObject of all ones, nor of 0.
    const std::vector<std::uint32_t> deletes =
        m_phone->withDevice([](MtpDevice &d) { return d.deleteLog(); });
    for (std::uint32_t handle : deletes)
        QVERIFY(handle != 0 && handle != 0xFFFFFFFF);
}

void tst_MtpSimulationLibrary::silentPhone_data()
{
    QTest::addColumn<Stall>("stall");
    QTest::addColumn<QByteArray>("says"); // what went unanswered, in the status text
    QTest::newRow("stall at open") << Stall::AtOpen << QByteArray("the opening");
    QTest::newRow("stalled walk") << Stall::Walk << QByteArray("a folder listing");
    QTest::newRow("stalled delete") << Stall::Delete << QByteArray("a delete");
    QTest::newRow("stall mid-upload") << Stall::MidUpload << QByteArray("an upload");
}

void tst_MtpSimulationLibrary::silentPhone()
{
    QFETCH(Stall, stall);
    QFETCH(QByteArray, says);
    const QByteArray deleted = audio(kRingCp1251);
    const std::string deletedOnPhone = "/Ringtones/Звонок.mp3";
    const QByteArray sent = audio("stalled.mp3");
    const std::string sentOnPhone = "/Ringtones/stalled.mp3";
    const QByteArray text = "stopped answering (" + says + ")";
    const auto told = [&text] { return QByteArray(P2K_StatusText()).contains(text); };

    QElapsedTimer took;
    if (stall == Stall::AtOpen || stall == Stall::Walk) {
        m_phone->stallAt(stall == Stall::AtOpen ? mtpsim::ptp::op::OpenSession
                                                : mtpsim::ptp::op::GetObjectHandles);
        took.start();
        m_phone->plug();
    } else {
        m_phone->plug();
        QVERIFY(waitConnected());
        took.start();
        if (stall == Stall::Delete) {
            m_phone->stallAt(mtpsim::ptp::op::DeleteObject);
            QVERIFY(File_Delete(deleted.constData()) != Wire::kSuccess);
        } else {
            m_phone->stallDuringSend(kUnplugAfter);
            QVERIFY(upload(sent, payload(70000, 's')) != Wire::kSuccess);
        }
        qDebug("the call ended after %lld ms", took.elapsed());
        QVERIFY2(took.elapsed() < kSilentCallMs, QByteArray::number(took.elapsed()).constData());
    }
    QTRY_VERIFY_WITH_TIMEOUT(told(), kWaitMs);
    qDebug("told after %lld ms: %s", took.elapsed(), P2K_StatusText());
    QVERIFY(m_phone->stalled());
    QVERIFY(P2K_GetStatus() != Wire::kStatusConnected);
    QCOMPARE(File_Count(), 0);
    // The program's calls answer at once; nothing more reaches the phone.
    const std::size_t requests = m_phone->requestCount();
    took.restart();
    QVERIFY(File_Delete(audio("ring one.mp3").constData()) != Wire::kSuccess);
    QVERIFY(upload(audio("more.mp3"), payload(100, 'm')) != Wire::kSuccess);
    QVERIFY(P2K_Restart() != Wire::kSuccess);
    QVERIFY2(took.elapsed() < kSilentCallMs, QByteArray::number(took.elapsed()).constData());
    QCOMPARE(m_phone->requestCount(), requests);

    // The phone's MTP service starts over: the library takes it again, and lists what it holds.
    addMarker();
    m_phone->answerAgain();
    QVERIFY(waitConnected());
    QCOMPARE(QByteArray(P2K_StatusText()), QByteArray());
    const QList<QByteArray> listed = pathsUnder(listAll(), "/");
    // The delete never reached the phone's storage, and the phone says so.
    QVERIFY(onPhone(deletedOnPhone));
    QVERIFY(listed.contains(deleted));
    // What arrived of the upload was removed, never listed.
    QVERIFY(!onPhone(sentOnPhone));
    QVERIFY(!listed.contains(sent));
    QVERIFY(listed.contains(audio("ring one.mp3")));
}

void tst_MtpSimulationLibrary::readsBack_data()
{
    QTest::addColumn<QByteArray>("path");   // phone path, in the program's code page
    QTest::addColumn<QByteArray>("stored"); // where the phone holds it, UTF-8
    QTest::addColumn<int>("size");          // -1: the seeded file's
    QTest::addColumn<int>("cancelAfter");   // pieces; 0: read to the end
    constexpr int kLong = 3 * 1024 * 1024 + 12345;
    QTest::newRow("a Cyrillic name")
        << audio(kRingCp1251) << QByteArray("/Ringtones/Звонок.mp3") << -1 << 0;
    QTest::newRow("empty") << QByteArray("/a/mobile/video/empty.3gp")
                           << QByteArray("/Movies/empty.3gp") << 0 << 0;
    QTest::newRow("several pieces")
        << QByteArray("/a/mobile/video/long.3gp") << QByteArray("/Movies/long.3gp") << kLong << 0;
    QTest::newRow("cancelled, then read again")
        << QByteArray("/a/mobile/video/long.3gp") << QByteArray("/Movies/long.3gp") << kLong << 1;
}

void tst_MtpSimulationLibrary::readsBack()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, stored);
    QFETCH(int, size);
    QFETCH(int, cancelAfter);
    if (size >= 0)
        m_phone->withDevice(
            [&](MtpDevice &d) { return d.addFile(stored.toStdString(), payload(size, 'r')); });
    const Bytes expected = onPhone(stored.toStdString())->data;
    m_phone->plug();
    QVERIFY(waitConnected());
    const QList<QByteArray> listed = pathsUnder(listAll(), "/");
    const auto held = heldObjects(*m_phone);
    m_phone->withDevice([](MtpDevice &d) {
        d.clearRequestLog();
        return 0;
    });

    if (cancelAfter > 0) {
        Sunk cancelled;
        cancelled.cancelAfter = cancelAfter;
        QVERIFY(File_Read(path.constData(), &Sunk::take, &cancelled) != Wire::kSuccess);
        QCOMPARE(cancelled.pieces, cancelAfter);
        QCOMPARE(P2K_GetStatus(), Wire::kStatusConnected);
    }
    Sunk sunk;
    QCOMPARE(File_Read(path.constData(), &Sunk::take, &sunk), Wire::kSuccess);
    QVERIFY(sunk.bytes == expected);

    // The object itself and what libmtp asks about it, once a read: no walk, nothing that writes.
    const std::vector<std::uint16_t> asked =
        m_phone->withDevice([](MtpDevice &d) { return d.requestLog(); });
    const std::set<std::uint16_t> ownRequests{mtpsim::ptp::op::GetObject,
                                              mtpsim::ptp::op::GetObjectPropsSupported,
                                              mtpsim::ptp::op::GetObjectPropValue};
    const auto reads = std::ptrdiff_t(cancelAfter > 0 ? 2 : 1);
    QCOMPARE(std::count(asked.begin(), asked.end(), mtpsim::ptp::op::GetObject), reads);
    QCOMPARE(asked.size(), std::size_t(reads) * ownRequests.size());
    for (std::uint16_t op : asked)
        QVERIFY2(ownRequests.count(op), QByteArray::number(op, 16).constData());
    QCOMPARE(heldObjects(*m_phone), held);
    QCOMPARE(pathsUnder(listAll(), "/"), listed);
}

int main(int argc, char **argv)
{
    SimulatedPhone::ensurePreloaded(argv);
    QCoreApplication app(argc, argv);
    tst_MtpSimulationLibrary test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MtpSimulationLibrary.moc"
