// One contract for every way of reaching a phone. Each row drives one transport through the
// library's backend interface with the very calls the program makes, then reads what the listing
// says and what reached the storage itself. Where the transports may differ, the traits table
// says how; how each storage is made, filled and unplugged is its rig's business. Nothing else
// asks which transport a row has.
#include "p2kapi/common/FileRead.h"
#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/folder/FolderPhone.h"
#include "p2kapi/include/Wire.h"
#include "p2kapi/mtp/MtpPhone.h"
#include "p2kapi/virtual/VirtualPhone.h"
#include "tests/p2kapi/FakeLibmtp.h"
#include "tests/p2kapi/FakeMtpPhone.h"
#include "tests/support/TestImage.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace fs = std::filesystem;

enum class Transport { Virtual, Card, Mtp };
Q_DECLARE_METATYPE(Transport)

// The program's calls on a file, in the order an upload makes the first three.
enum class Call { Create, Write, Close, Delete, List };
Q_DECLARE_METATYPE(Call)

// Where a file named in a row comes from.
enum class Origin { Storage, Upload };
Q_DECLARE_METATYPE(Origin)

// What ends a read half-way.
enum class Stop { Sink, Cancel, Gone };
Q_DECLARE_METATYPE(Stop)

namespace
{

// What the transports may do differently, and nothing more.
struct Traits {
    const char *name;
    // The storage names files in UTF-8, which the phone path spells in 1251 (and "~HHHH;" for
    // what 1251 cannot). The virtual phone is the phone's own file system: it keeps the 1251
    // bytes as they are.
    bool utf8Names;
    // A storage name may be no UTF-8 at all: a card's file system takes any bytes, while an MTP
    // phone names everything in Unicode.
    bool foreignBytesInNames;
    // Every file on the volume is listed, as on the phone itself; a card or an MTP storage shows
    // its three media folders only.
    bool listsWholeVolume;
    // The storage can hold symbolic links, which lead nowhere from the phone's paths.
    bool holdsLinks;
};
constexpr std::array<Transport, 3> kTransports{
    {Transport::Virtual, Transport::Card, Transport::Mtp}};
constexpr std::array<Traits, 3> kTraits{{
    {"virtual", false, false, true, true},
    {"card", true, true, false, true},
    {"mtp", true, false, false, false},
}};

const Traits &traits(Transport transport)
{
    return kTraits[std::size_t(transport)];
}

// Rows are "<transport>: <case>".
QTestData &row(Transport transport, const char *what)
{
    return QTest::addRow("%s: %s", traits(transport).name, what) << transport;
}

enum Category { Audio, Picture, Video };
constexpr std::array<std::string_view, 3> kPhoneFolders{
    {Wire::kAudioFolder, Wire::kPictureFolder, Wire::kVideoFolder}};

QByteArray phonePath(int category, const QByteArray &name)
{
    const std::string_view folder = kPhoneFolders[std::size_t(category)];
    return QByteArray(folder.data(), qsizetype(folder.size())) + name;
}

// The model is stored with a zero after each character.
constexpr int kModelStride = 2;

// The connection procedure of each transport's row, counting its calls.
std::array<std::atomic<int>, 3> g_connects{};
template <Transport T> void onConnect()
{
    ++g_connects[std::size_t(T)];
}
constexpr std::array<p2k::PhoneBackend::ConnectProc, 3> kProcedures{
    {&onConnect<Transport::Virtual>, &onConnect<Transport::Card>, &onConnect<Transport::Mtp>}};

// A listing line as the tests compare them.
QByteArray entry(const QByteArray &path, qint64 size)
{
    return path + " (" + QByteArray::number(size) + ")";
}

// The listing as the program reads it: File_Count, then File_List into that many records.
QByteArrayList listing(p2k::PhoneBackend &phone)
{
    const int count = phone.fileCount();
    std::vector<unsigned char> records((std::size_t(std::max(count, 0)) + 1) * Wire::kRecordSize);
    const int filled = phone.fileList(records.data(), count);
    QByteArrayList out;
    if (filled != count)
        out << "<" + QByteArray::number(count) + " counted, " + QByteArray::number(filled) +
                   " filled>";
    for (int i = 0; i < std::min(count, filled); ++i) {
        const unsigned char *record = records.data() + std::size_t(i) * Wire::kRecordSize;
        const unsigned char *size = record + Wire::kSizeOffset;
        const quint32 bytes = quint32(size[0]) | quint32(size[1]) << 8 | quint32(size[2]) << 16 |
                              quint32(size[3]) << 24;
        const char *path = reinterpret_cast<const char *>(record + Wire::kPathOffset);
        out << entry(QByteArray(path, qsizetype(::strnlen(path, Wire::kPathField))), bytes);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QByteArray seem(p2k::PhoneBackend &phone, const Wire::IdentityElement &e, int stride)
{
    QByteArray buffer(e.bytes, '\0');
    if (phone.seemRead(e.element, e.record, e.offset, e.bytes, buffer.data()) != Wire::kSuccess)
        return "<refused>";
    QByteArray text;
    for (int i = 0; i < e.bytes && buffer[i] != '\0'; i += stride)
        text += buffer[i];
    return text;
}

// An upload as the program sends it: the old file deleted (whatever that answers), the new one
// created, written in one call (no bytes at all for an empty file) and closed even after a
// refused write. pieces > 1 writes as another caller might. Each call's answer from the create
// on; a call not made has none. before() runs ahead of each of them.
QList<int> send(
    p2k::PhoneBackend &phone, const QByteArray &path, const QByteArray &bytes, int pieces = 1,
    bool deleteFirst = true, const std::function<void(Call)> &before = [](Call) {})
{
    if (deleteFirst)
        phone.deleteFile(path.constData());
    QList<int> answers;
    before(Call::Create);
    answers << phone.createFile(path.constData(), 0);
    if (answers.back() != Wire::kSuccess)
        return answers;
    const qint64 n = bytes.size();
    for (int i = 0; i < pieces; ++i) {
        const qint64 from = n * i / pieces;
        const qint64 to = n * (i + 1) / pieces;
        before(Call::Write);
        // The last argument is the index of the piece's last byte: n - 1 for the whole file.
        answers << phone.writeFile(bytes.constData() + from, int(to - from), int(to - 1));
        if (answers.back() != Wire::kSuccess)
            break;
    }
    before(Call::Close);
    answers << phone.closeFile();
    return answers;
}

// Which call of an upload refused first: -1 when none did, -2 when a later one then succeeded
// (which would close a lost upload into place).
int firstRefusal(const QList<int> &answers)
{
    const auto first = std::find_if(answers.begin(), answers.end(),
                                    [](int answer) { return answer != Wire::kSuccess; });
    if (first == answers.end())
        return -1;
    if (std::count(first, answers.end(), Wire::kSuccess) != 0)
        return -2;
    return int(first - answers.begin());
}

QByteArray shown(const QList<int> &answers)
{
    QByteArrayList out;
    for (int answer : answers)
        out << QByteArray::number(answer);
    return out.join(", ");
}

// Storage path below the storage's root -> the file's bytes.
using Stored = std::map<QByteArray, QByteArray>;

// One line a file, its bytes in full while short enough to read.
QByteArrayList shown(const Stored &files)
{
    QByteArrayList out;
    for (const auto &[path, bytes] : files) {
        const QByteArray what =
            bytes.size() <= 40
                ? '"' + bytes + '"'
                : QByteArray::number(bytes.size()) + " bytes, sha1 " +
                      QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12);
        out << path + " = " + what;
    }
    return out;
}

Stored filesBelow(const fs::path &root)
{
    Stored files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (fs::is_regular_file(it->symlink_status()))
            files[QByteArray::fromStdString(it->path().lexically_relative(root).generic_string())] =
                TestImage::readLocal(it->path());
    return files;
}

bool writeLocal(const fs::path &file, const QByteArray &bytes)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), std::streamsize(bytes.size()));
    return !ec && bool(out.flush());
}

