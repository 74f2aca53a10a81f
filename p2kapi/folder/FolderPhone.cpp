#include "p2kapi/folder/FolderPhone.h"

#include "p2kapi/common/ConfinedFs.h"
#include "p2kapi/common/FileRead.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhoneName.h"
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

constexpr std::chrono::milliseconds kPollInterval{200};

constexpr char kVolume = 'a';

// What Seem_Read tells of a card: a model of our own, the file system and the folder's name.
constexpr const char *kModel = "Card";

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

namespace
{

// The card's names for the program's: each part from 1251 (escapes decoded) to UTF-8, as
// every other program reads and writes a card.
std::optional<std::string> cardNames(const std::string &relative)
{
    std::string out;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::optional<std::string> name =
            PhoneName::fromPhone1251(relative.substr(start, end - start), PhoneName::Names::Any);
        if (!name)
            return std::nullopt;
        out += (start == 0 ? "" : "/") + *name;
        start = end + 1;
    }
    return out;
}

// Where a phone path lies on the card: below one of the three media folders, as a path the
// confined file code accepts, and short enough for a listing record to carry back.
std::optional<PhonePath> storageFor(const FolderMap &map, const char *path)
{
    if (!path || ::strnlen(path, kMaxListedPathBytes + 1) > kMaxListedPathBytes ||
        !PhonePath::parse(path, kVolume))
        return std::nullopt;
    const std::optional<FolderMap::Place> place = map.locate(path);
    if (!place)
        return std::nullopt;
    const std::optional<std::string> relative = cardNames(place->relative);
    if (!relative)
        return std::nullopt;
    const std::string storage =
        std::string{'/', kVolume, '/'} + map.storagePath(place->category, *relative);
    return PhonePath::parse(storage.c_str(), kVolume);
}

// A category's folder on the card, when it is there; folders are never made by looking.
UniqueFd openCategory(const FolderMap &map, int root, int category)
{
    const std::optional<PhonePath> inside = PhonePath::parse(
        (std::string{'/', kVolume, '/'} + map.storagePath(category, "x")).c_str(), kVolume);
    if (!inside)
        return {};
    return ConfinedFs::openFolderAt(root, *inside, false);
}

void walk(const FolderMap &map, UniqueFd folder, int category, const std::string &prefix,
          std::vector<ListedFile> *out)
{
    ConfinedFs::forEachEntry(
        std::move(folder), [&](int dir, const std::string &name, unsigned char /*type*/) {
            const std::string relative = prefix + PhoneName::toPhone1251(name);
            const std::string phone = FolderMap::phonePath(category, relative);
            // Also bounds the depth: every level adds to a path that must fit a record.
            if (phone.size() > kMaxListedPathBytes)
                return;
            struct stat st = {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            if (S_ISDIR(st.st_mode)) {
                if (UniqueFd sub = ConfinedFs::openSubfolder(dir, name.c_str()); sub.valid())
                    walk(map, std::move(sub), category, relative + "/", out);
            } else if (S_ISREG(st.st_mode) && storageFor(map, phone.c_str())) {
                // Only a name that comes back to the same file is one the program can hand back.
                out->push_back({phone, std::uint64_t(st.st_size),
                                std::uint32_t(std::uint64_t(st.st_mtim.tv_sec))});
            }
        });
}

std::vector<ListedFile> listCard(const FolderMap &map, int root)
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
void sweepCard(const FolderMap &map, int root)
{
    for (int category = 0; category < int(map.folders.size()); ++category)
        StagedFile::sweepBelow(openCategory(map, root, category));
}

} // namespace

FolderPhone::FolderPhone(std::string folder, FolderMap map)
    : m_folder(std::move(folder)), m_map(std::move(map)),
      m_watch(
          kPollInterval, [this] { return sight(); },
          [this] {
              // Clears away what uploads killed on the way left behind.
              std::string why;
              if (const std::optional<Card> card = look(m_folder, &why))
                  sweepCard(m_map, card->root.get());
          })
{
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
    if (!m_watch.online())
        return std::nullopt;
    std::string why;
    std::optional<Card> card = look(m_folder, &why);
    if (!card || std::uint64_t(card->device) != m_watch.which())
        return std::nullopt;
    return card;
}

