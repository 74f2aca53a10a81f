// End to end with the real libmtp and libusb: each row plugs the simulated phone into
// umockdev's USB bus, connects the way the MTP transport does (detect, open uncached) and checks
// what a person would see, and what the phone holds afterwards.
#include "SimulatedPhone.h"

#include <libmtp.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

using mtpsim::Bytes;
using mtpsim::MtpDevice;
using mtpsim::SimulatedPhone;

namespace
{

enum class Fault { None, Busy, Locked, StorageFull, UnplugMidSend, Renumber };
enum class Action { Connect, Identity, FreeSpace, List, Upload, Replace, Delete, Restart, Event };

constexpr std::uint64_t kCapacity = 8ull << 30;
constexpr std::size_t kUnplugAfter = 20000;

// The phone as it comes out of the box in every row: the three media folders with names in
// the code page the program speaks (Cyrillic) and outside it, and a camera folder nobody walks.
const std::vector<std::pair<std::string, std::string>> kSeed{
    {"/Ringtones/Звонок.mp3", "ring-ring"},
    {"/Ringtones/ring one.mp3", "ring-one"},
    {"/Ringtones/\xF0\x9F\x8E\xB5 tune.mp3", "tune"},
    {"/Pictures/日本.jpg", "jpeg-bytes"},
    {"/Pictures/Ελλάδα.png", "png-bytes"},
    {"/Movies/clip.3gp", "3gp-bytes"},
    {"/DCIM/Camera/IMG_0001.jpg", "camera"},
};

Bytes payload(int size, char seed)
{
    Bytes data(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(seed + static_cast<char>(i * 7 % 251));
    return data;
}

struct Source {
    const Bytes *data;
    std::size_t at = 0;
};

uint16_t readSource(void *, void *priv, uint32_t wanted, unsigned char *out, uint32_t *got)
{
    auto *source = static_cast<Source *>(priv);
    const std::size_t n = std::min<std::size_t>(wanted, source->data->size() - source->at);
    std::copy_n(source->data->begin() + static_cast<std::ptrdiff_t>(source->at), n, out);
    source->at += n;
    *got = static_cast<uint32_t>(n);
    return LIBMTP_HANDLER_RETURN_OK;
}

uint16_t writeSink(void *, void *priv, uint32_t size, unsigned char *in, uint32_t *put)
{
    auto *sink = static_cast<Bytes *>(priv);
    sink->insert(sink->end(), in, in + size);
    *put = size;
    return LIBMTP_HANDLER_RETURN_OK;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

std::string folderOf(const QString &path)
{
    return path.section(QLatin1Char('/'), 1, 1).toStdString();
}

std::string nameOf(const QString &path)
{
    return path.section(QLatin1Char('/'), -1).toStdString();
}

// Whether the process, named like the desktop's MTP handler, has the phone's device node open:
// the same file behind one of its descriptors, as a person's tools would find it.
bool holdsNode(int pid, const std::string &devicePath)
{
    struct stat node {
    };
    if (pid <= 0 || stat(devicePath.c_str(), &node) != 0)
        return false;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly) ||
        comm.readAll().trimmed() != QByteArray(SimulatedPhone::kHolderName))
        return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    bool holds = false;
    while (dir != nullptr && !holds) {
        const dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        struct stat target {
        };
        holds = stat((fds + "/" + entry->d_name).c_str(), &target) == 0 &&
                target.st_dev == node.st_dev && target.st_ino == node.st_ino;
    }
    if (dir != nullptr)
        closedir(dir);
    return holds;
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Action)

class tst_MtpSimulation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void scenarios_data();
    void scenarios();

private:
    struct RawDevice {
        LIBMTP_raw_device_t device{};
        bool found = false;
    };
    RawDevice detect();
    bool waitForDetect(bool present, int devnum = 0);
    LIBMTP_mtpdevice_t *open();
    uint32_t folderId(const std::string &name);
    QStringList names(const std::string &folder, QList<quint64> *sizes = nullptr);
    int send(const std::string &folder, const std::string &name, const Bytes &data);
    uint32_t handleOf(const std::string &folder, const std::string &name);

