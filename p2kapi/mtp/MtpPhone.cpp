#include "p2kapi/mtp/MtpPhone.h"

#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/include/Wire.h"
#include "p2kapi/common/PhoneName.h"
#include "p2kapi/mtp/StoragePath.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace p2k::mtp
{

namespace
{

constexpr int kOk = Wire::kSuccess;
constexpr int kFailed = -1;
constexpr int kNotDeleted = 1;

using StoragePath::join;
using StoragePath::split;

// The phone's answer to a request about an object it does not have.
constexpr const char *kInvalidObjectHandle = "error 2009";

// Where the identity texts sit in their settings records.
struct SeemField {
    Wire::IdentityElement element;
    int stride; // the model is stored with a zero after each character
    std::size_t maxChars;
};
constexpr int kSeemRecordBytes = 64;
constexpr std::array<SeemField, 3> kSeemFields{{
    {Wire::kModel, 2, 4},
    {Wire::kFirmware, 1, 16},
    {Wire::kFlex, 1, 15},
}};

struct TypeByExtension {
    const char *extension;
    LIBMTP_filetype_t type;
};
// Some players file an object by its format; phones take anything as "undefined".
constexpr std::array<TypeByExtension, 18> kTypes{{
    {"mp3", LIBMTP_FILETYPE_MP3},
    {"wav", LIBMTP_FILETYPE_WAV},
    {"wma", LIBMTP_FILETYPE_WMA},
    {"ogg", LIBMTP_FILETYPE_OGG},
    {"aac", LIBMTP_FILETYPE_AAC},
    {"m4a", LIBMTP_FILETYPE_M4A},
    {"flac", LIBMTP_FILETYPE_FLAC},
    {"jpg", LIBMTP_FILETYPE_JPEG},
    {"jpeg", LIBMTP_FILETYPE_JPEG},
    {"png", LIBMTP_FILETYPE_PNG},
    {"gif", LIBMTP_FILETYPE_GIF},
    {"bmp", LIBMTP_FILETYPE_BMP},
    {"mp4", LIBMTP_FILETYPE_MP4},
    {"3gp", LIBMTP_FILETYPE_MP4},
    {"avi", LIBMTP_FILETYPE_AVI},
    {"mpg", LIBMTP_FILETYPE_MPEG},
    {"wmv", LIBMTP_FILETYPE_WMV},
    {"mov", LIBMTP_FILETYPE_QT},
}};

LIBMTP_filetype_t fileType(const std::string &name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return LIBMTP_FILETYPE_UNKNOWN;
    std::string extension = name.substr(dot + 1);
    for (char &c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const TypeByExtension &t : kTypes)
        if (extension == t.extension)
            return t.type;
    return LIBMTP_FILETYPE_UNKNOWN;
}

// The phone's errors for the last call: whether one says the object is not there. Clears them.
bool objectWasMissing(LIBMTP_mtpdevice_t *device)
{
    bool missing = false;
    for (LIBMTP_error_t *e = LIBMTP_Get_Errorstack(device); e; e = e->next)
        missing = missing || (e->error_text && std::strstr(e->error_text, kInvalidObjectHandle));
    LIBMTP_Clear_Errorstack(device);
    return missing;
}

// Feeds an upload's bytes to libmtp as it sends them.
struct Feed {
    const std::vector<unsigned char> &bytes;
    std::size_t sent = 0;

    static std::uint16_t get(void *, void *self, std::uint32_t wanted, unsigned char *data,
                             std::uint32_t *got)
    {
        auto *feed = static_cast<Feed *>(self);
        const std::size_t n = std::min<std::size_t>(wanted, feed->bytes.size() - feed->sent);
        std::memcpy(data, feed->bytes.data() + feed->sent, n);
        feed->sent += n;
        *got = std::uint32_t(n);
        return LIBMTP_HANDLER_RETURN_OK;
    }
};

} // namespace

MtpPhone::MtpPhone(std::unique_ptr<DeviceWatch> watch, Timing timing)
    : m_timing(timing), m_watch(std::move(watch)), m_detector(m_session, timing.detectPoll)
{
}

MtpPhone::~MtpPhone()
{
    if (m_watch)
        m_watch->stop();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        // The program's procedure may end the process from the device thread itself.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    closeDevice();
}

// ---- The program's calls ----------------------------------------------------------------

int MtpPhone::init(ConnectProc proc)
{
    MtpSession::startLibrary();
    std::unique_lock lock(m_mutex);
    m_proc = proc;
    m_tellAgain = m_connected;
    m_detectNow = true;
    if (!m_thread.joinable()) {
        lock.unlock();
        startWatch();
        lock.lock();
        try {
            m_thread = std::thread(&MtpPhone::run, this);
        } catch (const std::system_error &) {
            return kFailed;
        }
    }
    m_wake.notify_all();
    return kOk;
}

void MtpPhone::startWatch()
{
    // Without hot-plug notices a vanished phone still shows in its failing requests.
    if (!m_watch)
        return;
    m_watch->start(
        [this] {
            std::lock_guard l(m_mutex);
            m_detectNow = true;
            m_wake.notify_all();
        },
        [this](int bus, int address) {
            std::lock_guard l(m_mutex);
            m_left.emplace_back(bus, address);
            m_wake.notify_all();
        });
}

int MtpPhone::status()
{
    return m_connected ? Wire::kStatusConnected : 0;
}

int MtpPhone::restart()
{
    if (!m_connected)
        return kFailed;
    // Android phones have no reset: the restart is a release and a fresh open.
    m_connected = false;
    setReason(Reason::Restarting);
    std::lock_guard lock(m_mutex);
    m_restartAsked = true;
    m_wake.notify_all();
    return kOk;
}

int MtpPhone::fileCount()
{
    if (!m_connected)
        return 0;
    return int(std::min<std::size_t>(m_cache.fileCount(), std::size_t(INT_MAX)));
}

int MtpPhone::fileList(void *entries, int count)
{
    if (!entries || count <= 0 || !m_connected)
        return 0;
    return int(m_cache.list(static_cast<unsigned char *>(entries), std::size_t(count)));
}

int MtpPhone::volumeInfo(void *buffer, int size)
{
    const std::optional<MtpCache::Volume> volume = m_cache.volume();
    if (!m_connected || !volume)
        return 0;
    if (buffer && size > 0) {
        auto *bytes = static_cast<unsigned char *>(buffer);
        std::memset(bytes, 0, std::size_t(std::min(size, Wire::kVolumeInfoBytes)));
        if (size > int(Wire::kVolumeLetterAt)) {
            bytes[Wire::kVolumeSeparatorAt] = '/';
            bytes[Wire::kVolumeLetterAt] = 'a';
        }
    }
    // "Unknown" (all ones) clamps like any other large figure.
    return int(std::min<std::uint64_t>(volume->freeBytes, std::uint64_t(INT_MAX)));
}

int MtpPhone::seemRead(int element, int record, int offset, int bytes, void *buffer)
{
    if (!buffer || offset < 0 || bytes <= 0 || offset > kSeemRecordBytes ||
        bytes > kSeemRecordBytes - offset)
        return kFailed;
    const auto field =
        std::find_if(kSeemFields.begin(), kSeemFields.end(), [&](const SeemField &f) {
            return f.element.element == element && f.element.record == record;
        });
    if (field == kSeemFields.end() || !m_connected)
        return kFailed;
    const MtpCache::Identity identity = m_cache.identity();
    const std::string &text = field == kSeemFields.begin()       ? identity.model
                              : field == kSeemFields.begin() + 1 ? identity.firmware
                                                                 : identity.flex;
    std::array<unsigned char, kSeemRecordBytes> data{};
    for (std::size_t i = 0; i < std::min(text.size(), field->maxChars); ++i)
        data[std::size_t(field->element.offset) + i * std::size_t(field->stride)] =
            static_cast<unsigned char>(text[i]);
    std::memcpy(buffer, data.data() + offset, std::size_t(bytes));
    return kOk;
}

int MtpPhone::deleteFile(const char *path)
{
    if (!path || !m_connected)
        return kNotDeleted;
    const std::optional<MtpCache::File> file = m_cache.file(path);
    if (!file)
        return kNotDeleted;
    int result = kFailed;
    bool missing = false;
    m_session.onDevice(m_session.current(), [&](LIBMTP_mtpdevice_t *device) {
        LIBMTP_Clear_Errorstack(device);
        result = LIBMTP_Delete_Object(device, file->id);
        missing = result != 0 && objectWasMissing(device);
        LIBMTP_Clear_Errorstack(device);
    });
    // Gone from the phone behind our back: gone from the listing too, but not deleted by us.
    if (result == 0 || missing)
        m_cache.removeFile(path);
    return result == 0 ? kOk : kNotDeleted;
}

int MtpPhone::createFile(const char *path, int /*attributes*/)
{
    std::lock_guard uploadLock(m_uploadMutex);
    // Whatever was open before is abandoned, never sent.
    m_upload.reset();
    if (!path || !m_connected || !m_session.isOpen())
        return kFailed;
    const std::string phonePath = path;
    // A file the listing could not show would be one the program can neither see nor delete.
    if (phonePath.size() > p2k::kMaxListedPathBytes)
        return kFailed;
    const std::optional<p2k::FolderMap::Place> place = p2k::FolderMap().locate(phonePath);
    if (!place)
        return kFailed;

    Upload upload;
    upload.phonePath = phonePath;
    upload.category = place->category;
    upload.session = m_session.current();
    {
        std::lock_guard lock(m_mutex);
        upload.folders = split(m_folderMap.folders[std::size_t(place->category)]);
    }
    const std::vector<std::string> parts = split(place->relative);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::optional<std::string> name = PhoneName::fromPhone1251(parts[i]);
        if (!name)
            return kFailed;
        if (i + 1 < parts.size())
            upload.folders.push_back(*name);
        else
            upload.name = *name;
    }
    m_upload = std::move(upload);
    return kOk;
}

