#include "p2kapi/mtp/MtpSession.h"

#include <cstdlib>
#include <sys/time.h>
#include <system_error>

namespace p2k::mtp
{

namespace
{

// PTP's storage type and access capability of a storage the phone lets us write to.
constexpr std::uint16_t kFixedRam = 0x0003;
constexpr std::uint16_t kReadWrite = 0x0000;
// libmtp's start touches no phone; anything longer is libusb itself hanging.
constexpr std::chrono::milliseconds kStartLimit{10000};
// How long a transport that goes waits for the release of its phone, when libmtp is free.
constexpr std::chrono::milliseconds kReleaseWait{1000};

static_assert(kTopLevel == LIBMTP_FILES_AND_FOLDERS_ROOT);

} // namespace

bool MtpSession::startLibrary()
{
    static std::once_flag started;
    static bool running = false;
    std::call_once(started, [] {
        try {
            auto call = std::make_shared<LibmtpCall>();
            call->work = [] {
                LIBMTP_Init();
                // libmtp prints its debugging to stdout, which belongs to the program; a person
                // debugging the phone still gets it with LIBMTP_DEBUG set.
                if (!std::getenv("LIBMTP_DEBUG"))
                    LIBMTP_Set_Debug(0);
            };
            call->silence = kStartLimit;
            // First in the queue: every later call finds libmtp started.
            LibmtpThread::instance().submit(std::move(call));
            running = true;
        } catch (const std::system_error &) {
        }
    });
    return running;
}

MtpSession::MtpSession(std::chrono::milliseconds silence, CounterFor counterFor)
    : m_silence(silence), m_counterFor(std::move(counterFor))
{
}

MtpSession::~MtpSession()
{
    close();
    std::shared_ptr<LibmtpCall> release;
    {
        std::lock_guard lock(m_mutex);
        release = m_release;
    }
    // A phone that answers is closed properly; one that does not is left to libmtp.
    if (release && !libmtpStuck())
        LibmtpThread::instance().waitUntil(release, LibmtpThread::Clock::now() + kReleaseWait);
}

std::shared_ptr<PhoneActivity> MtpSession::activityOf(int bus, int address) const
{
    return std::make_shared<PhoneActivity>(m_counterFor ? m_counterFor(bus, address)
                                                        : PhoneActivity::Counter{});
}

bool MtpSession::finished(const std::shared_ptr<LibmtpCall> &call, const char *what)
{
    const LibmtpThread::End end = LibmtpThread::instance().wait(call, m_stopping);
    // Only the call that hung names what went unanswered, not those queued behind it.
    if (end == LibmtpThread::End::Unanswered) {
        std::lock_guard lock(m_mutex);
        if (m_unanswered.empty())
            m_unanswered = what;
    }
    return end == LibmtpThread::End::Done;
}

void MtpSession::adopt(LIBMTP_mtpdevice_t *device, std::shared_ptr<PhoneActivity> phone)
{
    std::lock_guard lock(m_mutex);
    m_opening = std::make_shared<Opening>();
    m_opening->device = device;
    m_opening->number = ++m_session;
    m_opening->activity = phone ? std::move(phone) : std::make_shared<PhoneActivity>();
    m_unanswered.clear();
    m_openSession = m_session;
    m_open = true;
}

void MtpSession::close()
{
    std::lock_guard lock(m_mutex);
    if (!m_opening)
        return;
    auto release = std::make_shared<LibmtpCall>();
    // The release holds the opening: libmtp's event callback may point into it until then.
    release->work = [o = m_opening] { LIBMTP_Release_Device(o->device); };
    release->phone = m_opening->activity;
    release->silence = m_silence;
    release->evenIfStalled = true;
    LibmtpThread::instance().submit(release);
    m_release = std::move(release);
    m_opening.reset();
    ++m_session;
    m_open = false;
}

bool MtpSession::stalled() const
{
    std::lock_guard lock(m_mutex);
    return m_opening && m_opening->activity->stalled();
}

std::shared_ptr<PhoneActivity> MtpSession::activity(unsigned session) const
{
    std::lock_guard lock(m_mutex);
    if (!m_opening || m_opening->number != session)
        return nullptr;
    return m_opening->activity;
}

std::string MtpSession::takeUnanswered()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_unanswered, std::string());
}

void MtpSession::Leftovers::add(Object object)
{
    std::lock_guard lock(m_mutex);
    m_objects.push_back(std::move(object));
}

