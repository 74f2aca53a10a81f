#include "p2kapi/folder/FolderPhone.h"

#include "p2kapi/common/ConfinedFs.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhonePath.h"
#include "p2kapi/common/StagedFile.h"
#include "p2kapi/folder/Mounts.h"
#include "p2kapi/include/Wire.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace p2k::card
{

namespace
{

using p2k::PhonePath;
using p2k::UniqueFd;

constexpr std::chrono::milliseconds kPollInterval{200};

constexpr int kOk = Wire::kSuccess;
constexpr int kFailed = -1;
constexpr int kNotDeleted = 1;
constexpr char kVolume = 'a';

// What Seem_Read tells of a card: a model of our own, the file system and the folder's name.
constexpr const char *kModel = "Card";
constexpr std::size_t kModelMax = 4;
constexpr std::size_t kFirmwareMax = 16;
constexpr std::size_t kFlexMax = 15;
constexpr int kSeemRecordBytes = 64;

struct ListedFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t modified = 0;
};

std::string errorText(int error)
{
    return std::strerror(error);
}

std::string lastComponent(const std::string &folder)
{
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

int freeBytes(int root)
{
    struct statvfs vfs = {};
    if (::fstatvfs(root, &vfs) != 0)
        return 0;
    const std::uint64_t bytes = std::uint64_t(vfs.f_bavail) * std::uint64_t(vfs.f_frsize);
    return int(std::min<std::uint64_t>(bytes, std::uint64_t(INT_MAX)));
}

} // namespace

FolderPhone::FolderPhone(std::string folder, p2k::FolderMap map)
    : m_folder(std::move(folder)), m_map(std::move(map))
{
}

FolderPhone::~FolderPhone()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (!m_watcher.joinable())
        return;
    // The program's procedure may end the process from the watcher itself.
    if (m_watcher.get_id() == std::this_thread::get_id())
        m_watcher.detach();
    else
        m_watcher.join();
}

std::optional<FolderPhone::Card> FolderPhone::look(const std::string &folder, std::string *why)
{
    const auto none = [&](const std::string &text) {
        *why = text;
        return std::nullopt;
    };
    if (folder.empty() || folder.front() != '/')
        return none(folder + " is not an absolute folder");
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real)) {
        if (errno == ENOENT)
            return none("No card: " + folder + " does not exist (insert the card)");
        if (errno == ENOTDIR)
            return none(folder + " is not a folder");
        return none("The card at " + folder + " cannot be read: " + errorText(errno));
    }
    Card found;
    found.root.reset(::open(real, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!found.root.valid()) {
        if (errno == ENOTDIR)
            return none(folder + " is not a folder");
        return none("The card at " + folder + " cannot be read: " + errorText(errno));
    }
    // Listing needs read, going in needs search permission.
    if (::faccessat(AT_FDCWD, real, R_OK | X_OK, AT_EACCESS) != 0)
        return none("The card at " + folder + " cannot be read: " + errorText(errno));
    struct stat st = {};
    if (::fstat(found.root.get(), &st) != 0)
        return none("The card at " + folder + " cannot be read: " + errorText(errno));
    found.device = st.st_dev;

    const std::optional<Mount> mount =
        mountHolding(readMountInfo(), real, major(st.st_dev), minor(st.st_dev));
    bool mounted = false;
    if (mount) {
        mounted = mount->point != "/";
        found.type = mount->type;
    } else {
        // No mount table to read: anything on another device than the root counts.
        struct stat top = {};
        mounted = ::stat("/", &top) == 0 && top.st_dev != st.st_dev;
    }
    if (!mounted)
        return none("No card: nothing is mounted at " + folder +
                    " (it is a folder of the system's own disk)");
    return found;
}

std::optional<FolderPhone::Card> FolderPhone::connected()
{
    if (!m_online)
        return std::nullopt;
    std::string why;
    std::optional<Card> card = look(m_folder, &why);
    if (!card)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (card->device != m_device)
        return std::nullopt;
    return card;
}