int MtpPhone::writeFile(const void *buffer, int bytes, int /*last*/)
{
    // The byte count alone says how much to take; the program's "last" adds nothing to it.
    if (!buffer || bytes <= 0)
        return kFailed;
    std::lock_guard lock(m_uploadMutex);
    if (!m_upload)
        return kFailed;
    const auto *data = static_cast<const unsigned char *>(buffer);
    m_upload->bytes.insert(m_upload->bytes.end(), data, data + bytes);
    return kOk;
}

int MtpPhone::closeFile()
{
    std::lock_guard lock(m_uploadMutex);
    if (!m_upload)
        return kFailed;
    Upload upload = std::move(*m_upload);
    m_upload.reset();
    const std::optional<MtpCache::Volume> volume = m_cache.volume();
    if (!m_connected || !volume)
        return kFailed;
    const std::optional<std::uint32_t> parent = ensureFolders(upload, volume->storage);
    if (!parent)
        return kFailed;
    // MTP keeps two objects of one name side by side: the old one goes first.
    if (const std::optional<MtpCache::File> old = m_cache.file(upload.phonePath)) {
        int result = kFailed;
        m_session.onDevice(upload.session, [&](LIBMTP_mtpdevice_t *device) {
            result = LIBMTP_Delete_Object(device, old->id);
            LIBMTP_Clear_Errorstack(device);
        });
        if (result != 0)
            return kFailed;
        m_cache.removeFile(upload.phonePath);
    }
    return send(upload, *parent, volume->storage) ? kOk : kFailed;
}