std::vector<MtpSession::Leftovers::Object> MtpSession::Leftovers::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_objects, {});
}

bool MtpSession::libmtpStuck()
{
    return LibmtpThread::instance().stuck();
}

std::optional<std::vector<MtpObject>> MtpSession::listFolder(std::uint32_t storage,
                                                             std::uint32_t parent)
{
    const auto list =
        [storage, parent](LIBMTP_mtpdevice_t *device) -> std::optional<std::vector<MtpObject>> {
        std::vector<MtpObject> objects;
        LIBMTP_Clear_Errorstack(device);
        LIBMTP_file_t *files = LIBMTP_Get_Files_And_Folders(device, storage, parent);
        // An empty folder is also no list: only the error stack tells them apart.
        const bool failed = !files && LIBMTP_Get_Errorstack(device);
        LIBMTP_Clear_Errorstack(device);
        while (files) {
            LIBMTP_file_t *next = files->next;
            MtpObject o;
            o.id = files->item_id;
            o.parent = files->parent_id;
            o.storage = files->storage_id;
            o.name = files->filename ? files->filename : "";
            o.folder = files->filetype == LIBMTP_FILETYPE_FOLDER;
            o.size = files->filesize;
            o.modified = std::uint32_t(std::uint64_t(files->modificationdate));
            objects.push_back(std::move(o));
            LIBMTP_destroy_file_t(files);
            files = next;
        }
        if (failed)
            return std::nullopt;
        return objects;
    };
    std::optional<std::optional<std::vector<MtpObject>>> listed =
        request(current(), "a folder listing", list);
    if (!listed)
        return std::nullopt;
    return std::move(*listed);
}

MtpSession::Storages MtpSession::readStorages()
{
    const auto read = [](LIBMTP_mtpdevice_t *device) {
        Storages found;
        LIBMTP_Clear_Errorstack(device);
        // 1: the storages are listed but could not be described, which names none writable.
        const int result = LIBMTP_Get_Storage(device, LIBMTP_STORAGE_SORTBY_NOTSORTED);
        // A locked phone lists no storage at all, which libmtp answers with -1 but no error.
        const bool failed = result < 0 && LIBMTP_Get_Errorstack(device);
        LIBMTP_Clear_Errorstack(device);
        if (failed)
            return found;
        found.answered = true;
        for (const LIBMTP_devicestorage_t *s = device->storage; s && !found.writable; s = s->next)
            if (s->StorageType == kFixedRam && s->AccessCapability == kReadWrite)
                found.writable = MtpCache::Volume{s->id, s->FreeSpaceInBytes};
        return found;
    };
    return request(current(), "a storage read", read).value_or(Storages{});
}

bool MtpSession::readEventAsync()
{
    std::shared_ptr<Opening> opening;
    {
        std::lock_guard lock(m_mutex);
        opening = m_opening;
    }
    if (!opening)
        return false;
    const auto arm = [opening](LIBMTP_mtpdevice_t *device) {
        if (LIBMTP_Read_Event_Async(device, &MtpSession::eventArrived, opening.get()) == 0)
            return true;
        LIBMTP_Clear_Errorstack(device);
        return false;
    };
    return request(opening->number, "an event read", arm).value_or(false);
}

void MtpSession::reapEvents()
{
    request(current(), "the phone's announcements", [](LIBMTP_mtpdevice_t *) {
        // Non-blocking: never holds the libmtp thread while waiting.
        timeval zero{0, 0};
        return LIBMTP_Handle_Events_Timeout_Completed(&zero, nullptr);
    });
}

void MtpSession::eventArrived(int status, LIBMTP_event_t kind, std::uint32_t object, void *opening)
{
    // Runs inside whichever libmtp call reaps it, on the libmtp thread: only note it.
    auto *o = static_cast<Opening *>(opening);
    std::lock_guard lock(o->inboxMutex);
    if (status == LIBMTP_HANDLER_RETURN_OK)
        o->inbox.arrived.push_back(Event{kind, object});
    else
        o->inbox.failed = true;
}

MtpSession::Events MtpSession::takeEvents()
{
    std::shared_ptr<Opening> opening;
    {
        std::lock_guard lock(m_mutex);
        opening = m_opening;
    }
    if (!opening)
        return {};
    std::lock_guard lock(opening->inboxMutex);
    return std::exchange(opening->inbox, Events{});
}

} // namespace p2k::mtp
