// The library reaching a memory card: P2K_PHONE names a folder on a mounted file system.
// The choice is made once per process, so this executable always points at one folder and
// mounts a scratch file system there (tmpfs, when this process may mount).
#include "p2kapi/folder/Mounts.h"
#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"
#include "tests/support/TestImage.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <climits>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Counts the connect callbacks the library makes. init() zeroes it before each test, so a test
// that waits for 1 or 2 counts only its own connects. It is atomic so that reads inside QTRY
// polling stay well-defined if the library calls onConnect from a thread of its own.
std::atomic<int> g_connects{0};
void onConnect()
{
    ++g_connects;
}

// Returns the paths the library lists, in the order File_List gives them. The buffer holds
// File_Count() records of Wire::kRecordSize bytes each; a negative count is clamped to an empty
// buffer. Only the `filled` records that File_List reports are read, each as a NUL-terminated
// string at kPathOffset.
QByteArrayList listing()
{
    const int count = File_Count();
    // For example, a count of 3 gives 3 * kRecordSize bytes. A count of 0 leaves the buffer empty,
    // and File_List is asked for 0 records.
    std::vector<unsigned char> buffer(std::size_t(std::max(count, 0)) * Wire::kRecordSize);
    const int filled = File_List(buffer.data(), count);
    QByteArrayList out;
    for (int i = 0; i < filled; ++i)
        out.append(QByteArray(reinterpret_cast<const char *>(
            buffer.data() + std::size_t(i) * Wire::kRecordSize + Wire::kPathOffset)));
    return out;
}

// Reads one identity element into a zeroed 64-byte buffer, so e.bytes must not exceed 64. It keeps
// every stride-th byte up to the first NUL it lands on. With stride 2, the bytes "C\0a\0r\0d\0"
// give i = 0, 2, 4, 6 and so "Card". A failed read returns "<failed>", so the caller's comparison
// shows the failure.
QByteArray seemText(const Wire::IdentityElement &e, int stride)
{
    char buffer[64] = {};
    if (Seem_Read(e.element, e.record, e.offset, e.bytes, buffer) != 0)
        return "<failed>";
    QByteArray text;
    for (int i = 0; i < e.bytes && buffer[i]; i += stride)
        text += buffer[i];
    return text;
}

// As the program sends a file: closed even after a refused write.
int upload(const QByteArray &path, const QByteArray &bytes)
{
    // A refused create returns at once; no file was opened, so there is nothing to close.
    if (const int r = File_Create(path.constData(), 0); r != 0)
        return r;
    // An empty body skips File_Write altogether, so a zero-length upload is only a create and a
    // close.
    const int written = bytes.isEmpty() ? 0 : File_Write(bytes.constData(), int(bytes.size()), 4);
    // The close runs even after a refused write, so the library is never left with an open file
    // for the next call.
    const int closed = File_Close();
    // A write error wins over the close result; otherwise the caller sees whether the close
    // succeeded.
    return written != 0 ? written : closed;
}

// Creates the missing parent folders and ignores any error there, because a failure shows up
// anyway when the open fails. It returns true only when every byte was written.
bool writeLocal(const fs::path &file, const QByteArray &bytes)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    QFile f(QFile::decodeName(file.c_str()));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Whether a folder lies on the file system mounted at "/", the one place a card never is.
bool onRootFileSystem(const fs::path &folder)
{
    // Two paths are on one file system when their st_dev values match. If either stat fails, the
    // answer is false.
    struct stat a = {}, b = {};
    return ::stat(folder.c_str(), &a) == 0 && ::stat("/", &b) == 0 && a.st_dev == b.st_dev;
}

} // namespace

class tst_FolderPhone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mountTable_data();
    void mountTable();
    void mountKinds_data();
    void mountKinds();
    void reasonWithoutACard_data();
    void reasonWithoutACard();
    void listsTheMediaFoldersOnly();
    void identityAndFreeSpace();
    void uploadReplaceDelete();
    void refusedPaths_data();
    void refusedPaths();
    void fullCardRefusesTheUpload();
    void cardGoingAwayIsAnUnplug_data();
    void cardGoingAwayIsAnUnplug();
    void restartReconnects();