std::optional<std::uint32_t> MtpPhone::ensureFolders(const Upload &upload, std::uint32_t storage)
{
    std::string storagePath;
    std::uint32_t parent = 0; // the storage's root, for LIBMTP_Create_Folder
    for (const std::string &part : upload.folders) {
        storagePath = join(storagePath, part);
        if (const std::optional<std::uint32_t> known = m_cache.folder(storagePath)) {
            parent = *known;
            continue;
        }
        std::vector<char> name(part.begin(), part.end());
        name.push_back('\0');
        std::uint32_t made = 0;
        m_session.onDevice(upload.session, [&](LIBMTP_mtpdevice_t *device) {
            made = LIBMTP_Create_Folder(device, name.data(), parent, storage);
            LIBMTP_Clear_Errorstack(device);
        });
        if (made == 0)
            return std::nullopt;
        m_cache.addFolder(storagePath, made);
        parent = made;
    }
    return parent;
}

bool MtpPhone::send(Upload &upload, std::uint32_t parent, std::uint32_t storage)
{
    LIBMTP_file_t *meta = LIBMTP_new_file_t();
    if (!meta)
        return false;
    meta->filename = strdup(upload.name.c_str());
    meta->filesize = upload.bytes.size();
    meta->filetype = fileType(upload.name);
    // Never 0: libmtp would then choose a folder of its own.
    meta->parent_id = parent;
    meta->storage_id = storage;
    Feed feed{upload.bytes};
    int result = kFailed;
    std::uint32_t partial = 0;
    m_session.onDevice(upload.session, [&](LIBMTP_mtpdevice_t *device) {
        LIBMTP_Clear_Errorstack(device);
        result = LIBMTP_Send_File_From_Handler(device, &Feed::get, &feed, meta, nullptr, nullptr);
        if (result != 0)
            partial = meta->item_id;
        LIBMTP_Clear_Errorstack(device);
    });
    if (result == 0) {
        MtpCache::File file;
        file.id = meta->item_id;
        file.size = upload.bytes.size();
        file.modified = std::uint32_t(std::uint64_t(std::time(nullptr)));
        m_cache.addFile(upload.phonePath, file);
    } else if (partial != 0) {
        // What arrived of a broken send would list as a whole file.
        m_session.onDevice(upload.session, [&](LIBMTP_mtpdevice_t *device) {
            LIBMTP_Delete_Object(device, partial);
            LIBMTP_Clear_Errorstack(device);
        });
    }
    LIBMTP_destroy_file_t(meta);
    return result == 0;
}

