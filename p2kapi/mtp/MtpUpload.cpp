#include "p2kapi/mtp/MtpUpload.h"

#include "p2kapi/common/PhonePath.h"
#include "p2kapi/mtp/MtpCache.h"
#include "p2kapi/mtp/MtpSession.h"
#include "p2kapi/mtp/PieceQueue.h"
#include "p2kapi/mtp/StoragePath.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <libmtp.h>
#include <memory>
#include <mutex>
#include <random>

namespace p2k::mtp
{

namespace
{

using StoragePath::join;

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

// A name of the library's own for an object on its way, unique enough never to meet another.
std::string stagedName()
{
    static std::random_device seed;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::uint64_t value = (std::uint64_t(seed()) << 32) ^ std::uint64_t(seed());
    char digits[PhonePath::kStagedDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return std::string(PhonePath::kStagedPrefix) + digits + std::string(PhonePath::kStagedSuffix);
}

// Waits this long, at most, for a send that was given up to remove what it sent.
constexpr std::chrono::milliseconds kLetGo{1000};

// Whether the phone's own ObjectInfo for `id` describes the object just made: the handle
// SendObjectInfo answers is only the phone's word, and a lying phone's handle may name another
// folder, another file, or every object at once.
bool describes(LIBMTP_mtpdevice_t *device, std::uint32_t id, std::uint32_t parent,
               std::uint32_t storage, const std::string &name, bool folder)
{
    if (!isObjectHandle(id))
        return false;
    LIBMTP_file_t *info = LIBMTP_Get_Filemetadata(device, id);
    const bool same = info && (info->filetype == LIBMTP_FILETYPE_FOLDER) == folder &&
                      info->parent_id == parent && info->storage_id == storage && info->filename &&
                      name == info->filename;
    LIBMTP_destroy_file_t(info);
    LIBMTP_Clear_Errorstack(device);
    return same;
}

// One send, as the libmtp thread runs it: it owns all it touches, since it may outlive the
// upload.
struct SendJob {
    std::shared_ptr<PieceQueue> queue;
    std::shared_ptr<PhoneActivity> activity;
    std::shared_ptr<TransferMeter> meter;
    std::string name;   // its own, UTF-8
    std::string staged; // the name it is sent under while the phone can rename
    std::uint32_t parent = 0;
    std::uint32_t storage = 0;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> old; // the file it replaces
    bool mayRename = true;            // false once this phone has refused a rename

    // libmtp asks for the next bytes: they come as the program writes them. Waiting for the
    // program is no silence of the phone's.
    static std::uint16_t get(void *, void *self, std::uint32_t wanted, unsigned char *data,
                             std::uint32_t *got)
    {
        const auto *job = static_cast<const SendJob *>(self);
        *got = 0;
        PhoneActivity *activity = job->activity.get();
        if (activity)
            activity->programBegins();
        const bool taken = job->queue->take(data, wanted);
        if (activity)
            activity->programEnds(PhoneActivity::Clock::now());
        if (!taken)
            return LIBMTP_HANDLER_RETURN_CANCEL;
        *got = wanted;
        job->meter->add(wanted);
        return LIBMTP_HANDLER_RETURN_OK;
    }
};

using Sent = MtpUpload::Sent;

void removeObject(LIBMTP_mtpdevice_t *device, std::uint32_t id, bool *removed = nullptr)
{
    const bool gone = LIBMTP_Delete_Object(device, id) == 0;
    LIBMTP_Clear_Errorstack(device);
    if (removed)
        *removed = gone;
}

// Sends the object under `name`, then checks the handle the phone answered before anything is
// done by it; what arrived of a broken or cancelled send is removed.
void sendObject(LIBMTP_mtpdevice_t *device, const SendJob &job, const std::string &name, Sent &sent)
{
    LIBMTP_file_t *meta = LIBMTP_new_file_t();
    if (!meta)
        return;
    meta->filename = strdup(name.c_str());
    meta->filesize = job.size;
    meta->filetype = fileType(job.name);
    // Never 0: libmtp would then choose a folder of its own.
    meta->parent_id = job.parent;
    meta->storage_id = job.storage;
    LIBMTP_Clear_Errorstack(device);
    sent.result = LIBMTP_Send_File_From_Handler(device, &SendJob::get, const_cast<SendJob *>(&job),
                                                meta, nullptr, nullptr);
    LIBMTP_Clear_Errorstack(device);
    sent.id = meta->item_id;
    // Nothing is recorded, renamed or deleted by a handle that does not name what was sent.
    sent.ours = meta->filename &&
                describes(device, sent.id, job.parent, job.storage, meta->filename, false);
    if (sent.result != 0 && sent.ours)
        removeObject(device, sent.id, &sent.removed);
    LIBMTP_destroy_file_t(meta);
}

// A phone that can rename gets the file under its staging name; one that cannot gets it under
// its own name, and the file it replaces is deleted just before the send (MTP would keep both
// side by side): the shortest time without either file such a phone allows.
Sent runSend(LIBMTP_mtpdevice_t *device, const SendJob &job)
{
    Sent sent;
    const int renames = job.mayRename
                            ? LIBMTP_Is_Property_Supported(device, LIBMTP_PROPERTY_ObjectFileName,
                                                           fileType(job.name))
                            : 0;
    LIBMTP_Clear_Errorstack(device);
    sent.staged = renames == 1;
    // No answer: nothing is sent, and nothing deleted on a guess.
    if (renames == 0 && job.old)
        removeObject(device, *job.old, &sent.oldDeleted);
    if (sent.staged || (renames == 0 && (!job.old || sent.oldDeleted)))
        sendObject(device, job, sent.staged ? job.staged : job.name, sent);
    // A write waiting now learns that the send is over.
    job.queue->close();
    return sent;
}

struct SwapJob {
    std::uint32_t id = 0;             // the object just sent, under its staging name
    std::optional<std::uint32_t> old; // the file it replaces
    std::string name;                 // UTF-8
    std::string backup;               // the old file's staging name meanwhile
    std::uint32_t parent = 0;
    std::uint32_t storage = 0;
};

// Renames an object, and checks that the phone now calls it that (libmtp shortens names for
// some phones, and only the name asked for will do).
bool renameTo(LIBMTP_mtpdevice_t *device, std::uint32_t id, const std::string &name,
              const SwapJob &job)
{
    LIBMTP_file_t *file = LIBMTP_new_file_t();
    if (!file)
        return false;
    file->item_id = id;
    file->filetype = fileType(job.name);
    file->parent_id = job.parent;
    file->storage_id = job.storage;
    const bool renamed = LIBMTP_Set_File_Name(device, file, name.c_str()) == 0;
    LIBMTP_destroy_file_t(file);
    LIBMTP_Clear_Errorstack(device);
    return renamed && describes(device, id, job.parent, job.storage, name, false);
}

enum class Swap { Done, Refused };

// The new object takes its name. The old file is first renamed aside rather than deleted: the
// phone's file system keeps one object per name, so one of them must leave the name before the
// other takes it, and a rename is the move that can be undone. A phone that refuses either
// rename gets the old file back under its name and loses only the new one; the time with no
// file under the name is the one request between the two renames. Only then is the old file
// deleted; if that fails it stays hidden under its staging name until a later walk clears it.
Swap swapNames(LIBMTP_mtpdevice_t *device, const SwapJob &job)
{
    const bool aside = !job.old || renameTo(device, *job.old, job.backup, job);
    if (aside && renameTo(device, job.id, job.name, job)) {
        if (job.old)
            removeObject(device, *job.old);
        return Swap::Done;
    }
    if (job.old)
        renameTo(device, *job.old, job.name, job);
    removeObject(device, job.id);
    return Swap::Refused;
}

} // namespace

MtpUpload::MtpUpload(MtpSession &session, MtpCache &cache, std::shared_ptr<TransferMeter> meter,
                     Plan plan)
    : m_session(session), m_cache(cache), m_meter(std::move(meter)), m_plan(std::move(plan)),
      m_stagedName(stagedName()), m_backupName(stagedName())
{
    // A walk meanwhile leaves these alone: they are this upload's.
    m_session.leftovers()->hold(m_stagedName);
    m_session.leftovers()->hold(m_backupName);
}

MtpUpload::~MtpUpload()
{
    if (m_queue)
        m_queue->abandon();
    // The send removes what arrived once it hears of it; a phone that answers does so at once.
    if (m_send) {
        LibmtpThread::instance().waitUntil(m_send->call, LibmtpThread::Clock::now() + kLetGo);
        m_session.sendEnds();
    }
    m_session.leftovers()->release(m_stagedName);
    m_session.leftovers()->release(m_backupName);
}

bool MtpUpload::stream(std::uint64_t size)
{
    return startSend(size);
}

bool MtpUpload::write(const void *data, std::size_t bytes)
{
    const auto *begin = static_cast<const unsigned char *>(data);
    if (m_send)
        return feed(begin, bytes);
    m_gathered.insert(m_gathered.end(), begin, begin + bytes);
    return true;
}

bool MtpUpload::commit()
{
    if (!m_send) {
        // Gathered: the size is known now.
        const std::vector<unsigned char> bytes = std::move(m_gathered);
        if (!startSend(bytes.size()) || !feed(bytes.data(), bytes.size()))
            return false;
    }
    const std::optional<Sent> sent = finishSend();
    if (!sent || sent->result != 0 || !sent->ours)
        return false;
    // Stopped after the last byte went: the file is whole, but nobody wants it any more.
    if (m_meter->cancelled()) {
        removeStaged(sent->id);
        return false;
    }
    if (sent->staged && !swapIn(*sent))
        return false;
    record(sent->id);
    return true;
}

// Begins the one send of the upload on the libmtp thread; its bytes follow through m_queue.
bool MtpUpload::startSend(std::uint64_t size)
{
    const std::optional<MtpCache::Volume> volume = m_cache.volume();
    if (!volume)
        return false;
    const std::optional<std::uint32_t> parent = ensureFolders(volume->storage);
    const std::optional<MtpCache::File> old = m_cache.file(m_plan.phonePath);
    if (!parent || (old && !isObjectHandle(old->id)))
        return false;
    m_storage = volume->storage;
    m_parent = *parent;
    m_size = size;
    // A gathered file's size is known only now.
    m_meter->setTotal(static_cast<long long>(size));
    m_old = old ? std::optional<std::uint32_t>(old->id) : std::nullopt;
    m_queue = std::make_shared<PieceQueue>();
    const SendJob job{m_queue,      m_session.activity(m_plan.session),
                      m_meter,      m_plan.name,
                      m_stagedName, m_parent,
                      m_storage,    size,
                      m_old,        !m_session.refusesRenames(m_plan.session)};
    // Sent under its own name and given up on, it may end with half the file listed there once
    // the phone is back: removed then, only an object the next walk finds at this path, by this
    // handle. A staging name never lists, and a later walk clears it.
    const auto leftBehind = [leftovers = m_session.leftovers(), path = m_plan.phonePath](Sent &s) {
        if (!s.staged && s.result != 0 && !s.removed && isObjectHandle(s.id))
            leftovers->add({path, s.id});
    };
    // Said before the send is queued, so that the device thread queues nothing behind it.
    m_session.sendBegins();
    m_send = m_session.start(
        m_plan.session, [job](LIBMTP_mtpdevice_t *device) { return runSend(device, job); },
        std::function<void(Sent &)>(leftBehind));
    if (!m_send)
        m_session.sendEnds();
    return m_send.has_value();
}

// Hands bytes to the send, waiting while it holds as much as it may; false once it is over, or
// the upload was cancelled.
bool MtpUpload::feed(const unsigned char *data, std::size_t bytes)
{
    const std::shared_ptr<LibmtpCall> call = m_send->call;
    const auto stop = [this, &call] {
        return m_meter->cancelled() || m_session.ended(call, "an upload");
    };
    return m_queue->push(data, bytes, stop);
}

std::optional<MtpUpload::Sent> MtpUpload::finishSend()
{
    const MtpSession::Started<Sent> send = std::move(*m_send);
    m_send.reset();
    const std::optional<Sent> sent = m_session.collect(send, "an upload");
    m_session.sendEnds();
    if (!sent)
        return std::nullopt;
    if (sent->oldDeleted)
        m_cache.removeFile(m_plan.phonePath);
    // A phone that names something else as the file it stored is worth a line to whoever
    // looks into it; a send that merely broke off is not.
    if (sent->id != 0 && !sent->ours && (sent->result == 0 || !isObjectHandle(sent->id)))
        std::fprintf(stderr,
                     "p2kapi: the phone named object %08x as the file just sent, which it is "
                     "not: the upload failed, and nothing was deleted\n",
                     unsigned(sent->id));
    return sent;
}

bool MtpUpload::swapIn(const Sent &sent)
{
    const SwapJob job{sent.id, m_old, m_plan.name, m_backupName, m_parent, m_storage};
    const std::optional<Swap> swapped =
        m_session.request(m_plan.session, "a rename",
                          [job](LIBMTP_mtpdevice_t *device) { return swapNames(device, job); });
    if (swapped == Swap::Refused) {
        m_session.renamesRefused(m_plan.session);
        std::fprintf(stderr, "p2kapi: the phone refused to rename the file just sent: the upload "
                             "failed, the file it was to replace is unchanged, and the next "
                             "upload replaces files as on a phone that cannot rename\n");
    }
    return swapped == Swap::Done;
}

bool MtpUpload::removeStaged(std::uint32_t id)
{
    return m_session
        .request(m_plan.session, "a delete",
                 [id](LIBMTP_mtpdevice_t *device) {
                     bool removed = false;
                     removeObject(device, id, &removed);
                     return removed;
                 })
        .value_or(false);
}

void MtpUpload::record(std::uint32_t id)
{
    m_cache.removeFile(m_plan.phonePath);
    MtpCache::File file;
    file.id = id;
    file.size = m_size;
    file.modified = std::uint32_t(std::uint64_t(std::time(nullptr)));
    m_cache.addFile(m_plan.phonePath, file);
}

std::optional<std::uint32_t> MtpUpload::ensureFolders(std::uint32_t storage)
{
    std::string storagePath;
    std::uint32_t parent = 0; // the storage's root, for LIBMTP_Create_Folder
    for (const std::string &part : m_plan.folders) {
        storagePath = join(storagePath, part);
        if (const std::optional<std::uint32_t> known = m_cache.folder(storagePath)) {
            parent = *known;
            continue;
        }
        struct Made {
            std::uint32_t id = 0;
            bool ours = false; // the phone describes it as the folder asked for
        };
        const auto create = [name = part, parent, storage](LIBMTP_mtpdevice_t *device) {
            std::vector<char> text(name.begin(), name.end());
            text.push_back('\0');
            Made made;
            made.id = LIBMTP_Create_Folder(device, text.data(), parent, storage);
            LIBMTP_Clear_Errorstack(device);
            // A folder is made by SendObjectInfo too: its handle is believed once confirmed,
            // by the name as libmtp sent it (it strips names for some devices).
            made.ours =
                made.id != 0 && describes(device, made.id, parent, storage, text.data(), true);
            return made;
        };
        const Made made =
            m_session.request(m_plan.session, "a new folder", create).value_or(Made{});
        if (made.id != 0 && !made.ours)
            std::fprintf(stderr,
                         "p2kapi: the phone named object %08x as the folder just made, which it "
                         "does not describe as such: the upload failed\n",
                         unsigned(made.id));
        if (!made.ours)
            return std::nullopt;
        m_cache.addFolder(storagePath, made.id);
        parent = made.id;
    }
    return parent;
}

} // namespace p2k::mtp