private:
    // Mounts a tmpfs at m_card with the given options (4 MiB by default) and records the result in
    // m_mounted.
    bool mountCard(const char *options = "size=4m");
    void unmountCard();

    // The parent of both the card folder and the config folder. It is removed when the test object
    // goes.
    QTemporaryDir m_scratch;
    // The folder named by P2K_PHONE. Each test creates it as it needs, and cleanup() removes it
    // again.
    fs::path m_card;
    // A folder a test made outside the scratch folder, removed after it.
    fs::path m_elsewhere;
    // True only while this object has a tmpfs mounted at m_card, so unmountCard() detaches only
    // its own mounts.
    bool m_mounted = false;
    // Empty when mounting works here; otherwise it holds the reason that tests needing a card skip
    // with.
    QByteArray m_cannotMount;
};

void tst_FolderPhone::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    // encodeName gives the scratch path in local 8-bit form, which is what std::filesystem and the
    // environment variables take.
    const fs::path scratch = QFile::encodeName(m_scratch.path()).toStdString();
    m_card = scratch / "card";
    // Before the library's first call: the choice is read once.
    qputenv("P2K_PHONE", QByteArray::fromStdString(m_card.native()));
    // The audio folder lies two levels down; the others keep their defaults.
    const fs::path config = scratch / "config";
    // The config names phone=/elsewhere, yet every status text below is expected to name m_card.
    // P2K_PHONE therefore takes precedence over this setting.
    QVERIFY(writeLocal(config / "phonemedia" / "phonemedia.conf",
                       "[General]\nphone=/elsewhere\n[folders]\naudio=Media/Tones\n"));
    // Points the library at this config folder, so audio maps to Media/Tones and not to its
    // default.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.native()));

    fs::create_directory(m_card);
    // This is a probe only: a small tmpfs is mounted and unmounted at once to learn whether this
    // process may mount. errno is read right after the failed call, before anything else can
    // change it.
    if (::mount("tmpfs", m_card.c_str(), "tmpfs", 0, "size=1m") == 0) {
        ::umount(m_card.c_str());
    } else {
        m_cannotMount =
            "cannot mount a scratch file system here: " + QByteArray(std::strerror(errno));
    }
    // Removes the probe folder so that each test begins with no card folder at all. The "missing"
    // row of reasonWithoutACard depends on this.
    fs::remove(m_card);
}

void tst_FolderPhone::init()
{
    g_connects = 0;
}

// First re-initialises the library with a null callback, then detaches any card, removes the card
// folder and removes any folder made outside the scratch folder. Every error is swallowed through
// ec, since a test may already have removed or never made any of these.
void tst_FolderPhone::cleanup()
{
    P2K_Init(nullptr);
    unmountCard();
    std::error_code ec;
    // remove_all does not follow symlinks, so the "link" rows remove only the link and never touch
    // /proc or /sys.
    fs::remove_all(m_card, ec);
    if (!m_elsewhere.empty())
        fs::remove_all(m_elsewhere, ec);
    m_elsewhere.clear();
}

bool tst_FolderPhone::mountCard(const char *options)
{
    std::error_code ec;
    fs::create_directories(m_card, ec);
    m_mounted = ::mount("tmpfs", m_card.c_str(), "tmpfs", 0, options) == 0;
    return m_mounted;
}

void tst_FolderPhone::unmountCard()
{
    // MNT_DETACH unmounts lazily, so the unmount succeeds even while the library still holds a
    // file open on the card.
    if (m_mounted)
        ::umount2(m_card.c_str(), MNT_DETACH);
    m_mounted = false;
}

// Skips a test that needs a card where this process cannot mount one.
#define MOUNT_OR_SKIP()                                                                            \
    do {                                                                                           \
        if (!m_cannotMount.isEmpty())                                                              \
            QSKIP(m_cannotMount.constData());                                                      \
        QVERIFY(mountCard());                                                                      \
    } while (false)

