#include "p2kapi/mtp/MtpPhone.h"

#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhoneName.h"
#include "p2kapi/include/Wire.h"
#include "p2kapi/mtp/MtpRead.h"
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

using StoragePath::join;
using StoragePath::split;

// The phone's answer to a request about an object it does not have.
constexpr const char *kInvalidObjectHandle = "error 2009";

// The phone's errors for the last call: whether one says the object is not there. Clears them.
bool objectWasMissing(LIBMTP_mtpdevice_t *device)
{
    bool missing = false;
    for (LIBMTP_error_t *e = LIBMTP_Get_Errorstack(device); e; e = e->next)
        missing = missing || (e->error_text && std::strstr(e->error_text, kInvalidObjectHandle));
    LIBMTP_Clear_Errorstack(device);
    return missing;
}

} // namespace

MtpPhone::MtpPhone(std::unique_ptr<DeviceWatch> watch, Timing timing)
    : m_timing(timing), m_watch(std::move(watch)),
      m_session(timing.silence,
                [this](int bus, int address) {
                    return m_watch ? m_watch->requestCount(bus, address)
                                   : DeviceWatch::RequestCount{};
                }),
      m_detector(m_session, timing.detectPoll)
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
    // Whatever the device thread waits for on the phone, it stops waiting now.
    m_session.stop();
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
    if (!MtpSession::startLibrary())
        return kFailed;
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
    writeVolumeInfo(buffer, size, 'a');
    // "Unknown" (all ones) clamps like any other large figure.
    return int(std::min<std::uint64_t>(volume->freeBytes, std::uint64_t(INT_MAX)));
}

int MtpPhone::seemRead(int element, int record, int offset, int bytes, void *buffer)
{
    if (!m_connected)
        return kFailed;
    return readIdentity(m_cache.identity(), element, record, offset, bytes, buffer);
}

int MtpPhone::deleteFile(const char *path)
{
    if (!path || !m_connected)
        return kNotDeleted;
    const std::optional<MtpCache::File> file = m_cache.file(path);
    if (!file || !isObjectHandle(file->id))
        return kNotDeleted;
    struct Deleted {
        int result = -1;
        bool missing = false;
    };
    const auto deleteIt = [id = file->id](LIBMTP_mtpdevice_t *device) {
        Deleted d;
        LIBMTP_Clear_Errorstack(device);
        d.result = LIBMTP_Delete_Object(device, id);
        d.missing = d.result != 0 && objectWasMissing(device);
        LIBMTP_Clear_Errorstack(device);
        return d;
    };
    // Unanswered, it may or may not be gone: the phone is let go, and read afresh once back.
    const std::optional<Deleted> deleted =
        m_session.request(m_session.current(), "a delete", deleteIt);
    if (!deleted)
        return kNotDeleted;
    // Gone from the phone behind our back: gone from the listing too, but not deleted by us.
    if (deleted->result == 0 || deleted->missing)
        m_cache.removeFile(path);
    return deleted->result == 0 ? kOk : kNotDeleted;
}

int MtpPhone::createFile(const char *path, int /*attributes*/)
{
    const unsigned session = m_session.current();
    const auto open = [&]() -> std::unique_ptr<UploadTarget> {
        if (!path || !m_connected || !m_session.isOpen())
            return nullptr;
        std::optional<MtpUpload::Plan> plan = planUpload(path, session);
        return plan ? std::make_unique<MtpUpload>(m_session, m_cache, std::move(*plan)) : nullptr;
    };
    // Sent on the phone it began on, or not at all.
    return m_uploads.create(open, [this, session] {
        return m_connected && m_session.isOpen() && m_session.current() == session;
    });
}

int MtpPhone::readFile(const char *path, P2kReadSink sink, void *context)
{
    // Read on the phone the listing came from, or not at all.
    const unsigned session = m_session.current();
    const std::optional<MtpCache::File> file =
        path && m_connected ? m_cache.file(path) : std::nullopt;
    if (!file || !isObjectHandle(file->id))
        return kFailed;
    return readObject(m_session, session, file->id, file->size, sink, context, m_meter);
}