// A link below `root` to another path below it, by its absolute path.
bool makeLink(const fs::path &root, const QByteArray &link, const QByteArray &target)
{
    const fs::path at = root / link.toStdString();
    std::error_code ec;
    fs::create_directories(at.parent_path(), ec);
    fs::create_symlink(root / target.toStdString(), at, ec);
    return !ec;
}

struct Identity {
    QByteArray model, firmware, flex;
};

// One transport with a storage of its own, made for one row.
class Rig
{
public:
    explicit Rig(Transport transport) : m_transport(transport) {}
    virtual ~Rig() = default;
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Why this machine cannot give the storage; empty when it can.
    virtual QByteArray unavailable() const { return {}; }
    virtual p2k::PhoneBackend &phone() = 0;
    // Where a media folder lies, below the storage's root.
    virtual QByteArray folder(int category) const = 0;
    // A file straight onto the storage, before the phone is opened.
    virtual bool put(const QByteArray &storagePath, const QByteArray &bytes) = 0;
    // Every file on the storage, staging files included.
    virtual Stored stored() const = 0;
    // Takes up the storage's space but for this much.
    virtual bool leaveRoom(std::uint64_t bytes) = 0;
    // The phone goes, as far as the transport can tell.
    virtual bool unplug() = 0;
    // The phone goes, from whatever thread, without waiting for the transport to notice.
    virtual bool pull() { return unplug(); }
    virtual bool plugIn() = 0;
    // A symbolic link at one storage path to the file or folder at another (holdsLinks only).
    virtual bool putLink(const QByteArray &, const QByteArray &) { return false; }
    virtual Identity identity() const = 0;
    virtual std::uint64_t freeBytes() const = 0;

    // The phone opened as the program opens it: the connection procedure is called and the
    // phone says it is connected.
    bool open()
    {
        std::atomic<int> &connects = g_connects[std::size_t(m_transport)];
        connects = 0;
        if (phone().init(kProcedures[std::size_t(m_transport)]) != Wire::kSuccess)
            return false;
        return QTest::qWaitFor(
            [&] { return connects > 0 && phone().status() == Wire::kStatusConnected; }, 10000);
    }