    // A row of the scenario table as its action's step reads it.
    struct Scenario {
        Fault fault;
        std::string folder;
        std::string name;
        int size;
        bool succeeds;
        QStringList expected;
    };
    void applyFault(Fault fault);
    // One step per action, run on the opened phone; each does the action and its checks.
    void identity(const Scenario &row);
    void freeSpace(const Scenario &row);
    void list(const Scenario &row);
    void upload(const Scenario &row);
    void partialAfterUnplug(const Scenario &row, const Bytes &data);
    void replace(const Scenario &row);
    void deleteFile(const Scenario &row);
    void announce(const Scenario &row);
    void restart(const Scenario &row);

    std::unique_ptr<SimulatedPhone> m_phone;
    LIBMTP_mtpdevice_t *m_device = nullptr;
};

void tst_MtpSimulation::initTestCase()
{
    // The bus exists before libusb starts, so its hot-plug monitor listens on it.
    m_phone = std::make_unique<SimulatedPhone>();
    LIBMTP_Init();
    LIBMTP_Set_Debug(0);
}

void tst_MtpSimulation::cleanupTestCase()
{
    m_phone.reset();
}

void tst_MtpSimulation::init()
{
    m_phone->withDevice([](MtpDevice &d) {
        d = MtpDevice();
        for (const auto &file : kSeed)
            d.addFile(file.first, Bytes(file.second.begin(), file.second.end()));
        return 0;
    });
    m_phone->setBusy(false);
    m_phone->setRenumberOnClose(false);
    m_phone->unplugDuringSend(std::nullopt);
    m_phone->plug();
    QVERIFY(waitForDetect(true, m_phone->deviceNumber()));
}

void tst_MtpSimulation::cleanup()
{
    if (m_device != nullptr)
        LIBMTP_Release_Device(m_device);
    m_device = nullptr;
    m_phone->unplug();
    QVERIFY(waitForDetect(false));
}

tst_MtpSimulation::RawDevice tst_MtpSimulation::detect()
{
    LIBMTP_raw_device_t *list = nullptr;
    int count = 0;
    RawDevice raw;
    if (LIBMTP_Detect_Raw_Devices(&list, &count) == LIBMTP_ERROR_NONE && count > 0) {
        raw.device = list[0];
        raw.found = true;
    }
    free(list);
    return raw;
}

// libusb learns of plugging and unplugging from its own hot-plug thread, a moment later.
bool tst_MtpSimulation::waitForDetect(bool present, int devnum)
{
    for (int i = 0; i < 200; ++i) {
        const RawDevice raw = detect();
        if (raw.found == present && (!present || devnum == 0 || raw.device.devnum == devnum))
            return true;
        QTest::qWait(25);
    }
    return false;
}

LIBMTP_mtpdevice_t *tst_MtpSimulation::open()
{
    RawDevice raw = detect();
    if (!raw.found)
        return nullptr;
    return LIBMTP_Open_Raw_Device_Uncached(&raw.device);
}

uint32_t tst_MtpSimulation::folderId(const std::string &name)
{
    uint32_t id = 0;
    LIBMTP_file_t *files = LIBMTP_Get_Files_And_Folders(m_device, MtpDevice::kInternalStorage,
                                                        LIBMTP_FILES_AND_FOLDERS_ROOT);
    for (LIBMTP_file_t *f = files; f != nullptr;) {
        if (f->filetype == LIBMTP_FILETYPE_FOLDER && name == f->filename)
            id = f->item_id;
        LIBMTP_file_t *next = f->next;
        LIBMTP_destroy_file_t(f);
        f = next;
    }
    return id;
}

QStringList tst_MtpSimulation::names(const std::string &folder, QList<quint64> *sizes)
{
    QStringList result;
    const uint32_t parent = folderId(folder);
    if (parent == 0)
        return result;
    LIBMTP_file_t *files =
        LIBMTP_Get_Files_And_Folders(m_device, MtpDevice::kInternalStorage, parent);
    for (LIBMTP_file_t *f = files; f != nullptr;) {
        result << QString::fromUtf8(f->filename);
        if (sizes != nullptr)
            *sizes << f->filesize;
        LIBMTP_file_t *next = f->next;
        LIBMTP_destroy_file_t(f);
        f = next;
    }
    return result;
}

uint32_t tst_MtpSimulation::handleOf(const std::string &folder, const std::string &name)
{
    const auto object =
        m_phone->withDevice([&](MtpDevice &d) { return d.find("/" + folder + "/" + name); });
    return object ? object->handle : 0;
}