std::optional<MtpUpload::Plan> MtpPhone::planUpload(const std::string &phonePath, unsigned session)
{
    // A file the listing could not show would be one the program can neither see nor delete.
    if (phonePath.size() > p2k::kMaxListedPathBytes)
        return std::nullopt;
    const std::optional<p2k::FolderMap::Place> place = p2k::FolderMap().locate(phonePath);
    if (!place)
        return std::nullopt;
    MtpUpload::Plan plan;
    plan.phonePath = phonePath;
    plan.session = session;
    {
        std::lock_guard lock(m_mutex);
        plan.folders = split(m_folderMap.folders[std::size_t(place->category)]);
    }
    const std::vector<std::string> parts = split(place->relative);
    // Folders deeper than the walk goes would hold files the listing never shows.
    if (parts.size() - 1 > WalkLimits{}.depth)
        return std::nullopt;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::optional<std::string> name = PhoneName::fromPhone1251(parts[i]);
        if (!name)
            return std::nullopt;
        if (i + 1 < parts.size())
            plan.folders.push_back(*name);
        else
            plan.name = *name;
    }
    return plan;
}

int MtpPhone::writeFile(const void *buffer, int bytes, int /*last*/)
{
    return m_uploads.write(buffer, bytes);
}

int MtpPhone::closeFile()
{
    return m_uploads.close();
}

std::string MtpPhone::statusText()
{
    std::lock_guard lock(m_mutex);
    if (m_connected)
        return m_walkNote;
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
    case Reason::Unanswered:
        return "The phone stopped answering" +
               (m_detail.empty() ? std::string() : " (" + m_detail + ")") +
               ": it is opened again once it answers; if it does not, unplug it and plug it in "
               "again.";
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
    const bool told = reason == Reason::NoPhone || reason == Reason::Busy ||
                      reason == Reason::NoStorage || reason == Reason::Unanswered;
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
    case MtpDetector::Result::Kind::Unanswered:
        return unanswered();
    case MtpDetector::Result::Kind::NoPhone:
    case MtpDetector::Result::Kind::Busy:
        break;
    }
    if (m_state == MtpState::Unanswered)
        enter(MtpState::Detecting);
    if (result.kind == MtpDetector::Result::Kind::Busy)
        setReason(Reason::Busy, result.holder);
    else
        setReason(Reason::NoPhone);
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
    const auto cut = [](const std::string &utf8, std::string Identity::*text) {
        return PhoneName::toPhone1251(utf8).substr(0, identityMaxChars(text));
    };
    m_cache.setIdentity({cut(phone.model, &Identity::model),
                         cut(phone.version, &Identity::firmware),
                         cut(phone.serial, &Identity::flex)});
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
    lock.unlock();
    // A delete or an upload of the program's went unanswered.
    if (m_session.stalled()) {
        lose();
        lock.lock();
        return;
    }
    const MtpSession::Events events = m_session.takeEvents();
    // Each read brings one announcement; one that came back failed is not asked again, and
    // one look tells whether the phone is still there.
    if (!events.arrived.empty())
        m_eventRead = EventRead::Idle;
    const bool probe = events.failed;
    if (probe)
        m_eventRead = EventRead::Broken;
    for (const MtpSession::Event &event : events.arrived)
        handle(event);
    const Clock::time_point now = Clock::now();
    if (!checkStorage(probe, now)) {
        lock.lock();
        return;
    }
    if (storageKnown() && m_walkAt && now >= *m_walkAt)
        walkNow();
    if (m_eventRead == EventRead::Idle && m_session.isOpen())
        armEvents();
    if (m_eventRead != EventRead::Broken && m_session.isOpen())
        m_session.reapEvents();
    lock.lock();
    waitOpen(lock);
}