    // Where the file that the phone calls `phoneName` lies, with `utf8Name` for its name on a
    // storage that names files in UTF-8.
    QByteArray storagePath(int category, const QByteArray &phoneName,
                           const QByteArray &utf8Name) const
    {
        return folder(category) + '/' + (traits(m_transport).utf8Names ? utf8Name : phoneName);
    }
    QByteArray storagePath(int category, const QByteArray &name) const
    {
        return storagePath(category, name, name);
    }

private:
    const Transport m_transport;
};

// The virtual phone: a throw-away image with TestImage's phone.ini. The phone itself is one
// for the whole process and is pointed at this row's image.
class VirtualRig final : public Rig
{
public:
    VirtualRig() : Rig(Transport::Virtual)
    {
        m_image.writeIni(m_ini);
        m_image.use();
    }
    // The phone outlives the row: it calls no procedure of ours once the row is over.
    ~VirtualRig() override { phone().init(nullptr); }

    p2k::PhoneBackend &phone() override { return p2k::vphone::VirtualPhone::instance(); }
    QByteArray folder(int category) const override
    {
        // "/a/mobile/audio/" lies at "<image>/a/mobile/audio/".
        const QByteArray path = phonePath(category, {});
        return path.mid(3, path.size() - 4);
    }
    bool put(const QByteArray &storagePath, const QByteArray &bytes) override
    {
        return m_image.addFile("/a/" + storagePath, bytes);
    }
    Stored stored() const override { return filesBelow(m_image.root() / "a"); }
    bool putLink(const QByteArray &storagePath, const QByteArray &target) override
    {
        return makeLink(m_image.root() / "a", storagePath, target);
    }
    bool leaveRoom(std::uint64_t bytes) override
    {
        m_capacity = used() + bytes;
        return setIni("capacity", QByteArray::number(m_capacity));
    }
    bool unplug() override { return setIni("connected", "0"); }
    bool plugIn() override { return setIni("connected", "1"); }
    Identity identity() const override { return {"PM-1", "R1.00.00_DEMO", "TEST_FLEX"}; }
    std::uint64_t freeBytes() const override { return m_capacity - used(); }

private:
    std::uint64_t used() const
    {
        std::uint64_t bytes = 0;
        for (const auto &[path, content] : stored())
            bytes += std::uint64_t(content.size());
        return bytes;
    }
    bool setIni(const QByteArray &key, const QByteArray &value)
    {
        m_ini.removeIf([&](const auto &kv) { return kv.first == key; });
        m_ini.append({key, value});
        return m_image.writeIni(m_ini);
    }

    TestImage m_image;
    TestImage::Ini m_ini;
    std::uint64_t m_capacity = 1000000; // TestImage's
};

// A memory card: a small tmpfs (the card) bind-mounted at the folder the transport watches (the
// card's slot), so the card can come out and go back in with its files kept.
class CardRig final : public Rig
{
    static constexpr const char *kSlotName = "CARD";

public:
    CardRig() : Rig(Transport::Card)
    {
        const fs::path scratch = QFile::encodeName(m_scratch.path()).toStdString();
        m_card = scratch / "card";
        m_slot = scratch / kSlotName;
        fs::create_directory(m_card);
        fs::create_directory(m_slot);
        // Room for a file read in several pieces.
        if (::mount("tmpfs", m_card.c_str(), "tmpfs", 0, "size=4m") != 0) {
            m_unavailable =
                "cannot mount a scratch file system here: " + QByteArray(std::strerror(errno));
            return;
        }
        m_cardMounted = true;
        plugIn();
        m_phone = std::make_unique<p2k::card::FolderPhone>(m_slot.native(), p2k::FolderMap());
    }
    ~CardRig() override
    {
        // Its watcher stops before the card goes.
        m_phone.reset();
        unplug();
        if (m_cardMounted)
            ::umount2(m_card.c_str(), MNT_DETACH);
    }