// Each row gives a mount table in /proc/self/mountinfo form, a path, and the "major:minor" device
// of that path as stat would report it. The rows require a mount whose device matches the path to
// be preferred over a longer prefix ("left behind after an unmount" falls to "/"). With no device
// match, the longest prefix wins (the btrfs row). Prefixes match whole components only, "\040"
// decodes to a space, a later line at the same point wins, and malformed lines are ignored.
void tst_FolderPhone::mountTable_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("point"); // empty: none found
    QTest::addColumn<QByteArray>("type");

    const QByteArray table = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "30 21 8:17 / /media/me/CARD rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
                             "31 21 8:33 / /media/me/My\\040Card rw - exfat /dev/sdc1 rw\n"
                             "32 21 0:40 / /media/me/CARDS rw - tmpfs tmpfs rw\n";
    QTest::newRow("the mount point itself")
        << table << QByteArray("/media/me/CARD") << QByteArray("8:17")
        << QByteArray("/media/me/CARD") << QByteArray("vfat");
    QTest::newRow("a folder inside")
        << table << QByteArray("/media/me/CARD/DCIM") << QByteArray("8:17")
        << QByteArray("/media/me/CARD") << QByteArray("vfat");
    QTest::newRow("a name that only starts the same")
        << table << QByteArray("/media/me/CARDS") << QByteArray("0:40")
        << QByteArray("/media/me/CARDS") << QByteArray("tmpfs");
    QTest::newRow("escaped space") << table << QByteArray("/media/me/My Card") << QByteArray("8:33")
                                   << QByteArray("/media/me/My Card") << QByteArray("exfat");
    QTest::newRow("left behind after an unmount")
        << table << QByteArray("/media/me/CARD") << QByteArray("8:1") << QByteArray("/")
        << QByteArray("ext4");
    QTest::newRow("on the root") << table << QByteArray("/home/me") << QByteArray("8:1")
                                 << QByteArray("/") << QByteArray("ext4");
    QTest::newRow("mounted twice, the top one wins")
        << table + "40 30 8:49 / /media/me/CARD rw - ntfs3 /dev/sdd1 rw\n"
        << QByteArray("/media/me/CARD") << QByteArray("8:49") << QByteArray("/media/me/CARD")
        << QByteArray("ntfs3");
    QTest::newRow("a device of its own per subvolume")
        << QByteArray("21 1 0:30 / / rw - btrfs /dev/sda2 rw\n"
                      "22 21 0:31 /home /home rw - btrfs /dev/sda2 rw\n")
        << QByteArray("/home/me") << QByteArray("0:55") << QByteArray("/home")
        << QByteArray("btrfs");
    QTest::newRow("broken lines skipped")
        << QByteArray("garbage\n30 21 x / /media/me/CARD rw - vfat s rw\n") + table
        << QByteArray("/media/me/CARD") << QByteArray("8:17") << QByteArray("/media/me/CARD")
        << QByteArray("vfat");
    QTest::newRow("no table") << QByteArray() << QByteArray("/media/me/CARD") << QByteArray("8:17")
                              << QByteArray() << QByteArray();
}

void tst_FolderPhone::mountTable()
{
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, point);
    QFETCH(QByteArray, type);

    // Splits "8:17" into major 8 and minor 17, which are passed separately. Every row, including
    // "no table", supplies a device with a colon, so d[1] exists.
    const QByteArrayList d = device.split(':');
    const auto mount = p2k::card::mountHolding(table.toStdString(), path.toStdString(),
                                               d[0].toUInt(), d[1].toUInt());
    // An empty expected point means mountHolding must return no mount.
    QCOMPARE(mount.has_value(), !point.isEmpty());
    if (mount) {
        QCOMPARE(QByteArray::fromStdString(mount->point), point);
        QCOMPARE(QByteArray::fromStdString(mount->type), type);
    }
}

