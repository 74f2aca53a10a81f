#include "p2kapi/mtp/MtpUpload.h"

#include "p2kapi/mtp/MtpCache.h"
#include "p2kapi/mtp/MtpSession.h"
#include "p2kapi/mtp/StoragePath.h"

#include <algorithm>
#include <array>
#include <cctype>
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
        const auto create = [name = part, parent, storage](LIBMTP_mtpdevice_t *device) {
            std::vector<char> text(name.begin(), name.end());
            text.push_back('\0');
            const std::uint32_t id = LIBMTP_Create_Folder(device, text.data(), parent, storage);
            LIBMTP_Clear_Errorstack(device);
            return id;
        };
        const std::uint32_t made =
            m_session.request(m_plan.session, "a new folder", create).value_or(0);
        if (made == 0)
            return std::nullopt;
        m_cache.addFolder(storagePath, made);
        parent = made;
    }
    return parent;
}

bool MtpUpload::send(std::uint32_t parent, std::uint32_t storage)
{
    struct Sent {
        int result = -1;
        std::uint32_t id = 0; // the object SendObjectInfo made, whole or not
    };
    // The send owns its bytes: a phone that stops answering leaves it running after we gave up.
    const auto bytes = std::make_shared<const std::vector<unsigned char>>(std::move(m_bytes));
    const auto sendIt = [bytes, name = m_plan.name, parent, storage](LIBMTP_mtpdevice_t *device) {
        Sent sent;
        LIBMTP_file_t *meta = LIBMTP_new_file_t();
        if (!meta)
            return sent;
        meta->filename = strdup(name.c_str());
        meta->filesize = bytes->size();
        meta->filetype = fileType(name);
        // Never 0: libmtp would then choose a folder of its own.
        meta->parent_id = parent;
        meta->storage_id = storage;
        Feed feed{*bytes};
        LIBMTP_Clear_Errorstack(device);
        sent.result =
            LIBMTP_Send_File_From_Handler(device, &Feed::get, &feed, meta, nullptr, nullptr);
        sent.id = meta->item_id;
        LIBMTP_Clear_Errorstack(device);
        LIBMTP_destroy_file_t(meta);
        return sent;
    };
    // A send we gave up on may end with half the file on the phone, which is removed once the
    // phone is back (a phone that answers is asked at once, below).
    const auto leftBehind = [leftovers = m_session.leftovers(), path = m_plan.phonePath](Sent &s) {
        if (s.result != 0 && s.id != 0)
            leftovers->add({path, s.id});
    };
    const std::optional<Sent> sent = m_session.request(m_plan.session, "an upload", sendIt,
                                                       std::function<void(Sent &)>(leftBehind));
    if (sent && sent->result == 0) {
        MtpCache::File file;
        file.id = sent->id;
        file.size = bytes->size();
        file.modified = std::uint32_t(std::uint64_t(std::time(nullptr)));
        m_cache.addFile(m_plan.phonePath, file);
    } else if (sent && sent->id != 0) {
        // What arrived of a broken send would list as a whole file.
        m_session.request(m_plan.session, "a delete", [id = sent->id](LIBMTP_mtpdevice_t *device) {
            const int deleted = LIBMTP_Delete_Object(device, id);
            LIBMTP_Clear_Errorstack(device);
            return deleted;
        });
    }
    return sent && sent->result == 0;
}

} // namespace p2k::mtp