PhoneWatcher::Sighting FolderPhone::sight()
{
    PhoneWatcher::Sighting seen;
    const std::optional<Card> card = look(m_folder, &seen.why);
    seen.online = card.has_value();
    seen.which = card ? std::uint64_t(card->device) : 0;
    return seen;
}

int FolderPhone::init(ConnectProc proc)
{
    return m_watch.start(proc);
}

int FolderPhone::status()
{
    return m_watch.online() ? Wire::kStatusConnected : 0;
}

int FolderPhone::restart()
{
    if (!connected())
        return kFailed;
    // A card has nothing to restart: it goes offline and the watcher brings it back.
    m_watch.lookAgain("The card at " + m_folder + " is being opened again");
    return kOk;
}

std::string FolderPhone::statusText()
{
    if (m_watch.online())
        return {};
    std::string why = m_watch.why();
    if (!why.empty())
        return why;
    // Not started yet: no watcher has looked.
    const std::optional<Card> card = look(m_folder, &why);
    return card ? "The card at " + m_folder + " is being opened" : why;
}

int FolderPhone::fileCount()
{
    const std::optional<Card> card = connected();
    return card ? fileCountOf(listCard(m_map, card->root.get()).size()) : 0;
}

int FolderPhone::fileList(void *entries, int count)
{
    if (!entries || count <= 0)
        return 0;
    const std::optional<Card> card = connected();
    return card ? writeListing(entries, count, listCard(m_map, card->root.get())) : 0;
}

int FolderPhone::volumeInfo(void *buffer, int size)
{
    const std::optional<Card> card = connected();
    if (!card)
        return 0;
    writeVolumeInfo(buffer, size, kVolume);
    return freeBytes(card->root.get());
}

int FolderPhone::seemRead(int element, int record, int offset, int bytes, void *buffer)
{
    const std::optional<Card> card = connected();
    if (!card)
        return kFailed;
    // A model of our own, the file system for the firmware, the folder's name for the flex.
    const Identity identity{kModel, card->type.empty() ? std::string("card") : card->type,
                            PhoneName::toPhone1251(lastComponent(m_folder))};
    return readIdentity(identity, element, record, offset, bytes, buffer);
}

int FolderPhone::deleteFile(const char *path)
{
    const std::optional<Card> card = connected();
    if (!card)
        return kNotDeleted;
    const std::optional<PhonePath> storage = storageFor(m_map, path);
    if (!storage)
        return kNotDeleted;
    return ConfinedFs::removeFileAt(card->root.get(), *storage) ? kOk : kNotDeleted;
}

int FolderPhone::createFile(const char *path, int /*attributes*/)
{
    // Taken first: the card going away while we look still ends this upload.
    const unsigned losses = m_watch.losses();
    const auto open = [&]() -> std::unique_ptr<UploadTarget> {
        const std::optional<Card> card = connected();
        if (!card)
            return nullptr;
        const std::optional<PhonePath> storage = storageFor(m_map, path);
        if (!storage)
            return nullptr;

        // The file it replaces gives its space back.
        std::uint64_t room = std::uint64_t(freeBytes(card->root.get()));
        const UniqueFd folder = ConfinedFs::openFolderAt(card->root.get(), *storage, false);
        struct stat old = {};
        if (folder.valid() &&
            ::fstatat(folder.get(), storage->name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(old.st_mode))
            room += std::uint64_t(old.st_size);
        return StagedFile::openAt(card->root.get(), *storage, room);
    };
    // The same card still in: another in its place is a loss the watcher counts, and until
    // it has looked, connected() sees the other device.
    return m_uploads.create(
        open, [this, losses] { return m_watch.losses() == losses && connected().has_value(); });
}

int FolderPhone::writeFile(const void *buffer, int bytes, int /*last*/)
{
    return m_uploads.write(buffer, bytes);
}

int FolderPhone::closeFile()
{
    return m_uploads.close();
}

int FolderPhone::readFile(const char *path, P2kReadSink sink, void *context)
{
    // Taken first: the card going away while we look still ends this read.
    const unsigned losses = m_watch.losses();
    const std::optional<Card> card = connected();
    const std::optional<PhonePath> storage = card ? storageFor(m_map, path) : std::nullopt;
    if (!storage)
        return kFailed;
    return FileRead::readAt(card->root.get(), *storage, sink, context, m_meter, [this, losses] {
        return m_watch.losses() == losses && connected().has_value();
    });
}

} // namespace p2k::card
