#include "p2kapi/mtp/MtpUpload.h"

#include "p2kapi/mtp/MtpCache.h"
#include "p2kapi/mtp/MtpSession.h"
#include "p2kapi/mtp/StoragePath.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <libmtp.h>
#include <memory>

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

// What one send did on the phone.
struct Sent {
    int result = -1;
    std::uint32_t id = 0; // the object SendObjectInfo named, whole or not
    bool ours = false;    // the phone's ObjectInfo of it names what was sent
    bool removed = false; // what arrived of a broken send is gone again
};

// Sends a file whole, then checks the handle the phone answered before anything is done by it.
Sent sendObject(LIBMTP_mtpdevice_t *device, const std::vector<unsigned char> &bytes,
                const std::string &name, std::uint32_t parent, std::uint32_t storage)
{
    Sent sent;
    LIBMTP_file_t *meta = LIBMTP_new_file_t();
    if (!meta)
        return sent;
    meta->filename = strdup(name.c_str());
    meta->filesize = bytes.size();
    meta->filetype = fileType(name);
    // Never 0: libmtp would then choose a folder of its own.
    meta->parent_id = parent;
    meta->storage_id = storage;
    Feed feed{bytes};
    LIBMTP_Clear_Errorstack(device);
    sent.result = LIBMTP_Send_File_From_Handler(device, &Feed::get, &feed, meta, nullptr, nullptr);
    LIBMTP_Clear_Errorstack(device);
    sent.id = meta->item_id;
    // Nothing is recorded or deleted by a handle that does not name what was sent.
    sent.ours =
        meta->filename && describes(device, sent.id, parent, storage, meta->filename, false);
    if (sent.result != 0 && sent.ours) {
        // What arrived of a broken send would list as a whole file.
        sent.removed = LIBMTP_Delete_Object(device, sent.id) == 0;
        LIBMTP_Clear_Errorstack(device);
    }
    LIBMTP_destroy_file_t(meta);
    return sent;
}

} // namespace

MtpUpload::MtpUpload(MtpSession &session, MtpCache &cache, Plan plan)
    : m_session(session), m_cache(cache), m_plan(std::move(plan))
{
}

bool MtpUpload::write(const void *data, std::size_t bytes)
{
    const auto *begin = static_cast<const unsigned char *>(data);
    m_bytes.insert(m_bytes.end(), begin, begin + bytes);
    return true;
}

bool MtpUpload::commit()
{
    const std::optional<MtpCache::Volume> volume = m_cache.volume();
    if (!volume)
        return false;
    const std::optional<std::uint32_t> parent = ensureFolders(volume->storage);
    return parent && removeOld() && send(*parent, volume->storage);
}

// MTP keeps two objects of one name side by side: the old one goes first.
bool MtpUpload::removeOld()
{
    const std::optional<MtpCache::File> old = m_cache.file(m_plan.phonePath);
    if (!old)
        return true;
    if (!isObjectHandle(old->id))
        return false;
    const std::optional<int> result =
        m_session.request(m_plan.session, "a delete", [id = old->id](LIBMTP_mtpdevice_t *device) {
            const int deleted = LIBMTP_Delete_Object(device, id);
            LIBMTP_Clear_Errorstack(device);
            return deleted;
        });
    if (result != 0)
        return false;
    m_cache.removeFile(m_plan.phonePath);
    return true;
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

bool MtpUpload::send(std::uint32_t parent, std::uint32_t storage)
{
    // The send owns its bytes: a phone that stops answering leaves it running after we gave up.
    const auto bytes = std::make_shared<const std::vector<unsigned char>>(std::move(m_bytes));
    const auto sendIt = [bytes, name = m_plan.name, parent, storage](LIBMTP_mtpdevice_t *device) {
        return sendObject(device, *bytes, name, parent, storage);
    };
    // A send we gave up on may end with half the file on the phone, which is removed once the
    // phone is back; only an object the next walk finds at this path, by this handle.
    const auto leftBehind = [leftovers = m_session.leftovers(), path = m_plan.phonePath](Sent &s) {
        if (s.result != 0 && !s.removed && isObjectHandle(s.id))
            leftovers->add({path, s.id});
    };
    const std::optional<Sent> sent = m_session.request(m_plan.session, "an upload", sendIt,
                                                       std::function<void(Sent &)>(leftBehind));
    if (!sent)
        return false;
    // A phone that names something else as the file it stored is worth a line to whoever
    // looks into it; a send that merely broke off is not.
    if (sent->id != 0 && !sent->ours && (sent->result == 0 || !isObjectHandle(sent->id)))
        std::fprintf(stderr,
                     "p2kapi: the phone named object %08x as the file just sent, which it is "
                     "not: the upload failed, and nothing was deleted\n",
                     unsigned(sent->id));
    if (sent->result != 0 || !sent->ours)
        return false;
    MtpCache::File file;
    file.id = sent->id;
    file.size = bytes->size();
    file.modified = std::uint32_t(std::uint64_t(std::time(nullptr)));
    m_cache.addFile(m_plan.phonePath, file);
    return true;
}

} // namespace p2k::mtp