// The rows set these rules. "/" is SystemDisk whatever its type. Kernel file system types are
// Pseudo wherever they are mounted. tmpfs and ramfs count as SystemMemory only at /dev/shm, at
// /run and below it, below /sys, and at exactly /tmp or /var/tmp; anywhere else they are Card.
// Prefixes match by whole path component, so "/runtime" is not under "/run".
void tst_FolderPhone::mountKinds_data()
{
    using p2k::card::MountKind;
    QTest::addColumn<QByteArray>("point");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<MountKind>("kind");

    const auto row = [](const char *name, const char *point, const char *type, MountKind kind) {
        QTest::newRow(name) << QByteArray(point) << QByteArray(type) << kind;
    };
    row("a card", "/media/me/CARD", "vfat", MountKind::Card);
    row("a disk of the person's", "/home", "ext4", MountKind::Card);
    row("removable media under /run", "/run/media/me/CARD", "exfat", MountKind::Card);
    row("the root", "/", "ext4", MountKind::SystemDisk);
    row("the root, whatever its type", "/", "tmpfs", MountKind::SystemDisk);
    row("proc", "/proc", "proc", MountKind::Pseudo);
    row("sysfs", "/sys", "sysfs", MountKind::Pseudo);
    row("devices", "/dev", "devtmpfs", MountKind::Pseudo);
    row("terminals", "/dev/pts", "devpts", MountKind::Pseudo);
    row("control groups", "/sys/fs/cgroup", "cgroup2", MountKind::Pseudo);
    row("message queues", "/dev/mqueue", "mqueue", MountKind::Pseudo);
    row("proc mounted where a card goes", "/media/me/CARD", "proc", MountKind::Pseudo);
    row("shared memory", "/dev/shm", "tmpfs", MountKind::SystemMemory);
    row("runtime files", "/run", "tmpfs", MountKind::SystemMemory);
    row("a person's runtime folder", "/run/user/1000", "tmpfs", MountKind::SystemMemory);
    row("a ramfs under /sys", "/sys/fs/x", "ramfs", MountKind::SystemMemory);
    row("a memory /tmp", "/tmp", "tmpfs", MountKind::SystemMemory);
    row("a memory /var/tmp", "/var/tmp", "tmpfs", MountKind::SystemMemory);
    row("a tmpfs a person mounted in /tmp", "/tmp/card", "tmpfs", MountKind::Card);
    row("a tmpfs a person mounted elsewhere", "/media/me/RAM", "tmpfs", MountKind::Card);
    row("a ramfs a person mounted", "/home/me/ram", "ramfs", MountKind::Card);
    row("names that only start the same", "/runtime", "tmpfs", MountKind::Card);
    row("/devices", "/devices/x", "tmpfs", MountKind::Card);
}

void tst_FolderPhone::mountKinds()
{
    QFETCH(QByteArray, point);
    QFETCH(QByteArray, type);
    QFETCH(p2k::card::MountKind, kind);
    // Only point and type are set; the other fields of the Mount keep their defaults, so kindOf is
    // shown to need nothing else.
    p2k::card::Mount mount;
    mount.point = point.toStdString();
    mount.type = type.toStdString();
    QCOMPARE(p2k::card::kindOf(mount), kind);
}

// The kind column names the setup that reasonWithoutACard performs: a plain word, or "mount TYPE",
// or "link TARGET", or "shm". The reason column is a piece of text the status must contain.
void tst_FolderPhone::reasonWithoutACard_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("no folder") << QByteArray("missing") << QByteArray("does not exist");
    QTest::newRow("a file") << QByteArray("file") << QByteArray("is not a folder");
    QTest::newRow("a plain folder") << QByteArray("folder") << QByteArray("nothing is mounted");
    QTest::newRow("unreadable") << QByteArray("unreadable") << QByteArray("cannot be read");
    // Mounted file systems that hold no files of a person's, reached as a person would.
    QTest::newRow("proc mounted there")
        << QByteArray("mount proc") << QByteArray("is on proc, a file system of the kernel's");
    QTest::newRow("message queues mounted there")
        << QByteArray("mount mqueue") << QByteArray("is on mqueue, a file system of the kernel's");
    QTest::newRow("a link into /proc")
        << QByteArray("link /proc/self") << QByteArray("is on proc, a file system of the kernel's");
    QTest::newRow("a link into /sys") << QByteArray("link /sys/kernel")
                                      << QByteArray("is on sysfs, a file system of the kernel's");
    QTest::newRow("a folder in /dev/shm")
        << QByteArray("shm")
        << QByteArray("is on the system's own memory file system (tmpfs at /dev/shm)");
}

