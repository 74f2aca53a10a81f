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
    int result = -1;
    m_session.onDevice(m_plan.session, [&](LIBMTP_mtpdevice_t *device) {
        result = LIBMTP_Delete_Object(device, old->id);
        LIBMTP_Clear_Errorstack(device);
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
        std::vector<char> name(part.begin(), part.end());
        name.push_back('\0');
        std::uint32_t made = 0;
        bool ours = false;
        m_session.onDevice(m_plan.session, [&](LIBMTP_mtpdevice_t *device) {
            made = LIBMTP_Create_Folder(device, name.data(), parent, storage);
            LIBMTP_Clear_Errorstack(device);
            // A folder is made by SendObjectInfo too: its handle is believed once confirmed,
            // by the name as libmtp sent it (it strips names for some devices).
            ours = made != 0 && describes(device, made, parent, storage, name.data(), true);
        });
        if (made != 0 && !ours)
            std::fprintf(stderr,
                         "p2kapi: the phone named object %08x as the folder just made, which it "
                         "does not describe as such: the upload failed\n",
                         unsigned(made));
        if (!ours)
            return std::nullopt;
        m_cache.addFolder(storagePath, made);
        parent = made;
    }
    return parent;
}

bool MtpUpload::send(std::uint32_t parent, std::uint32_t storage)
{
    LIBMTP_file_t *meta = LIBMTP_new_file_t();
    if (!meta)
        return false;
    meta->filename = strdup(m_plan.name.c_str());
    meta->filesize = m_bytes.size();
    meta->filetype = fileType(m_plan.name);
    // Never 0: libmtp would then choose a folder of its own.
    meta->parent_id = parent;
    meta->storage_id = storage;
    Feed feed{m_bytes};
    int result = -1;
    bool sent = false;
    std::uint32_t handle = 0;
    m_session.onDevice(m_plan.session, [&](LIBMTP_mtpdevice_t *device) {
        LIBMTP_Clear_Errorstack(device);
        result = LIBMTP_Send_File_From_Handler(device, &Feed::get, &feed, meta, nullptr, nullptr);
        LIBMTP_Clear_Errorstack(device);
        handle = meta->item_id;
        // Nothing is recorded or deleted by a handle that does not name what was sent.
        sent = meta->filename && describes(device, handle, parent, storage, meta->filename, false);
        if (result != 0 && sent) {
            // What arrived of a broken send would list as a whole file.
            LIBMTP_Delete_Object(device, handle);
            LIBMTP_Clear_Errorstack(device);
        }
    });
    LIBMTP_destroy_file_t(meta);
    // A phone that names something else as the file it stored is worth a line to whoever
    // looks into it; a send that merely broke off is not.
    if (handle != 0 && !sent && (result == 0 || !isObjectHandle(handle)))
        std::fprintf(stderr,
                     "p2kapi: the phone named object %08x as the file just sent, which it is "
                     "not: the upload failed, and nothing was deleted\n",
                     unsigned(handle));
    if (result != 0 || !sent)
        return false;
    MtpCache::File file;
    file.id = handle;
    file.size = m_bytes.size();
    file.modified = std::uint32_t(std::uint64_t(std::time(nullptr)));
    m_cache.addFile(m_plan.phonePath, file);
    return true;
}

} // namespace p2k::mtp