void MtpPhone::waitOpen(std::unique_lock<std::mutex> &lock)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + m_timing.eventSlice;
    // A walk waits for a storage; until there is one, an announcement's walk is no reason to
    // wake.
    if (m_walkAt && storageKnown())
        until = std::min(until, std::max(now, *m_walkAt));
    if (!storageKnown())
        until = std::min(until, m_nextStorageCheck);
    m_wake.wait_until(lock, until, [this] {
        return m_stopping || m_restartAsked || !m_left.empty() || m_tellAgain;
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
    }
    if (read == Outcome::Failed) {
        lose();
        return false;
    }
    if (read == Outcome::Empty) {
        storageGone();
    } else if (read == Outcome::Done && !storageKnown()) {
        // However the storage was found (the periodic look, or the look after a broken event
        // read), it is walked now.
        enter(MtpState::Walking);
        m_walkAt = now;
    }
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
        removeLeftovers();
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
    reportWalk(result);
    return Outcome::Done;
}

// What a walk did not believe or did not reach is said once per walk; a listing cut short at a
// limit is also said by statusText while the phone is connected.
void MtpPhone::reportWalk(const WalkResult &result)
{
    if (result.ignored > 0)
        std::fprintf(stderr,
                     "p2kapi: objects the phone listed but contradicts itself about, not shown: "
                     "%zu (their own information puts them in another folder or storage, their "
                     "handle names no single object, or they were listed twice)\n",
                     result.ignored);
    std::string note;
    if (result.tooDeep || result.tooMany) {
        const WalkLimits limits;
        note = "Only part of the phone's media folders is listed: ";
        if (result.tooMany)
            note += "the phone lists more than " + std::to_string(limits.objects) +
                    " objects, and the rest were not read";
        if (result.tooDeep && result.tooMany)
            note += "; ";
        if (result.tooDeep)
            note += "folders more than " + std::to_string(limits.depth) +
                    " levels below a media folder were not read";
        note += ".";
        std::fprintf(stderr, "p2kapi: %s\n", note.c_str());
    }
    std::lock_guard lock(m_mutex);
    m_walkNote = std::move(note);
}

// What our own sends left half-written on a phone that stopped answering goes, now that the
// phone answers again: the object the walk found under the same path and handle, and no other.
void MtpPhone::removeLeftovers()
{
    for (const MtpSession::Leftovers::Object &left : m_session.leftovers()->take()) {
        const std::optional<MtpCache::File> file = m_cache.file(left.phonePath);
        // Never the handles that mean "no object" or "every object".
        if (!file || file->id != left.id || left.id == 0 || left.id == 0xFFFFFFFFu)
            continue;
        const std::optional<int> deleted = m_session.request(
            m_session.current(), "a delete", [id = left.id](LIBMTP_mtpdevice_t *device) {
                const int result = LIBMTP_Delete_Object(device, id);
                LIBMTP_Clear_Errorstack(device);
                return result;
            });
        if (deleted == 0)
            m_cache.removeFile(left.phonePath);
    }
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

void MtpPhone::handle(const MtpSession::Event &event)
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

// Asks for the phone's next announcement. One that cannot be asked is asked no more: the
// phone's own changes then show at the next connection.
void MtpPhone::armEvents()
{
    m_eventRead = m_session.readEventAsync() ? EventRead::Armed : EventRead::Broken;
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
    m_eventRead = EventRead::Idle;
}

void MtpPhone::lose()
{
    // A call cut short because the transport is going is no news about the phone.
    if (m_session.stopping())
        return closeDevice();
    const bool stalled = m_session.stalled();
    closeDevice();
    m_walkAt.reset();
    m_readStorageFirst = false;
    if (stalled)
        return unanswered();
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

// A request or the opening went unanswered: the program hears of it at once, and the phone is
// opened afresh once libmtp is done with that request and the phone answers again.
void MtpPhone::unanswered()
{
    if (m_session.stopping())
        return;
    const std::string what = m_session.takeUnanswered();
    m_detector.stopAwaiting();
    enter(MtpState::Unanswered);
    m_cache.clear();
    bool told = false;
    {
        std::lock_guard lock(m_mutex);
        told = m_reason == Reason::Unanswered;
    }
    // Rounds skipped while libmtp is still stuck say nothing new.
    if (!what.empty() || !told)
        setReason(Reason::Unanswered, what);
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