void tst_FolderPhone::reasonWithoutACard()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, reason);

    if (kind == "file") {
        QVERIFY(writeLocal(m_card, "not a card"));
    } else if (kind == "folder") {
        fs::create_directory(m_card);
        // If the scratch folder is itself on a file system other than the root one, a bare folder
        // here would not read as "nothing is mounted".
        if (!onRootFileSystem(m_card))
            QSKIP("the scratch folder is on a mounted file system of its own");
    } else if (kind == "unreadable") {
        // Root ignores permission bits, so a folder with no permissions would still be readable.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        fs::create_directory(m_card);
        fs::permissions(m_card, fs::perms::none);
    } else if (kind.startsWith("mount ")) {
        // Drops the "mount " prefix, for example "mount proc" becomes "proc", which serves as both
        // source and type.
        const QByteArray type = kind.mid(6);
        if (!m_cannotMount.isEmpty())
            QSKIP(m_cannotMount.constData());
        fs::create_directory(m_card);
        m_mounted = ::mount(type.constData(), m_card.c_str(), type.constData(), 0, nullptr) == 0;
        if (!m_mounted)
            QSKIP(QByteArray("cannot mount " + type + " here: " + std::strerror(errno)));
    } else if (kind.startsWith("link ")) {
        // Drops the "link " prefix. Rows whose target is absent on this machine are skipped.
        const fs::path target = kind.mid(5).toStdString();
        if (!fs::is_directory(target))
            QSKIP(QByteArray(target.c_str()) + " is not here");
        fs::create_directory_symlink(target, m_card);
    } else if (kind == "shm") {
        // mkdtemp fills in the X's in place. The folder lies outside the scratch folder, so
        // m_elsewhere records it for cleanup().
        char folder[] = "/dev/shm/phonemedia-card-XXXXXX";
        if (!fs::is_directory("/dev/shm") || !::mkdtemp(folder))
            QSKIP("no shared memory folder here");
        m_elsewhere = folder;
        fs::create_directory_symlink(m_elsewhere, m_card);
    }
    // P2K_Init succeeds even with no card; the failure shows only through the status, its text,
    // the empty listing and the refused create.
    QCOMPARE(P2K_Init(onConnect), 0);
    QCOMPARE(P2K_GetStatus(), 0);
    const QByteArray text = P2K_StatusText();
    QVERIFY2(text.contains(reason), text.constData());
    QVERIFY2(text.contains(QByteArray::fromStdString(m_card.native())), text.constData());
    QCOMPARE(File_Count(), 0);
    QVERIFY(File_Create("/a/mobile/audio/x.mp3", 0) != 0);
    // Leaves the library time to connect late if it wrongly would, before the callback count is
    // checked.
    QTest::qWait(300);
    QCOMPARE(g_connects.load(), 0);
    // Restores permissions so that cleanup() can enter the folder and remove it. This is not
    // reached if an earlier check failed.
    if (kind == "unreadable")
        fs::permissions(m_card, fs::perms::owner_all);
}

void tst_FolderPhone::listsTheMediaFoldersOnly()
{
    MOUNT_OR_SKIP();
    // Each 250-byte component is a valid name on its own, but two of them together exceed a
    // listing record.
    const QByteArray longName(250, 'n');
    const struct {
        const char *local;
        const char *phone; // nullptr: never listed
    } files[] = {
        {"Media/Tones/ring.mp3", "/a/mobile/audio/ring.mp3"},
        {"Media/Tones/sub/deeper/b.amr", "/a/mobile/audio/sub/deeper/b.amr"},
        // The card's names are UTF-8; the program's are 1251.
        {"Media/Tones/\xd0\x97\xd0\xb2\xd0\xbe\xd0\xbd.mp3",
         "/a/mobile/audio/\xc7\xe2\xee\xed.mp3"},
        {"Pictures/p.jpg", "/a/mobile/picture/p.jpg"},
        {"Movies/v.3gp", "/a/mobile/video/v.3gp"},
        {"notes.txt", nullptr},
        {"DCIM/Camera/big.jpg", nullptr},
        {"Media/other.mp3", nullptr},
        {"Pictures/back\\slash.jpg", nullptr},
        {"Pictures/.incoming-0123456789abcdef.part", nullptr},
    };
    // Only files under the three media folders map to phone paths. Media/other.mp3 is left out
    // because audio is configured as Media/Tones, and names with a backslash or the staging
    // pattern are left out as well.
    QByteArrayList expected;
    for (const auto &f : files) {
        QVERIFY(writeLocal(m_card / f.local, "x"));
        if (f.phone)
            expected.append(f.phone);
    }
    // Too long for a listing record, though each name is fine.
    QVERIFY(writeLocal(m_card / "Pictures" / longName.constData() / longName.constData(), "x"));
    // Links and other odd entries are not files of the card's.
    fs::create_symlink("/etc/passwd", m_card / "Pictures" / "link.jpg");
    fs::create_directory_symlink("/etc", m_card / "Movies" / "linked");
    QCOMPARE(::mkfifo((m_card / "Movies" / "pipe.3gp").c_str(), 0644), 0);
    // The library's listing is expected in byte order, so the expected list is sorted to match.
    std::sort(expected.begin(), expected.end());

    QCOMPARE(P2K_Init(onConnect), 0);
    // Connecting happens asynchronously after P2K_Init, so the callback is awaited rather than
    // checked at once.
    QTRY_COMPARE(g_connects.load(), 1);
    QCOMPARE(P2K_GetStatus(), 1);
    QCOMPARE(QByteArray(P2K_StatusText()), QByteArray());
    QCOMPARE(listing(), expected);
    QCOMPARE(File_Count(), expected.size());
    // Whatever is listed can be deleted.
    for (const QByteArray &path : expected)
        QCOMPARE(File_Delete(path.constData()), 0);
    QCOMPARE(listing(), QByteArrayList());
    QVERIFY(fs::exists(m_card / "notes.txt"));
    QVERIFY(fs::exists(m_card / "DCIM" / "Camera" / "big.jpg"));
}