std::string MtpPhone::statusText()
{
    if (m_connected)
        return {};
    std::lock_guard lock(m_mutex);
    switch (m_reason) {
    case Reason::Starting:
        return "Looking for an MTP phone.";
    case Reason::NoPhone:
        return "No MTP phone found: plug the phone in with a data cable and unlock it.";
    case Reason::Busy:
        return "The phone is in use by another program" +
               (m_detail.empty() ? std::string() : " (" + m_detail + ")") +
               ": close it, or unmount the phone in the file manager.";
    case Reason::NoStorage:
        return "The phone shows no storage: unlock it and choose file transfer (MTP) for its "
               "USB connection.";
    case Reason::Reading:
        return "Reading the phone's media folders.";
    case Reason::Restarting:
        return "The phone is restarting.";
    case Reason::Connected:
        break;
    }
    return {};
}

// ---- The device thread ------------------------------------------------------------------

void MtpPhone::setReason(Reason reason, std::string detail)
{
    std::unique_lock lock(m_mutex);
    m_reason = reason;
    m_detail = std::move(detail);
    if (reason == Reason::Connected) {
        m_printed = reason;
        return;
    }
    const bool told =
        reason == Reason::NoPhone || reason == Reason::Busy || reason == Reason::NoStorage;
    if (!told || (m_printed == reason && m_printedDetail == m_detail))
        return;
    m_printed = reason;
    m_printedDetail = m_detail;
    lock.unlock();
    const std::string text = statusText();
    if (!text.empty())
        std::fprintf(stderr, "p2kapi: %s\n", text.c_str());
}

