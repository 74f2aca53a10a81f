#include "p2kapi/mtp/MtpSession.h"

#include <cstdlib>
#include <sys/time.h>

namespace p2k::mtp
{

namespace
{

// PTP's storage type and access capability of a storage the phone lets us write to.
constexpr std::uint16_t kFixedRam = 0x0003;
constexpr std::uint16_t kReadWrite = 0x0000;

static_assert(kTopLevel == LIBMTP_FILES_AND_FOLDERS_ROOT);

} // namespace

std::mutex &MtpSession::libmtpMutex()
{
    static std::mutex mutex;
    return mutex;
}

void MtpSession::startLibrary()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::lock_guard lock(libmtpMutex());
        LIBMTP_Init();
        // libmtp prints its debugging to stdout, which belongs to the program; a person
        // debugging the phone still gets it with LIBMTP_DEBUG set.
        if (!std::getenv("LIBMTP_DEBUG"))
            LIBMTP_Set_Debug(0);
    });
}

MtpSession::~MtpSession()
{
    close();
}

void MtpSession::adopt(LIBMTP_mtpdevice_t *device)
{
    std::lock_guard lock(libmtpMutex());
    m_device = device;
    ++m_session;
    m_openSession = m_session;
    m_open = true;
}

void MtpSession::close()
{
    std::lock_guard lock(libmtpMutex());
    if (!m_device)
        return;
    LIBMTP_Release_Device(m_device);
    m_device = nullptr;
    ++m_session;
    m_open = false;
}

std::optional<std::vector<MtpObject>> MtpSession::listFolder(std::uint32_t storage,
                                                             std::uint32_t parent)
{
    std::vector<MtpObject> objects;
    std::lock_guard lock(libmtpMutex());
    if (!m_device)
        return std::nullopt;
    LIBMTP_Clear_Errorstack(m_device);
    LIBMTP_file_t *files = LIBMTP_Get_Files_And_Folders(m_device, storage, parent);
    // An empty folder is also no list: only the error stack tells them apart.
    const bool failed = !files && LIBMTP_Get_Errorstack(m_device);
    LIBMTP_Clear_Errorstack(m_device);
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
}

MtpSession::Storages MtpSession::readStorages()
{
    Storages found;
    std::lock_guard lock(libmtpMutex());
    if (!m_device)
        return found;
    LIBMTP_Clear_Errorstack(m_device);
    // 1: the storages are listed but could not be described, which names none writable.
    const int result = LIBMTP_Get_Storage(m_device, LIBMTP_STORAGE_SORTBY_NOTSORTED);
    // A locked phone lists no storage at all, which libmtp answers with -1 but no error.
    const bool failed = result < 0 && LIBMTP_Get_Errorstack(m_device);
    LIBMTP_Clear_Errorstack(m_device);
    if (failed)
        return found;
    found.answered = true;
    for (const LIBMTP_devicestorage_t *s = m_device->storage; s && !found.writable; s = s->next)
        if (s->StorageType == kFixedRam && s->AccessCapability == kReadWrite)
            found.writable = MtpCache::Volume{s->id, s->FreeSpaceInBytes};
    return found;
}

bool MtpSession::readEventAsync(LIBMTP_event_cb_fn arrived, void *data)
{
    std::lock_guard lock(libmtpMutex());
    if (!m_device)
        return false;
    if (LIBMTP_Read_Event_Async(m_device, arrived, data) == 0)
        return true;
    LIBMTP_Clear_Errorstack(m_device);
    return false;
}

void MtpSession::reapEvents()
{
    std::lock_guard lock(libmtpMutex());
    if (!m_device)
        return;
    // Non-blocking: never holds the lock while waiting.
    timeval zero{0, 0};
    LIBMTP_Handle_Events_Timeout_Completed(&zero, nullptr);
}

} // namespace p2k::mtp