void tst_FolderPhone::identityAndFreeSpace()
{
    MOUNT_OR_SKIP();
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_connects.load(), 1);
    QCOMPARE(P2K_GetStatus(), 1);
    // The model is read with stride 2, taking every other byte; the firmware reports the card's
    // file system type.
    QCOMPARE(seemText(Wire::kModel, 2), QByteArray("Card"));
    QCOMPARE(seemText(Wire::kFirmware, 1), QByteArray("tmpfs"));
    QCOMPARE(seemText(Wire::kFlex, 1), QByteArray("card"));

    unsigned char volume[Wire::kVolumeInfoBytes] = {};
    // File_VolInfo returns the free bytes and fills in the volume record. The free count must
    // equal f_bavail * f_frsize from statvfs on the card.
    const int free = File_VolInfo(volume, int(sizeof volume));
    QCOMPARE(volume[Wire::kVolumeSeparatorAt], '/');
    QCOMPARE(volume[Wire::kVolumeLetterAt], 'a');
    struct statvfs vfs = {};
    QCOMPARE(::statvfs(m_card.c_str(), &vfs), 0);
    QCOMPARE(qint64(free), qint64(vfs.f_bavail * vfs.f_frsize));

    // Larger than an int can say: shown as the largest int. A person takes longer than a poll
    // to change cards, so the first one is seen gone before the next goes in.
    unmountCard();
    QTRY_COMPARE(P2K_GetStatus(), 0);
    // A size of 8 GiB, that is 8589934592 bytes, exceeds INT_MAX (2147483647). A tmpfs size is
    // only a limit, so no memory is taken up front.
    QVERIFY(mountCard("size=8g"));
    QTRY_COMPARE(g_connects.load(), 2);
    QCOMPARE(File_VolInfo(volume, int(sizeof volume)), INT_MAX);
}