// Every move is one of the table's, which says what the program sees after it.
void MtpPhone::enter(MtpState to)
{
    const MtpMove *move = findMove(m_state, to);
    assert(move && "a move the state table does not allow");
    if (move && move->seen != Seen::Same)
        m_connected = move->seen == Seen::Connected;
    m_state = to;
}

bool MtpPhone::storageKnown() const
{
    return m_state == MtpState::Walking || m_state == MtpState::Connected;
}

void MtpPhone::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_restartAsked) {
            m_restartAsked = false;
            lock.unlock();
            restartNow();
            lock.lock();
            m_detectNow = true;
            continue;
        }
        if (m_tellAgain && m_connected) {
            m_tellAgain = false;
            const ConnectProc proc = m_proc;
            lock.unlock();
            if (proc)
                proc();
            lock.lock();
            continue;
        }
        if (m_session.isOpen())
            runOpen(lock);
        else
            runClosed(lock);
    }
}

// Android phones have no reset: the restart is a release and a fresh open of the same phone.
void MtpPhone::restartNow()
{
    closeDevice();
    // A walk that finished just after the restart was asked may have reported in.
    enter(MtpState::Restarting);
    m_cache.clear();
    m_walkAt.reset();
    m_detector.await(Clock::now() + m_timing.restartWait);
}

// No phone open: look for one now and then, and when USB says something arrived.
void MtpPhone::runClosed(std::unique_lock<std::mutex> &lock)
{
    const Clock::time_point now = Clock::now();
    if (now >= m_detector.awaitedUntil()) {
        if (m_state == MtpState::Settling) {
            lock.unlock();
            connectionDropped();
            lock.lock();
            return;
        }
        // Restarting: any phone will do now.
        m_detector.stopAwaiting();
        enter(MtpState::Detecting);
    }
    if (m_detectNow || now >= m_detector.nextRound()) {
        m_detectNow = false;
        m_left.clear();
        lock.unlock();
        detect();
        lock.lock();
        return;
    }
    const Clock::time_point until = std::min(m_detector.nextRound(), m_detector.awaitedUntil());
    m_wake.wait_until(lock, until, [this] { return m_stopping || m_detectNow || m_restartAsked; });
}

void MtpPhone::detect()
{
    const MtpDetector::Result result = m_detector.detect();
    switch (result.kind) {
    case MtpDetector::Result::Kind::Opened:
        return opened(m_detector.phone());
    case MtpDetector::Result::Kind::Awaiting:
        return; // settling or restarting: the phone may yet come back
    case MtpDetector::Result::Kind::NoPhone:
        return setReason(Reason::NoPhone);
    case MtpDetector::Result::Kind::Busy:
        return setReason(Reason::Busy, result.holder);
    }
}

// The phone is open: its storage is read next, then walked.
void MtpPhone::opened(const MtpDetector::Phone &phone)
{
    m_folders = p2k::FolderMap::load();
    {
        std::lock_guard lock(m_mutex);
        m_folderMap = m_folders;
    }
    if (!m_connected)
        m_cache.clear();
    const auto cut = [](const std::string &utf8, std::size_t n) {
        return PhoneName::toPhone1251(utf8).substr(0, n);
    };
    m_cache.setIdentity({cut(phone.model, kSeemFields[0].maxChars),
                         cut(phone.version, kSeemFields[1].maxChars),
                         cut(phone.serial, kSeemFields[2].maxChars)});
    enter(MtpState::Open);
    m_nextStorageCheck = Clock::now();
    if (!m_connected)
        setReason(Reason::Reading);
}