namespace
{

// Where a phone path lies on the card: below one of the three media folders, as a path the
// confined file code accepts, and short enough for a listing record to carry back.
std::optional<PhonePath> storageFor(const p2k::FolderMap &map, const char *path)
{
    if (!path || ::strnlen(path, p2k::kMaxListedPathBytes + 1) > p2k::kMaxListedPathBytes ||
        !PhonePath::parse(path, kVolume))
        return std::nullopt;
    const std::optional<p2k::FolderMap::Place> place = map.locate(path);
    if (!place)
        return std::nullopt;
    const std::string storage =
        std::string{'/', kVolume, '/'} + map.storagePath(place->category, place->relative);
    return PhonePath::parse(storage.c_str(), kVolume);
}

// A category's folder on the card, when it is there; folders are never made by looking.
UniqueFd openCategory(const p2k::FolderMap &map, int root, int category)
{
    const std::optional<PhonePath> inside = PhonePath::parse(
        (std::string{'/', kVolume, '/'} + map.storagePath(category, "x")).c_str(), kVolume);
    if (!inside)
        return {};
    return p2k::ConfinedFs::openFolderAt(root, *inside, false);
}

void walk(const p2k::FolderMap &map, UniqueFd folder, int category, const std::string &prefix,
          std::vector<ListedFile> *out)
{
    DIR *stream = ::fdopendir(folder.get());
    if (!stream)
        return;
    folder.release();
    while (const dirent *entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string relative = prefix + name;
        const std::string phone = p2k::FolderMap::phonePath(category, relative);
        // Also bounds the depth: every level adds to a path that must fit a record.
        if (phone.size() > p2k::kMaxListedPathBytes)
            continue;
        const int dir = ::dirfd(stream);
        struct stat st = {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(::openat(dir, name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (sub.valid())
                walk(map, std::move(sub), category, relative + "/", out);
        } else if (S_ISREG(st.st_mode) && storageFor(map, phone.c_str())) {
            out->push_back({phone, std::uint64_t(st.st_size),
                            std::uint32_t(std::uint64_t(st.st_mtim.tv_sec))});
        }
    }
    ::closedir(stream);
}

std::vector<ListedFile> listCard(const p2k::FolderMap &map, int root)
{
    std::vector<ListedFile> files;
    for (int category = 0; category < int(map.folders.size()); ++category) {
        UniqueFd folder = openCategory(map, root, category);
        if (folder.valid())
            walk(map, std::move(folder), category, {}, &files);
    }
    std::sort(files.begin(), files.end(),
              [](const ListedFile &a, const ListedFile &b) { return a.path < b.path; });
    return files;
}

// Clears away what uploads killed on the way left behind, in the media folders only.
void sweepCard(const p2k::FolderMap &map, int root)
{
    for (int category = 0; category < int(map.folders.size()); ++category)
        p2k::StagedFile::sweepBelow(openCategory(map, root, category));
}

} // namespace

int FolderPhone::init(ConnectProc proc)
{
    std::string why;
    const std::optional<Card> card = look(m_folder, &why);
    if (card)
        sweepCard(m_map, card->root.get());

    std::lock_guard lock(m_mutex);
    m_proc = proc;
    // A new listener hears about a card that is already there.
    m_announced = false;
    m_online = card.has_value();
    m_device = card ? card->device : 0;
    m_why = card ? std::string() : why;
    ++m_generation;
    m_checkNow = true;
    if (!m_watcher.joinable()) {
        try {
            m_watcher = std::thread(&FolderPhone::watch, this);
        } catch (const std::system_error &) {
            return kFailed;
        }
    }
    m_wake.notify_all();
    return kOk;
}

void FolderPhone::watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const unsigned generation = m_generation;
        lock.unlock();
        std::string why;
        const std::optional<Card> card = look(m_folder, &why);
        lock.lock();
        if (m_stopping)
            break;
        if (generation != m_generation)
            continue; // an init or restart came in meanwhile: look again
        const bool swapped = card && m_announced && card->device != m_device;
        if (!card || swapped) {
            // Pulled out, unmounted, or another card in its place: the upload under way is lost.
            if (m_online || m_announced)
                ++m_offlineCount;
            m_online = false;
            m_announced = false;
            m_why = card ? std::string() : why;
            if (swapped)
                continue; // tell the program of the new card at once
        } else if (!m_announced) {
            m_announced = true;
            m_device = card->device;
            m_online = true;
            m_why.clear();
            const ConnectProc proc = m_proc;
            // Unlocked: the program may well call straight back into the library.
            lock.unlock();
            sweepCard(m_map, card->root.get());
            if (proc)
                proc();
            lock.lock();
            continue;
        }
        m_wake.wait_for(lock, kPollInterval, [this] { return m_stopping || m_checkNow; });
        m_checkNow = false;
    }
}

int FolderPhone::status()
{
    return m_online ? Wire::kStatusConnected : 0;
}

int FolderPhone::restart()
{
    if (!connected())
        return kFailed;
    // A card has nothing to restart: it goes offline and the watcher brings it back.
    ++m_offlineCount;
    std::lock_guard lock(m_mutex);
    m_online = false;
    m_announced = false;
    m_why = "The card at " + m_folder + " is being opened again";
    ++m_generation;
    m_checkNow = true;
    m_wake.notify_all();
    return kOk;
}

std::string FolderPhone::statusText()
{
    if (m_online)
        return {};
    {
        std::lock_guard lock(m_mutex);
        if (!m_why.empty())
            return m_why;
    }
    // Not started yet: no watcher has looked.
    std::string why;
    const std::optional<Card> card = look(m_folder, &why);
    return card ? "The card at " + m_folder + " is being opened" : why;
}

int FolderPhone::fileCount()
{
    const std::optional<Card> card = connected();
    if (!card)
        return 0;
    const std::size_t n = listCard(m_map, card->root.get()).size();
    return int(std::min<std::size_t>(n, std::size_t(std::numeric_limits<int>::max())));
}