    QByteArray unavailable() const override { return m_unavailable; }
    p2k::PhoneBackend &phone() override { return *m_phone; }
    QByteArray folder(int category) const override
    {
        return QByteArray::fromStdString(p2k::FolderMap().folders[std::size_t(category)]);
    }
    bool put(const QByteArray &storagePath, const QByteArray &bytes) override
    {
        return writeLocal(m_card / storagePath.toStdString(), bytes);
    }
    Stored stored() const override { return filesBelow(m_card); }
    bool putLink(const QByteArray &storagePath, const QByteArray &target) override
    {
        return makeLink(m_card, storagePath, target);
    }
    bool leaveRoom(std::uint64_t bytes) override
    {
        const std::uint64_t free = freeBytes();
        return free <= bytes ||
               writeLocal(m_card / "filler", QByteArray(qsizetype(free - bytes), 'f'));
    }
    bool unplug() override
    {
        if (m_inSlot && ::umount2(m_slot.c_str(), MNT_DETACH) == 0)
            m_inSlot = false;
        return !m_inSlot;
    }
    bool plugIn() override
    {
        if (!m_inSlot)
            m_inSlot = ::mount(m_card.c_str(), m_slot.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return m_inSlot;
    }
    // A card has no identity of its own: the library's model, the file system, the slot's name.
    Identity identity() const override { return {"Card", "tmpfs", kSlotName}; }
    std::uint64_t freeBytes() const override
    {
        struct statvfs vfs = {};
        if (::statvfs(m_card.c_str(), &vfs) != 0)
            return 0;
        return std::uint64_t(vfs.f_bavail) * std::uint64_t(vfs.f_frsize);
    }

private:
    QTemporaryDir m_scratch;
    fs::path m_card;
    fs::path m_slot;
    bool m_cardMounted = false;
    bool m_inSlot = false;
    QByteArray m_unavailable;
    std::unique_ptr<p2k::card::FolderPhone> m_phone;
};

// An MTP phone: the fake libmtp's, with its internal storage for the volume.
class MtpRig final : public Rig
{
public:
    MtpRig() : Rig(Transport::Mtp)
    {
        FakeMtp::reset();
        m_phone = FakeMtp::makePhone();
    }
    ~MtpRig() override { m_phone.reset(); }

    p2k::PhoneBackend &phone() override { return *m_phone; }
    QByteArray folder(int category) const override
    {
        return QByteArray::fromStdString(p2k::FolderMap().folders[std::size_t(category)]);
    }
    bool put(const QByteArray &storagePath, const QByteArray &bytes) override
    {
        const QByteArrayList parts = storagePath.split('/');
        std::uint32_t parent = FakeMtp::kRoot;
        std::string path;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            path += (path.empty() ? "" : "/") + parts[i].toStdString();
            const std::optional<std::uint32_t> known = FakeMtp::find(path);
            parent = known ? *known : FakeMtp::addFolder(parent, parts[i].toStdString());
        }
        const std::uint32_t id =
            FakeMtp::addFile(parent, parts.back().toStdString(), std::uint64_t(bytes.size()));
        FakeMtp::setContent(id, {bytes.begin(), bytes.end()});
        return true;
    }
    Stored stored() const override
    {
        const std::map<std::uint32_t, FakeMtp::Object> objects = FakeMtp::objects();
        Stored files;
        for (const auto &[id, o] : objects) {
            if (o.folder || o.storage != FakeMtp::kInternal)
                continue;
            QByteArray path = QByteArray::fromStdString(o.name);
            for (std::uint32_t up = o.parent; up != FakeMtp::kRoot;) {
                const auto parent = objects.find(up);
                if (parent == objects.end())
                    break;
                path = QByteArray::fromStdString(parent->second.name) + '/' + path;
                up = parent->second.parent;
            }
            files[path] = QByteArray(reinterpret_cast<const char *>(o.content.data()),
                                     qsizetype(o.content.size()));
            if (std::uint64_t(files[path].size()) != o.size)
                files[path] += " <but " + QByteArray::number(qulonglong(o.size)) + " bytes>";
        }
        return files;
    }
    bool leaveRoom(std::uint64_t bytes) override
    {
        FakeMtp::setStorages(
            {{FakeMtp::kInternal, FakeMtp::kFixedRam, FakeMtp::kReadWrite, bytes}});
        return true;
    }
    bool pull() override
    {
        FakeMtp::setPlugged(false);
        return true;
    }
    bool unplug() override
    {
        FakeMtp::setPlugged(false);
        // A phone gone from USB counts as there for the settle time (Android drops off for a
        // moment when the person answers its question): it is gone once the transport says so.
        return QTest::qWaitFor([&] { return m_phone->status() == 0; }, 10000);
    }
    bool plugIn() override
    {
        // It comes back at another address, as a phone plugged in again does.
        FakeMtp::setPlugged(true, ++m_address);
        return true;
    }
    Identity identity() const override { return {"PM-1", "R1.00.00_DEMO", "DEMO_FLEX_01"}; }
    std::uint64_t freeBytes() const override { return FakeMtp::freeBytes(FakeMtp::kInternal); }

private:
    std::unique_ptr<p2k::mtp::MtpPhone> m_phone;
    int m_address = 5; // the fake phone's first
};