// A phone open: its announcements, its storage while none is known, and the walks they ask for.
void MtpPhone::runOpen(std::unique_lock<std::mutex> &lock)
{
    if (deviceLeft()) {
        lock.unlock();
        lose();
        lock.lock();
        return;
    }
    std::vector<Event> events;
    events.swap(m_events);
    const bool probe = std::exchange(m_probe, false);
    const EventRead eventRead = m_eventRead;
    lock.unlock();

    for (const Event &event : events)
        handle(event);
    const Clock::time_point now = Clock::now();
    if (!checkStorage(probe, now)) {
        lock.lock();
        return;
    }
    if (storageKnown() && m_walkAt && now >= *m_walkAt)
        walkNow();
    if (eventRead == EventRead::Idle && m_session.isOpen())
        armEvents();
    if (eventRead != EventRead::Broken)
        m_session.reapEvents();
    lock.lock();
    waitOpen(lock);
}

void MtpPhone::waitOpen(std::unique_lock<std::mutex> &lock)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + m_timing.eventSlice;
    if (m_walkAt)
        until = std::min(until, std::max(now, *m_walkAt));
    if (!storageKnown())
        until = std::min(until, m_nextStorageCheck);
    m_wake.wait_until(lock, until, [this] {
        return m_stopping || m_restartAsked || !m_left.empty() || !m_events.empty() || m_probe ||
               m_tellAgain;
    });
}

// Reads the storage when the event read failed (is the phone still there?), and every
// `detectPoll` while none is known. False when the phone is lost.
bool MtpPhone::checkStorage(bool probe, Clock::time_point now)
{
    std::optional<Outcome> read;
    if (probe)
        read = readStorage();
    const bool known = read ? read == Outcome::Done : storageKnown();
    if (read != Outcome::Failed && !known && now >= m_nextStorageCheck) {
        // Locked, or not in file-transfer mode: the storage shows once the person allows it.
        m_nextStorageCheck = now + m_timing.detectPoll;
        read = readStorage();
        if (read == Outcome::Done)
            m_walkAt = now;
    }
    if (read == Outcome::Failed) {
        lose();
        return false;
    }
    if (read == Outcome::Empty)
        storageGone();
    else if (read == Outcome::Done && !storageKnown())
        enter(MtpState::Walking);
    return true;
}

MtpPhone::Outcome MtpPhone::readStorage()
{
    const MtpSession::Storages storages = m_session.readStorages();
    if (!storages.answered)
        return Outcome::Failed;
    m_cache.setVolume(storages.writable);
    return storages.writable ? Outcome::Done : Outcome::Empty;
}

void MtpPhone::walkNow()
{
    m_walkAt.reset();
    if (std::exchange(m_readStorageFirst, false)) {
        const Outcome storage = readStorage();
        if (storage == Outcome::Failed)
            return lose();
        if (storage == Outcome::Empty)
            return storageGone();
    }
    switch (walkStorage()) {
    case Outcome::Done:
        break;
    case Outcome::Failed:
        return lose();
    case Outcome::Empty:
    case Outcome::Interrupted:
        return;
    }
    if (m_state == MtpState::Walking)
        tellConnected();
}

MtpPhone::Outcome MtpPhone::walkStorage()
{
    const std::optional<MtpCache::Volume> volume = m_cache.volume();
    if (!volume)
        return Outcome::Empty;
    m_cache.beginWalk();
    const auto list = [this](std::uint32_t storage, std::uint32_t parent) {
        return m_session.listFolder(storage, parent);
    };
    const auto stop = [this] {
        std::lock_guard lock(m_mutex);
        return m_stopping || m_restartAsked;
    };
    WalkResult result = walk(m_folders, volume->storage, list, stop);
    if (result.end != WalkResult::End::Done) {
        m_cache.abandonWalk();
        return result.end == WalkResult::End::Failed ? Outcome::Failed : Outcome::Interrupted;
    }
    m_cache.finishWalk(std::move(result.listing));
    return Outcome::Done;
}