int FolderPhone::fileList(void *entries, int count)
{
    if (!entries || count <= 0)
        return 0;
    const std::optional<Card> card = connected();
    if (!card)
        return 0;
    const std::vector<ListedFile> files = listCard(m_map, card->root.get());
    const std::size_t n = std::min(files.size(), std::size_t(count));
    auto *record = static_cast<unsigned char *>(entries);
    for (std::size_t i = 0; i < n; ++i, record += Wire::kRecordSize)
        p2k::writeListingRecord(record, files[i].path, files[i].size, files[i].modified);
    return int(n);
}

int FolderPhone::volumeInfo(void *buffer, int size)
{
    const std::optional<Card> card = connected();
    if (!card)
        return 0;
    if (buffer && size > 0) {
        auto *bytes = static_cast<unsigned char *>(buffer);
        std::memset(bytes, 0, std::size_t(std::min(size, Wire::kVolumeInfoBytes)));
        if (size > int(Wire::kVolumeLetterAt)) {
            bytes[Wire::kVolumeSeparatorAt] = '/';
            bytes[Wire::kVolumeLetterAt] = static_cast<unsigned char>(kVolume);
        }
    }
    return freeBytes(card->root.get());
}

int FolderPhone::seemRead(int element, int record, int offset, int bytes, void *buffer)
{
    if (!buffer || offset < 0 || bytes <= 0 || offset > kSeemRecordBytes ||
        bytes > kSeemRecordBytes - offset)
        return kFailed;
    const std::optional<Card> card = connected();
    if (!card)
        return kFailed;
    struct Field {
        Wire::IdentityElement where;
        std::string text;
        std::size_t maxChars;
        std::size_t stride; // the model is stored with a zero after each character
    };
    const std::array<Field, 3> fields{{
        {Wire::kModel, kModel, kModelMax, 2},
        {Wire::kFirmware, card->type.empty() ? std::string("card") : card->type, kFirmwareMax, 1},
        {Wire::kFlex, lastComponent(m_folder), kFlexMax, 1},
    }};
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const Field &f) {
        return f.where.element == element && f.where.record == record;
    });
    if (field == fields.end())
        return kFailed;
    std::array<unsigned char, kSeemRecordBytes> data{};
    for (std::size_t i = 0; i < std::min(field->text.size(), field->maxChars); ++i)
        data[std::size_t(field->where.offset) + i * field->stride] =
            static_cast<unsigned char>(field->text[i]);
    std::memcpy(buffer, data.data() + offset, std::size_t(bytes));
    return kOk;
}

int FolderPhone::deleteFile(const char *path)
{
    const std::optional<Card> card = connected();
    if (!card)
        return kNotDeleted;
    const std::optional<PhonePath> storage = storageFor(m_map, path);
    if (!storage)
        return kNotDeleted;
    return p2k::ConfinedFs::removeFileAt(card->root.get(), *storage) ? kOk : kNotDeleted;
}

int FolderPhone::createFile(const char *path, int /*attributes*/)
{
    std::lock_guard lock(m_uploadMutex);
    // Whatever was open before is abandoned, never half-written into place.
    m_upload.reset();
    // Taken first: the card going away while we look still ends this upload.
    const unsigned offlineCount = m_offlineCount;
    const std::optional<Card> card = connected();
    if (!card)
        return kFailed;
    const std::optional<PhonePath> storage = storageFor(m_map, path);
    if (!storage)
        return kFailed;

    // The file it replaces gives its space back.
    std::uint64_t room = std::uint64_t(freeBytes(card->root.get()));
    const UniqueFd folder = p2k::ConfinedFs::openFolderAt(card->root.get(), *storage, false);
    struct stat old = {};
    if (folder.valid() &&
        ::fstatat(folder.get(), storage->name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode))
        room += std::uint64_t(old.st_size);

    m_upload = p2k::StagedFile::openAt(card->root.get(), *storage, room);
    m_uploadOfflineCount = offlineCount;
    m_uploadDevice = card->device;
    return m_upload ? kOk : kFailed;
}

bool FolderPhone::uploadAlive()
{
    if (m_upload && m_offlineCount == m_uploadOfflineCount) {
        const std::optional<Card> card = connected();
        if (card && card->device == m_uploadDevice)
            return true;
    }
    // Pulled out or restarted mid-transfer: the file never arrives.
    m_upload.reset();
    return false;
}

int FolderPhone::writeFile(const void *buffer, int bytes, int /*last*/)
{
    // The byte count alone says how much to take; the program's "last" adds nothing to it.
    if (!buffer || bytes <= 0)
        return kFailed;
    std::lock_guard lock(m_uploadMutex);
    if (!uploadAlive())
        return kFailed;
    return m_upload->write(buffer, std::size_t(bytes)) ? kOk : kFailed;
}

int FolderPhone::closeFile()
{
    std::lock_guard lock(m_uploadMutex);
    if (!uploadAlive())
        return kFailed;
    const std::unique_ptr<p2k::StagedFile> upload = std::move(m_upload);
    return upload->commit() ? kOk : kFailed;
}

} // namespace p2k::card