int tst_MtpSimulation::send(const std::string &folder, const std::string &name, const Bytes &data)
{
    LIBMTP_file_t *file = LIBMTP_new_file_t();
    file->filename = strdup(name.c_str());
    file->filesize = data.size();
    file->filetype = LIBMTP_FILETYPE_UNKNOWN;
    file->parent_id = folderId(folder);
    file->storage_id = MtpDevice::kInternalStorage;
    Source source{&data};
    const int result =
        LIBMTP_Send_File_From_Handler(m_device, readSource, &source, file, nullptr, nullptr);
    LIBMTP_destroy_file_t(file);
    return result;
}

void tst_MtpSimulation::scenarios_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("path");  // the file or folder the action is about
    QTest::addColumn<int>("size");      // bytes sent by an upload
    QTest::addColumn<bool>("connects"); // whether opening the phone works
    QTest::addColumn<bool>("succeeds"); // whether the action itself works
    QTest::addColumn<QStringList>("expected");

    const auto row = [](const char *name, Fault fault, Action action, const char *path, int size,
                        bool connects, bool succeeds, const QStringList &expected) {
        QTest::newRow(name) << fault << action << QString::fromUtf8(path) << size << connects
                            << succeeds << expected;
    };
    row("plug", Fault::None, Action::Connect, "", 0, true, true, {});
    row("identity", Fault::None, Action::Identity, "", 0, true, true,
        {"Demo", "PM-1", "R1.00.00_DEMO", "DEMO0001"});
    row("free space", Fault::None, Action::FreeSpace, "", 0, true, true, {});
    row("listing, Cyrillic and beyond the code page", Fault::None, Action::List, "/Ringtones", 0,
        true, true, {"ring one.mp3", "Звонок.mp3", "\U0001F3B5 tune.mp3"});
    row("listing, no Cyrillic at all", Fault::None, Action::List, "/Pictures", 0, true, true,
        {"Ελλάδα.png", "日本.jpg"});
    row("upload", Fault::None, Action::Upload, "/Ringtones/new tone.mp3", 70000, true, true,
        {"new tone.mp3", "ring one.mp3", "Звонок.mp3", "\U0001F3B5 tune.mp3"});
    // A data phase that ends exactly on a packet boundary is closed by an empty packet.
    row("upload of whole packets", Fault::None, Action::Upload, "/Movies/whole.3gp", 64 * 512 - 12,
        true, true, {"clip.3gp", "whole.3gp"});
    row("upload of nothing", Fault::None, Action::Upload, "/Movies/empty.3gp", 0, true, true,
        {"clip.3gp", "empty.3gp"});
    row("replace", Fault::None, Action::Replace, "/Ringtones/Звонок.mp3", 3000, true, true,
        {"ring one.mp3", "Звонок.mp3", "\U0001F3B5 tune.mp3"});
    row("delete", Fault::None, Action::Delete, "/Pictures/日本.jpg", 0, true, true, {"Ελλάδα.png"});
    row("phone announces a new file", Fault::None, Action::Event, "/Ringtones/from phone.mp3", 0,
        true, true, {});
    row("busy", Fault::Busy, Action::Connect, "", 0, false, false, {});
    row("locked", Fault::Locked, Action::FreeSpace, "", 0, true, false, {});
    row("storage full", Fault::StorageFull, Action::Upload, "/Pictures/big.jpg", 70000, true, false,
        {"Ελλάδα.png", "日本.jpg"});
    row("unplug mid-send", Fault::UnplugMidSend, Action::Upload, "/Ringtones/cut.mp3", 70000, true,
        false, {"cut.mp3", "ring one.mp3", "Звонок.mp3", "\U0001F3B5 tune.mp3"});
    row("restart", Fault::Renumber, Action::Restart, "/Ringtones", 0, true, true,
        {"ring one.mp3", "Звонок.mp3", "\U0001F3B5 tune.mp3"});
}

void tst_MtpSimulation::applyFault(Fault fault)
{
    m_phone->setBusy(fault == Fault::Busy);
    m_phone->setRenumberOnClose(fault == Fault::Renumber);
    if (fault == Fault::UnplugMidSend)
        m_phone->unplugDuringSend(kUnplugAfter);
    m_phone->withDevice([&](MtpDevice &d) {
        d.setLocked(fault == Fault::Locked);
        if (fault == Fault::StorageFull)
            d.setFreeBytes(1000);
        return 0;
    });
}