// The first walk since the phone opened, or since its storage came back, is done.
void MtpPhone::tellConnected()
{
    enter(MtpState::Connected);
    setReason(Reason::Connected);
    ConnectProc proc = nullptr;
    {
        std::lock_guard lock(m_mutex);
        proc = m_proc;
        m_tellAgain = false;
    }
    if (proc)
        proc();
}

void MtpPhone::handle(const Event &event)
{
    switch (event.kind) {
    case LIBMTP_EVENT_OBJECT_ADDED:
    case LIBMTP_EVENT_OBJECT_REMOVED:
        // Our own uploads and deletes are in the listing already.
        if (m_cache.ownChange(event.object))
            return;
        break;
    case LIBMTP_EVENT_STORE_ADDED:
    case LIBMTP_EVENT_STORE_REMOVED:
        m_nextStorageCheck = Clock::now();
        break;
    case LIBMTP_EVENT_NONE:
    case LIBMTP_EVENT_DEVICE_PROPERTY_CHANGED:
        return;
    }
    // Free space changes with what the phone announces; read it with the walk.
    m_readStorageFirst = true;
    if (!m_walkAt)
        m_walkAt = Clock::now() + m_timing.walkDelay;
}

void MtpPhone::eventArrived(int status, LIBMTP_event_t kind, std::uint32_t object, void *self)
{
    // Runs inside whichever libmtp call reaps it, with the libmtp lock held: only note it.
    auto *phone = static_cast<MtpPhone *>(self);
    std::lock_guard lock(phone->m_mutex);
    phone->m_eventRead = EventRead::Idle;
    if (status == LIBMTP_HANDLER_RETURN_OK) {
        phone->m_events.push_back(Event{kind, object});
    } else {
        // No more reads on this phone; one look tells whether it is still there.
        phone->m_eventRead = EventRead::Broken;
        phone->m_probe = true;
    }
    phone->m_wake.notify_all();
}

// Asks for the phone's next announcement. One that cannot be asked is asked no more: the
// phone's own changes then show at the next connection.
void MtpPhone::armEvents()
{
    {
        std::lock_guard lock(m_mutex);
        m_eventRead = EventRead::Armed;
    }
    if (m_session.readEventAsync(&MtpPhone::eventArrived, this))
        return;
    std::lock_guard lock(m_mutex);
    m_eventRead = EventRead::Broken;
}

bool MtpPhone::deviceLeft()
{
    const MtpDetector::Phone &phone = m_detector.phone();
    const bool gone =
        std::any_of(m_left.begin(), m_left.end(), [&phone](const std::pair<int, int> &d) {
            return d.first == phone.bus && d.second == phone.address;
        });
    m_left.clear();
    return gone;
}

void MtpPhone::closeDevice()
{
    m_session.close();
    std::lock_guard lock(m_mutex);
    m_eventRead = EventRead::Idle;
    m_probe = false;
    m_events.clear();
}

void MtpPhone::lose()
{
    closeDevice();
    m_walkAt.reset();
    m_readStorageFirst = false;
    if (m_connected) {
        // Android drops off USB for a moment when the person answers its question; only a
        // phone that stays away is unplugged.
        m_detector.await(Clock::now() + m_timing.settle);
        enter(MtpState::Settling);
    } else {
        enter(MtpState::Detecting);
        m_cache.clear();
        setReason(Reason::NoPhone);
    }
    std::lock_guard lock(m_mutex);
    m_detectNow = true;
}

void MtpPhone::storageGone()
{
    // Locked, or switched to charging only: nothing to show until the storage is back.
    enter(MtpState::NoStorage);
    m_walkAt.reset();
    m_cache.clearListing();
    setReason(Reason::NoStorage);
}

void MtpPhone::connectionDropped()
{
    m_detector.stopAwaiting();
    enter(MtpState::Detecting);
    m_cache.clear();
    setReason(Reason::NoPhone);
    std::lock_guard lock(m_mutex);
    m_detectNow = true;
}

} // namespace p2k::mtp