std::unique_ptr<Rig> makeRig(Transport transport)
{
    switch (transport) {
    case Transport::Virtual:
        return std::make_unique<VirtualRig>();
    case Transport::Card:
        return std::make_unique<CardRig>();
    case Transport::Mtp:
        break;
    }
    return std::make_unique<MtpRig>();
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

constexpr int kPiece = int(p2k::FileRead::kPieceBytes);

// What a read handed the program, piece by piece, and whether the phone's progress showed it.
struct Received {
    explicit Received(p2k::PhoneBackend &reader, qint64 fileSize = 0)
        : phone(&reader), size(fileSize)
    {
    }

    p2k::PhoneBackend *phone;
    qint64 size; // the file's
    QByteArray bytes;
    QList<int> pieces;
    // Each piece came while the progress showed a save of the file, with at least those bytes.
    bool progressShown = true;
    // What the sink answers, once it has taken a piece.
    std::function<int()> answer = [] { return 0; };
};

int P2K_CALL receive(void *context, const void *data, int bytes)
{
    auto *r = static_cast<Received *>(context);
    r->bytes.append(static_cast<const char *>(data), bytes);
    r->pieces << bytes;
    const P2kProgress p = r->phone->progress();
    r->progressShown = r->progressShown && p.activity == P2K_ACTIVITY_SAVE && p.total == r->size &&
                       p.done >= r->bytes.size() && p.done <= r->size;
    return r->answer();
}

QByteArray pieceSizes(const QList<int> &pieces)
{
    QByteArrayList out;
    for (int piece : pieces)
        out << QByteArray::number(piece);
    return out.join(", ");
}

bool piecesFit(const QList<int> &pieces)
{
    return std::all_of(pieces.begin(), pieces.end(),
                       [](int piece) { return piece > 0 && piece <= kPiece; });
}

} // namespace

// This row's rig, or the row skipped where this machine cannot make its storage.
#define USE_RIG(transport)                                                                         \
    do {                                                                                           \
        m_rig = makeRig(transport);                                                                \
        if (!m_rig->unavailable().isEmpty())                                                       \
            QSKIP(m_rig->unavailable().constData());                                               \
    } while (false)

class tst_PhoneContract : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    std::unique_ptr<Rig> m_rig;