void tst_MtpSimulation::scenarios()
{
    QFETCH(Fault, fault);
    QFETCH(Action, action);
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(bool, connects);
    QFETCH(bool, succeeds);
    QFETCH(QStringList, expected);

    applyFault(fault);

    // Plug: libusb sees the phone, libmtp recognises it by its interface, the open claims it.
    const RawDevice raw = detect();
    QVERIFY(raw.found);
    QCOMPARE(raw.device.bus_location, uint32_t(SimulatedPhone::kBus));
    QCOMPARE(int(raw.device.devnum), m_phone->deviceNumber());
    QCOMPARE(raw.device.device_entry.vendor_id, SimulatedPhone::kVendorId);
    QCOMPARE(raw.device.device_entry.product_id, SimulatedPhone::kProductId);
    m_device = open();
    QCOMPARE(m_device != nullptr, connects);
    if (!connects) {
        // Busy: listed, but another program holds it; nothing reached the phone's protocol.
        QCOMPARE(m_phone->requestCount(), std::size_t(0));
        QVERIFY(holdsNode(m_phone->holderPid(), m_phone->devicePath()));
        return;
    }
    QVERIFY(m_phone->withDevice([](MtpDevice &d) { return d.sessionOpen(); }));
    // A locked phone answers, but with no storage.
    QCOMPARE(LIBMTP_Get_Storage(m_device, LIBMTP_STORAGE_SORTBY_NOTSORTED) == 0,
             fault != Fault::Locked);
    m_phone->withDevice([](MtpDevice &d) {
        d.clearRequestLog();
        return 0;
    });

    const Scenario row{fault, folderOf(path), nameOf(path), size, succeeds, expected};
    switch (action) {
    case Action::Connect:
        return; // the open is the whole scenario
    case Action::Identity:
        return identity(row);
    case Action::FreeSpace:
        return freeSpace(row);
    case Action::List:
        return list(row);
    case Action::Upload:
        return upload(row);
    case Action::Replace:
        return replace(row);
    case Action::Delete:
        return deleteFile(row);
    case Action::Event:
        return announce(row);
    case Action::Restart:
        return restart(row);
    }
}

void tst_MtpSimulation::identity(const Scenario &row)
{
    const auto take = [](char *text) {
        const QString s = QString::fromUtf8(text);
        free(text);
        return s;
    };
    const QStringList identity{
        take(LIBMTP_Get_Manufacturername(m_device)), take(LIBMTP_Get_Modelname(m_device)),
        take(LIBMTP_Get_Deviceversion(m_device)), take(LIBMTP_Get_Serialnumber(m_device))};
    QCOMPARE(identity, row.expected);
    // Read from what the open already fetched.
    QCOMPARE(m_phone->requestCount(), std::size_t(0));
}

void tst_MtpSimulation::freeSpace(const Scenario &row)
{
    LIBMTP_devicestorage_t *storage = m_device->storage;
    QCOMPARE(storage != nullptr, row.succeeds);
    if (storage == nullptr)
        return; // locked: no storage at all until the person unlocks the phone
    QCOMPARE(storage->id, MtpDevice::kInternalStorage);
    QCOMPARE(storage->StorageType, uint16_t(0x0003));
    QCOMPARE(storage->AccessCapability, uint16_t(0));
    QCOMPARE(storage->MaxCapacity, kCapacity);
    const std::uint64_t free =
        m_phone->withDevice([](MtpDevice &d) { return d.freeBytes(MtpDevice::kInternalStorage); });
    QCOMPARE(storage->FreeSpaceInBytes, free);
    QVERIFY(free < kCapacity);
    QVERIFY(storage->next == nullptr);
}

void tst_MtpSimulation::list(const Scenario &row)
{
    QList<quint64> sizes;
    QCOMPARE(sorted(names(row.folder, &sizes)), row.expected);
    QVERIFY(!sizes.contains(0));
    // The camera folder exists, but a listing of the media folders never asks about it.
    QVERIFY(folderId("DCIM") != 0);
}