void tst_FolderPhone::uploadReplaceDelete()
{
    MOUNT_OR_SKIP();
    // A file outside the media folders, which must come through the uploads and deletes unchanged.
    QVERIFY(writeLocal(m_card / "notes.txt", "the card's owner's"));
    QCOMPARE(P2K_Init(onConnect), 0);

    // Missing media folders appear on the first upload.
    QByteArray bytes(100000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    QCOMPARE(upload("/a/mobile/video/clip.3gp", bytes), 0);
    QCOMPARE(TestImage::readLocal(m_card / "Movies" / "clip.3gp"), bytes);
    QCOMPARE(upload("/a/mobile/audio/sub/ring.mp3", "first"), 0);
    QCOMPARE(TestImage::readLocal(m_card / "Media" / "Tones" / "sub" / "ring.mp3"),
             QByteArray("first"));
    // A second upload to the same path replaces the first, leaving one file with the new content.
    QCOMPARE(upload("/a/mobile/audio/sub/ring.mp3", "second"), 0);
    QCOMPARE(TestImage::readLocal(m_card / "Media" / "Tones" / "sub" / "ring.mp3"),
             QByteArray("second"));
    QCOMPARE(upload("/a/mobile/audio/MyToneDB.db", "db"), 0);
    // The listing comes in byte order and names the database file like any other audio file.
    QCOMPARE(listing(),
             (QByteArrayList{"/a/mobile/audio/MyToneDB.db", "/a/mobile/audio/sub/ring.mp3",
                             "/a/mobile/video/clip.3gp"}));

    QCOMPARE(File_Delete("/a/mobile/video/clip.3gp"), 0);
    QVERIFY(!fs::exists(m_card / "Movies" / "clip.3gp"));
    // Deleting a path that is already gone fails.
    QVERIFY(File_Delete("/a/mobile/video/clip.3gp") != 0);
    // Only the media folders were touched: nothing at the root but what was there.
    QByteArrayList top;
    // Only Media, Movies and the owner's file may be at the root. No Pictures folder is made, and
    // no staging file is left behind.
    for (const auto &entry : fs::directory_iterator(m_card))
        top.append(QByteArray::fromStdString(entry.path().filename().native()));
    std::sort(top.begin(), top.end());
    QCOMPARE(top, (QByteArrayList{"Media", "Movies", "notes.txt"}));
    QCOMPARE(TestImage::readLocal(m_card / "notes.txt"), QByteArray("the card's owner's"));
}

void tst_FolderPhone::refusedPaths_data()
{
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("up and out") << QByteArray("/a/mobile/audio/../../notes.txt");
    QTest::newRow("up at the end") << QByteArray("/a/mobile/audio/..");
    QTest::newRow("the root") << QByteArray("/a/notes.txt");
    QTest::newRow("the folder itself") << QByteArray("/a/mobile/audio/");
    QTest::newRow("another folder") << QByteArray("/a/DCIM/x.jpg");
    QTest::newRow("another volume") << QByteArray("/b/mobile/audio/x.mp3");
    QTest::newRow("dot part") << QByteArray("/a/mobile/audio/./x.mp3");
    QTest::newRow("empty part") << QByteArray("/a/mobile/audio//x.mp3");
    QTest::newRow("backslash") << QByteArray("/a/mobile/audio/..\\x.mp3");
    QTest::newRow("control byte") << QByteArray("/a/mobile/audio/a\nb.mp3");
    QTest::newRow("staging name") << QByteArray("/a/mobile/audio/.incoming-0123456789abcdef.part");
    // "/a/mobile/audio/" plus 200 + 1 + 200 + 1 + 100 bytes is 518 bytes in all. Each part is a
    // valid name, but the whole path is too long for a listing record.
    QTest::newRow("too long to list") << "/a/mobile/audio/" + QByteArray(200, 'x') + "/" +
                                             QByteArray(200, 'y') + "/" + QByteArray(100, 'z');
    // Pictures/out is a link to DCIM, which refusedPaths creates; a path through it must not reach
    // DCIM/x.jpg.
    QTest::newRow("through a link") << QByteArray("/a/mobile/picture/out/x.jpg");
}

void tst_FolderPhone::refusedPaths()
{
    QFETCH(QByteArray, path);

    MOUNT_OR_SKIP();
    QVERIFY(writeLocal(m_card / "notes.txt", "mine"));
    QVERIFY(writeLocal(m_card / "Media" / "Tones" / "keep.mp3", "keep"));
    fs::create_directories(m_card / "Pictures");
    // The link is made before DCIM exists, so it dangles until the next line creates the folder.
    fs::create_directory_symlink(m_card / "DCIM", m_card / "Pictures" / "out");
    fs::create_directory(m_card / "DCIM");
    QVERIFY(writeLocal(m_card / "DCIM" / "x.jpg", "photo"));
    // Takes a snapshot of the whole tree, so any change made by the refused calls, including a
    // staging file, fails the comparison at the end.
    const auto before = TestImage::snapshot(m_card);
    QCOMPARE(P2K_Init(onConnect), 0);

    QVERIFY(File_Create(path.constData(), 0) != 0);
    // After the refused create no file is open, so the write and the close must fail too.
    QVERIFY(File_Write("new", 3, 4) != 0);
    QVERIFY(File_Close() != 0);
    QVERIFY(File_Delete(path.constData()) != 0);
    QCOMPARE(TestImage::snapshot(m_card), before);
}

void tst_FolderPhone::fullCardRefusesTheUpload()
{
    MOUNT_OR_SKIP();
    QCOMPARE(P2K_Init(onConnect), 0);
    // With a null buffer and a zero length, File_VolInfo still returns the free byte count.
    const int free = File_VolInfo(nullptr, 0);
    QVERIFY(free > 0);
    // 4096 bytes more than the free space, so the write cannot fit on the card.
    const QByteArray tooBig(free + 4096, 'b');
    QVERIFY(upload("/a/mobile/picture/big.jpg", tooBig) != 0);
    QCOMPARE(listing(), QByteArrayList());
    // Nothing left behind, staging files included.
    for (const auto &entry : fs::recursive_directory_iterator(m_card))
        QVERIFY2(entry.is_directory(), entry.path().c_str());
}

void tst_FolderPhone::cardGoingAwayIsAnUnplug_data()
{
    QTest::addColumn<QByteArray>("how");

    QTest::newRow("unmounted, its folder left") << QByteArray("unmount");
    QTest::newRow("its folder removed") << QByteArray("remove");
    QTest::newRow("another card mounted in its place") << QByteArray("swap");
}

void tst_FolderPhone::cardGoingAwayIsAnUnplug()
{
    QFETCH(QByteArray, how);

    MOUNT_OR_SKIP();
    // After the unmount, the leftover folder has to lie on the root file system, as in the
    // "folder" row of reasonWithoutACard.
    if (how == "unmount" && !onRootFileSystem(m_card.parent_path()))
        QSKIP("the scratch folder is on a mounted file system of its own");
    QVERIFY(writeLocal(m_card / "Pictures" / "p.jpg", "x"));
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_connects.load(), 1);
    QCOMPARE(listing(), QByteArrayList{"/a/mobile/picture/p.jpg"});
    // An upload under way when the card goes.
    QCOMPARE(File_Create("/a/mobile/picture/new.jpg", 0), 0);
    QCOMPARE(File_Write("half", 4, 4), 0);

    unmountCard();
    if (how == "remove")
        fs::remove(m_card);
    if (how == "swap") {
        // Not within one poll: a person takes longer than that to change cards.
        QTRY_COMPARE(P2K_GetStatus(), 0);
        QVERIFY(mountCard());
        QVERIFY(writeLocal(m_card / "Pictures" / "other.jpg", "y"));
        QTRY_COMPARE(g_connects.load(), 2);
        // The upload opened on the first card cannot be continued or finished on the new one.
        QVERIFY(File_Write("rest", 4, 4) != 0);
        QVERIFY(File_Close() != 0);
        QCOMPARE(listing(), QByteArrayList{"/a/mobile/picture/other.jpg"});
        return;
    }
    QTRY_COMPARE(P2K_GetStatus(), 0);
    QVERIFY(!QByteArray(P2K_StatusText()).isEmpty());
    QVERIFY(File_Write("rest", 4, 4) != 0);
    QVERIFY(File_Close() != 0);
    QCOMPARE(File_Count(), 0);
    QVERIFY(File_Create("/a/mobile/picture/x.jpg", 0) != 0);
    // Nothing written into the folder the card left behind.
    if (fs::exists(m_card))
        QVERIFY(fs::is_empty(m_card));

    // Mounting a card again in the same place must connect once more, with an empty status text.
    QVERIFY(mountCard());
    QTRY_COMPARE(g_connects.load(), 2);
    QCOMPARE(P2K_GetStatus(), 1);
    QCOMPARE(QByteArray(P2K_StatusText()), QByteArray());
}

void tst_FolderPhone::restartReconnects()
{
    MOUNT_OR_SKIP();
    QCOMPARE(P2K_Init(onConnect), 0);
    QTRY_COMPARE(g_connects.load(), 1);
    // P2K_Restart must end in a fresh connect, which calls the callback a second time.
    QCOMPARE(P2K_Restart(), 0);
    QTRY_COMPARE(g_connects.load(), 2);
    QCOMPARE(P2K_GetStatus(), 1);
}

// A main without a GUI; QTRY_COMPARE and qWait still run the event loop while they wait.
QTEST_GUILESS_MAIN(tst_FolderPhone)
#include "tst_FolderPhone.moc"