private slots:
    void initTestCase()
    {
        // The default folder map, whatever the person running the tests has configured.
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void cleanup()
    {
        m_rig.reset();
        QVERIFY2(!FakeMtp::overlapped(), "two libmtp calls ran at once");
    }

    // What the program reads once the phone is there: who it is, its volume, its files.
    void opens_data()
    {
        QTest::addColumn<Transport>("transport");
        for (Transport t : kTransports)
            row(t, "opens");
    }
    void opens()
    {
        QFETCH(Transport, transport);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        QVERIFY(rig.put(rig.storagePath(Audio, "ring.mp3"), pattern(1000)));
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        QCOMPARE(phone.statusText(), std::string());
        const Identity identity = rig.identity();
        QCOMPARE(seem(phone, Wire::kModel, kModelStride), identity.model);
        QCOMPARE(seem(phone, Wire::kFirmware, 1), identity.firmware);
        QCOMPARE(seem(phone, Wire::kFlex, 1), identity.flex);
        unsigned char volume[Wire::kVolumeInfoBytes] = {};
        const int free = phone.volumeInfo(volume, int(sizeof volume));
        QCOMPARE(volume[Wire::kVolumeSeparatorAt], '/');
        QCOMPARE(volume[Wire::kVolumeLetterAt], 'a');
        QCOMPARE(qint64(free), qint64(std::min<std::uint64_t>(rig.freeBytes(), INT_MAX)));
        QCOMPARE(listing(phone), QByteArrayList{entry("/a/mobile/audio/ring.mp3", 1000)});
    }

    // Files put on the storage by someone else list with their phone paths and sizes.
    void lists_data()
    {
        QTest::addColumn<Transport>("transport");
        for (Transport t : kTransports)
            row(t, "files on the storage");
    }
    void lists()
    {
        QFETCH(Transport, transport);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        const struct {
            int category;
            const char *name;
            int size;
        } media[] = {
            {Audio, "ring.mp3", 1000},
            {Audio, "sub/deeper/tone.amr", 10},
            {Picture, "cat.jpg", 3000},
            {Video, "clip.3gp", 0},
        };
        QByteArrayList expected;
        for (const auto &m : media) {
            QVERIFY(rig.put(rig.storagePath(m.category, m.name), pattern(m.size)));
            expected << entry(phonePath(m.category, m.name), m.size);
        }
        for (const QByteArray outside : {"notes.txt", "DCIM/x.jpg"}) {
            QVERIFY(rig.put(outside, outside));
            if (traits(transport).listsWholeVolume)
                expected << entry("/a/" + outside, outside.size());
        }
        std::sort(expected.begin(), expected.end());
        QVERIFY(rig.open());
        QCOMPARE(listing(rig.phone()), expected);
    }

    void uploads_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<int>("category");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("old"); // on the storage before; empty: nothing
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<bool>("deleteFirst");
        const QByteArray big = pattern(100000);
        const QByteArray old = "the old tone, longer than the new one";
        for (Transport t : kTransports) {
            row(t, "empty file") << int(Audio) << QByteArray("empty.mp3") << QByteArray()
                                 << QByteArray() << 1 << true;
            row(t, "one write") << int(Picture) << QByteArray("photo.jpg") << QByteArray() << big
                                << 1 << true;
            row(t, "several writes")
                << int(Video) << QByteArray("clip.3gp") << QByteArray() << big << 7 << true;
            row(t, "replace, deleted first") << int(Audio) << QByteArray("ring.mp3") << old
                                             << QByteArray("new tone") << 1 << true;
            row(t, "replace in place") << int(Audio) << QByteArray("ring.mp3") << old
                                       << QByteArray("new tone") << 1 << false;
        }
    }
    void uploads()
    {
        QFETCH(Transport, transport);
        QFETCH(int, category);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, bytes);
        QFETCH(int, pieces);
        QFETCH(bool, deleteFirst);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        const QByteArray path = phonePath(category, name);
        const QByteArray where = rig.storagePath(category, name);
        QVERIFY(rig.put(rig.storagePath(category, "keep"), "a neighbour"));
        if (!old.isEmpty())
            QVERIFY(rig.put(where, old));
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        QByteArrayList listed = listing(phone);
        Stored expected = rig.stored();

        QCOMPARE(send(phone, path, bytes, pieces, deleteFirst),
                 QList<int>(2 + pieces, Wire::kSuccess));
        listed.removeAll(entry(path, old.size()));
        listed << entry(path, bytes.size());
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listing(phone), listed);
        expected[where] = bytes;
        QCOMPARE(shown(rig.stored()), shown(expected));
    }

    void deletes_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<bool>("present");
        for (Transport t : kTransports) {
            row(t, "delete") << true;
            row(t, "delete a missing file") << false;
        }
    }
    void deletes()
    {
        QFETCH(Transport, transport);
        QFETCH(bool, present);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        const QByteArray path = phonePath(Picture, "gone.jpg");
        const QByteArray where = rig.storagePath(Picture, "gone.jpg");
        QVERIFY(rig.put(rig.storagePath(Picture, "keep.jpg"), "kept"));
        if (present)
            QVERIFY(rig.put(where, "to go"));
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        QByteArrayList listed = listing(phone);
        Stored expected = rig.stored();

        const int answer = phone.deleteFile(path.constData());
        if (present) {
            QCOMPARE(answer, Wire::kSuccess);
            listed.removeAll(entry(path, 5));
            expected.erase(where);
        } else {
            QVERIFY(answer != Wire::kSuccess);
        }
        QCOMPARE(listing(phone), listed);
        QCOMPARE(shown(rig.stored()), shown(expected));
    }

    // Phone paths are 1251 bytes; a storage that names files in UTF-8 gets them in UTF-8, and
    // what 1251 cannot spell travels as "~HHHH;". Both ways, and what is listed can be deleted.
    void names_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<int>("category");
        QTest::addColumn<QByteArray>("phoneName"); // 1251
        QTest::addColumn<QByteArray>("utf8Name");  // as a UTF-8 storage names it
        const struct {
            const char *what;
            Origin origin;
            int category;
            QByteArray phoneName;
            QByteArray utf8Name;
            bool foreignBytes;
        } cases[] = {
            {"cyrillic name on the storage", Origin::Storage, Picture, "\xD4\xEE\xF2\xEE.jpg",
             "Фото.jpg", false},
            {"cyrillic name uploaded", Origin::Upload, Audio, "\xCC\xE5\xEB\xEE\xE4\xE8\xFF.mp3",
             "Мелодия.mp3", false},
            {"name 1251 cannot spell on the storage", Origin::Storage, Audio, "~65E5;~672C;.mp3",
             "日本.mp3", false},
            {"name 1251 cannot spell uploaded", Origin::Upload, Audio, "~65E5;~672C;.mp3",
             "日本.mp3", false},
            // A stray byte is written as U+DC00 plus the byte.
            {"name that is no UTF-8 on the storage", Origin::Storage, Picture, "a~DCFF;b.jpg",
             "a\xFF"
             "b.jpg",
             true},
        };
        for (Transport t : kTransports)
            for (const auto &c : cases)
                if (!c.foreignBytes || traits(t).foreignBytesInNames)
                    row(t, c.what) << c.origin << c.category << c.phoneName << c.utf8Name;
    }
    void names()
    {
        QFETCH(Transport, transport);
        QFETCH(Origin, origin);
        QFETCH(int, category);
        QFETCH(QByteArray, phoneName);
        QFETCH(QByteArray, utf8Name);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        const QByteArray path = phonePath(category, phoneName);
        const QByteArray where = rig.storagePath(category, phoneName, utf8Name);
        const QByteArray bytes = "named " + utf8Name;
        if (origin == Origin::Storage)
            QVERIFY(rig.put(where, bytes));
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        Stored expected = rig.stored();
        if (origin == Origin::Upload) {
            QCOMPARE(send(phone, path, bytes), QList<int>(3, Wire::kSuccess));
            expected[where] = bytes;
        }
        QCOMPARE(listing(phone), QByteArrayList{entry(path, bytes.size())});
        QCOMPARE(shown(rig.stored()), shown(expected));

        QCOMPARE(phone.deleteFile(path.constData()), Wire::kSuccess);
        QCOMPARE(listing(phone), QByteArrayList());
        expected.erase(where);
        QCOMPARE(shown(rig.stored()), shown(expected));
    }

    // No room for the file: the write or the close refuses it, and nothing of it stays.
    void noRoom_data()
    {
        QTest::addColumn<Transport>("transport");
        for (Transport t : kTransports)
            row(t, "no room");
    }
    void noRoom()
    {
        QFETCH(Transport, transport);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        constexpr int kRoom = 64 * 1024;
        QVERIFY(rig.put(rig.storagePath(Picture, "keep.jpg"), "kept"));
        QVERIFY(rig.leaveRoom(kRoom));
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        const QByteArrayList listed = listing(phone);
        const Stored before = rig.stored();

        const QList<int> answers = send(phone, phonePath(Picture, "big.jpg"), pattern(2 * kRoom));
        QCOMPARE(answers.size(), 3);
        const int refused = firstRefusal(answers);
        QVERIFY2(refused == 1 || refused == 2, ("answers " + shown(answers)).constData());
        QCOMPARE(listing(phone), listed);
        QCOMPARE(shown(rig.stored()), shown(before));
    }

    // The phone goes just before one of the program's calls: that call fails (an upload's at
    // the latest by its close), nothing is listed, and nothing half-done stays on the storage,
    // which shows what it held before once the phone is back.
    void phoneGone_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<Call>("call");
        const std::pair<const char *, Call> calls[] = {
            {"gone at create", Call::Create}, {"gone at write", Call::Write},
            {"gone at close", Call::Close},   {"gone at delete", Call::Delete},
            {"gone at list", Call::List},
        };
        for (Transport t : kTransports)
            for (const auto &[what, call] : calls)
                row(t, what) << call;
    }
    void phoneGone()
    {
        QFETCH(Transport, transport);
        QFETCH(Call, call);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        const QByteArray kept = phonePath(Audio, "keep.mp3");
        QVERIFY(rig.put(rig.storagePath(Audio, "keep.mp3"), "kept"));
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        const Stored before = rig.stored();

        switch (call) {
        case Call::Create:
        case Call::Write:
        case Call::Close: {
            bool unplugged = false;
            const QList<int> answers =
                send(phone, phonePath(Audio, "new.mp3"), "new tone", 1, true, [&](Call next) {
                    if (next == call)
                        unplugged = rig.unplug();
                });
            QVERIFY(unplugged);
            // Create, write and close answer at 0, 1 and 2.
            QCOMPARE(firstRefusal(answers), int(call));
            QCOMPARE(answers.size(), call == Call::Create ? 1 : 3);
            break;
        }
        case Call::Delete:
            QVERIFY(rig.unplug());
            QVERIFY(phone.deleteFile(kept.constData()) != Wire::kSuccess);
            break;
        case Call::List:
            QVERIFY(rig.unplug());
            break;
        }
        QCOMPARE(phone.fileCount(), 0);
        std::array<unsigned char, Wire::kRecordSize> record{};
        QCOMPARE(phone.fileList(record.data(), 1), 0);
        QCOMPARE(shown(rig.stored()), shown(before));

        // A person takes longer than a poll to plug it back in.
        QTRY_COMPARE(phone.status(), 0);
        QVERIFY(rig.plugIn());
        QTRY_COMPARE(phone.status(), Wire::kStatusConnected);
        QCOMPARE(listing(phone), QByteArrayList{entry(kept, 4)});
    }

    // A file read off the phone comes whole and in order, in pieces of at most a MiB, while the
    // progress shows the save; the phone holds and lists what it did before.
    void reads_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<int>("category");
        QTest::addColumn<QByteArray>("phoneName"); // 1251
        QTest::addColumn<QByteArray>("utf8Name");  // as a UTF-8 storage names it
        QTest::addColumn<int>("size");
        for (Transport t : kTransports) {
            row(t, "read an empty file")
                << int(Video) << QByteArray("empty.3gp") << QByteArray("empty.3gp") << 0;
            row(t, "read one piece")
                << int(Audio) << QByteArray("ring.mp3") << QByteArray("ring.mp3") << 1000;
            row(t, "read exactly one whole piece")
                << int(Picture) << QByteArray("one.jpg") << QByteArray("one.jpg") << kPiece;
            row(t, "read several pieces") << int(Picture) << QByteArray("big.jpg")
                                          << QByteArray("big.jpg") << 2 * kPiece + kPiece / 2;
            row(t, "read from a subfolder") << int(Audio) << QByteArray("sub/deeper/tone.amr")
                                            << QByteArray("sub/deeper/tone.amr") << 10;
            row(t, "read a Cyrillic name") << int(Picture) << QByteArray("\xD4\xEE\xF2\xEE.jpg")
                                           << QByteArray("Фото.jpg") << 3000;
            row(t, "read a name 1251 cannot spell")
                << int(Audio) << QByteArray("~65E5;~672C;.mp3") << QByteArray("日本.mp3") << 3000;
        }
    }
    void reads()
    {
        QFETCH(Transport, transport);
        QFETCH(int, category);
        QFETCH(QByteArray, phoneName);
        QFETCH(QByteArray, utf8Name);
        QFETCH(int, size);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        const QByteArray bytes = pattern(size);
        QVERIFY(rig.put(rig.storagePath(category, phoneName, utf8Name), bytes));
        QVERIFY(rig.put(rig.storagePath(category, "neighbour"), "a neighbour"));
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        const QByteArrayList listed = listing(phone);
        const Stored before = rig.stored();

        // A cancel while nothing is under way is forgotten.
        phone.cancel();
        Received got(phone, size);
        QCOMPARE(phone.readFile(phonePath(category, phoneName).constData(), &receive, &got),
                 Wire::kSuccess);
        QCOMPARE(got.bytes.size(), bytes.size());
        QVERIFY(got.bytes == bytes);
        QVERIFY2(piecesFit(got.pieces), pieceSizes(got.pieces).constData());
        QVERIFY(got.progressShown);
        QCOMPARE(phone.progress().activity, P2K_ACTIVITY_NONE);
        QCOMPARE(listing(phone), listed);
        QCOMPARE(shown(rig.stored()), shown(before));
    }

    // A path the listing does not give for a file of the three media folders reads nothing,
    // whatever lies behind it, and never reaches the sink.
    void readRefused_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<QByteArray>("path");
        for (Transport t : kTransports) {
            row(t, "read a missing file") << phonePath(Audio, "none.mp3");
            row(t, "read a folder") << phonePath(Audio, "sub");
            row(t, "read outside the media folders") << QByteArray("/a/notes.txt");
            row(t, "read out of a media folder by '..'") << phonePath(Audio, "../../notes.txt");
            row(t, "read on another volume") << QByteArray("/b/mobile/audio/ring.mp3");
            if (traits(t).holdsLinks) {
                row(t, "read through a link to a file") << phonePath(Audio, "link.mp3");
                row(t, "read through a link to a folder") << phonePath(Audio, "linked/notes.txt");
            }
        }
    }
    void readRefused()
    {
        QFETCH(Transport, transport);
        QFETCH(QByteArray, path);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        QVERIFY(rig.put("notes.txt", "private notes"));
        QVERIFY(rig.put("private/notes.txt", "more private notes"));
        QVERIFY(rig.put(rig.storagePath(Audio, "ring.mp3"), "a tone"));
        QVERIFY(rig.put(rig.storagePath(Audio, "sub/tone.amr"), "another tone"));
        if (traits(transport).holdsLinks) {
            QVERIFY(rig.putLink(rig.storagePath(Audio, "link.mp3"), "notes.txt"));
            QVERIFY(rig.putLink(rig.storagePath(Audio, "linked"), "private"));
        }
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        const QByteArrayList listed = listing(phone);
        const Stored before = rig.stored();

        Received got(phone);
        QVERIFY(phone.readFile(path.constData(), &receive, &got) != Wire::kSuccess);
        QCOMPARE(got.pieces, QList<int>());
        QCOMPARE(phone.progress().activity, P2K_ACTIVITY_NONE);
        QCOMPARE(listing(phone), listed);
        QCOMPARE(shown(rig.stored()), shown(before));
    }

    // A read ended half-way fails, hands over nothing more, and changes nothing on the phone,
    // which reads the file whole again afterwards.
    void readStops_data()
    {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<Stop>("stop");
        for (Transport t : kTransports) {
            row(t, "the sink stops the read") << Stop::Sink;
            row(t, "cancel mid-read") << Stop::Cancel;
            row(t, "phone gone mid-read") << Stop::Gone;
        }
    }
    void readStops()
    {
        QFETCH(Transport, transport);
        QFETCH(Stop, stop);
        USE_RIG(transport);
        Rig &rig = *m_rig;
        const QByteArray path = phonePath(Video, "long.3gp");
        const QByteArray bytes = pattern(2 * kPiece + kPiece / 2);
        QVERIFY(rig.put(rig.storagePath(Video, "long.3gp"), bytes));
        QVERIFY(rig.open());
        p2k::PhoneBackend &phone = rig.phone();
        const QByteArrayList listed = listing(phone);
        const Stored before = rig.stored();

        bool pulled = false;
        Received got(phone, bytes.size());
        got.answer = [&] {
            switch (stop) {
            case Stop::Sink:
                break;
            case Stop::Cancel:
                phone.cancel();
                return 0;
            case Stop::Gone:
                pulled = rig.pull();
                return 0;
            }
            return 1;
        };
        QVERIFY(phone.readFile(path.constData(), &receive, &got) != Wire::kSuccess);
        QCOMPARE(got.pieces.size(), 1);
        QVERIFY(got.bytes == bytes.left(got.bytes.size()));
        QCOMPARE(phone.progress().activity, P2K_ACTIVITY_NONE);
        QCOMPARE(shown(rig.stored()), shown(before));
        if (stop == Stop::Gone) {
            QVERIFY(pulled);
            QVERIFY(rig.unplug());
            QTRY_COMPARE(phone.status(), 0);
            QVERIFY(rig.plugIn());
            QTRY_COMPARE(phone.status(), Wire::kStatusConnected);
        }
        QCOMPARE(listing(phone), listed);

        Received again(phone, bytes.size());
        QCOMPARE(phone.readFile(path.constData(), &receive, &again), Wire::kSuccess);
        QVERIFY(again.bytes == bytes);
    }
};

QTEST_GUILESS_MAIN(tst_PhoneContract)
#include "tst_PhoneContract.moc"