void tst_MtpSimulation::upload(const Scenario &row)
{
    const Bytes data = payload(row.size, 'u');
    const int result = send(row.folder, row.name, data);
    QCOMPARE(result == 0, row.succeeds);
    if (row.fault == Fault::UnplugMidSend) {
        partialAfterUnplug(row, data);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(sorted(names(row.folder)), row.expected);
    if (!row.succeeds)
        return;
    // Byte for byte on the phone, and back through libmtp.
    const auto stored = m_phone->withDevice(
        [&](MtpDevice &d) { return d.find("/" + row.folder + "/" + row.name); });
    QVERIFY(stored);
    QVERIFY(stored->complete);
    QVERIFY(stored->data == data);
    Bytes back;
    QCOMPARE(
        LIBMTP_Get_File_To_Handler(m_device, stored->handle, writeSink, &back, nullptr, nullptr),
        0);
    QVERIFY(back == data);
}

// The phone went away in the middle of the upload; back in, it kept the part that arrived, as
// an incomplete file.
void tst_MtpSimulation::partialAfterUnplug(const Scenario &row, const Bytes &data)
{
    QVERIFY(waitForDetect(false));
    LIBMTP_Release_Device(m_device);
    m_device = nullptr;
    m_phone->plug();
    QVERIFY(waitForDetect(true, m_phone->deviceNumber()));
    m_device = open();
    QVERIFY(m_device != nullptr);
    QCOMPARE(LIBMTP_Get_Storage(m_device, LIBMTP_STORAGE_SORTBY_NOTSORTED), 0);
    const auto partial = m_phone->withDevice(
        [&](MtpDevice &d) { return d.find("/" + row.folder + "/" + row.name); });
    QVERIFY(partial);
    QVERIFY(!partial->complete);
    QCOMPARE(partial->data, Bytes(data.begin(), data.begin() + kUnplugAfter));
}

// MTP has no overwrite: the old object goes, a new one with a new handle comes.
void tst_MtpSimulation::replace(const Scenario &row)
{
    const uint32_t old = handleOf(row.folder, row.name);
    QVERIFY(old != 0);
    const Bytes data = payload(row.size, 'r');
    QVERIFY(send(row.folder, row.name, data) != 0); // the phone holds one file per name
    QCOMPARE(LIBMTP_Delete_Object(m_device, old), 0);
    QCOMPARE(send(row.folder, row.name, data), 0);
    const auto stored = m_phone->withDevice(
        [&](MtpDevice &d) { return d.find("/" + row.folder + "/" + row.name); });
    QVERIFY(stored);
    QVERIFY(stored->handle > old);
    QVERIFY(stored->data == data);
    QCOMPARE(sorted(names(row.folder)), row.expected);
}

void tst_MtpSimulation::deleteFile(const Scenario &row)
{
    const uint32_t handle = handleOf(row.folder, row.name);
    QVERIFY(handle != 0);
    QCOMPARE(LIBMTP_Delete_Object(m_device, handle), 0);
    QCOMPARE(m_phone->requestCount(), std::size_t(1));
    QCOMPARE(sorted(names(row.folder)), row.expected);
    QVERIFY(LIBMTP_Delete_Object(m_device, handle) != 0); // gone, and its handle with it
}

// A file appears on the phone itself, which tells the computer through an event.
void tst_MtpSimulation::announce(const Scenario &row)
{
    const uint32_t added = m_phone->withDevice([&](MtpDevice &d) {
        return d.addFile("/" + row.folder + "/" + row.name, Bytes{'n', 'e', 'w'});
    });
    LIBMTP_event_t event = LIBMTP_EVENT_NONE;
    uint32_t param = 0;
    QCOMPARE(LIBMTP_Read_Event(m_device, &event, &param), 0);
    QCOMPARE(event, LIBMTP_EVENT_OBJECT_ADDED);
    QCOMPARE(param, added);
}

// The phone drops off when released and comes back at a new address, same serial.
void tst_MtpSimulation::restart(const Scenario &row)
{
    const int before = m_phone->deviceNumber();
    LIBMTP_Release_Device(m_device);
    m_device = nullptr;
    QVERIFY(waitForDetect(true, before + 1));
    m_device = open();
    QVERIFY(m_device != nullptr);
    char *serial = LIBMTP_Get_Serialnumber(m_device);
    QCOMPARE(QString::fromUtf8(serial), QStringLiteral("DEMO0001"));
    free(serial);
    QCOMPARE(LIBMTP_Get_Storage(m_device, LIBMTP_STORAGE_SORTBY_NOTSORTED), 0);
    QCOMPARE(sorted(names(row.folder)), row.expected);
}

int main(int argc, char **argv)
{
    SimulatedPhone::ensurePreloaded(argv);
    QCoreApplication app(argc, argv);
    tst_MtpSimulation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MtpSimulation.moc"
