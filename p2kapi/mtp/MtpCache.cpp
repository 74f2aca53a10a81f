/*
 * Holds, under one mutex, the open phone's identity, its writable volume and the listing of files
 * and folders, and answers lookups and fills wire listing records from them. The library's own
 * uploads, deletes and new folders go through apply at once. While a walk runs, they are also kept
 * in a journal that finishWalk replays over the walk's listing. Each id they touch is remembered,
 * so ownChange can tell the phone's later announcement of it apart from real news.
 */
#include "p2kapi/mtp/MtpCache.h"

#include "p2kapi/common/ListingRecord.h"

#include <algorithm>

namespace p2k::mtp
{

namespace
{

// Enough to recognise the echoes of one burst of uploads and deletes.
constexpr std::size_t kOwnIdsKept = 256;

} // namespace

void MtpCache::clear()
{
    std::lock_guard lock(m_mutex);
    // Unlike clearListing, this also forgets the identity and the remembered own ids.
    m_identity = {};
    m_volume.reset();
    m_listing = {};
    m_walking = false;
    m_journal.clear();
    m_ownIds.clear();
}

void MtpCache::clearListing()
{
    std::lock_guard lock(m_mutex);
    // The volume goes too, so walkStorage reports Empty until setVolume supplies one again.
    m_volume.reset();
    m_listing = {};
    m_walking = false;
    m_journal.clear();
}

void MtpCache::setIdentity(Identity identity)
{
    std::lock_guard lock(m_mutex);
    m_identity = std::move(identity);
}

Identity MtpCache::identity() const
{
    std::lock_guard lock(m_mutex);
    return m_identity;
}

void MtpCache::setVolume(std::optional<Volume> volume)
{
    std::lock_guard lock(m_mutex);
    m_volume = volume;
}

std::optional<MtpCache::Volume> MtpCache::volume() const
{
    std::lock_guard lock(m_mutex);
    return m_volume;
}

void MtpCache::beginWalk()
{
    std::lock_guard lock(m_mutex);
    // From here on, addFile, removeFile and addFolder also append each change to the journal.
    m_walking = true;
    m_journal.clear();
}

void MtpCache::finishWalk(Listing listing)
{
    std::lock_guard lock(m_mutex);
    // The walk's listing replaces the old one whole. Replaying the journal after it keeps what
    // changed mid-walk. A file uploaded during the walk that the walk missed comes back, and a
    // file deleted during the walk that the walk still found is erased again.
    m_listing = std::move(listing);
    for (const Change &change : m_journal)
        apply(change);
    m_journal.clear();
    m_walking = false;
}

void MtpCache::abandonWalk()
{
    std::lock_guard lock(m_mutex);
    m_journal.clear();
    m_walking = false;
}

// Called only with m_mutex held. Each kind assigns or erases by key, so applying the same change
// live and again on replay gives the same listing.
void MtpCache::apply(const Change &change)
{
    switch (change.kind) {
    case Change::Kind::AddFile:
        m_listing.files[change.key] = change.file;
        break;
    case Change::Kind::RemoveFile:
        m_listing.files.erase(change.key);
        break;
    case Change::Kind::AddFolder:
        // Only the id of the placeholder File is kept for a folder.
        m_listing.folders[change.key] = change.file.id;
        break;
    }
}

std::optional<MtpCache::File> MtpCache::file(const std::string &phonePath) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_listing.files.find(phonePath);
    if (it == m_listing.files.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> MtpCache::folder(const std::string &storagePath) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_listing.folders.find(storagePath);
    if (it == m_listing.folders.end())
        return std::nullopt;
    return it->second;
}

void MtpCache::addFile(const std::string &phonePath, const File &file)
{
    std::lock_guard lock(m_mutex);
    const Change change{Change::Kind::AddFile, phonePath, file};
    apply(change);
    if (m_walking)
        m_journal.push_back(change);
    rememberOwn(file.id);
    // All ones means the phone gives no figure, and that is left alone. Otherwise the size is
    // taken off, clamped at zero: 100 free bytes and a 150-byte file leave 0, not a wrapped-around
    // value.
    if (m_volume && m_volume->freeBytes != ~std::uint64_t(0))
        m_volume->freeBytes -= std::min(m_volume->freeBytes, file.size);
}

void MtpCache::removeFile(const std::string &phonePath)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_listing.files.find(phonePath);
    // Only a path the listing knows yields an id to remember and a size to give back. An unknown
    // path still records the removal, so a mid-walk delete also erases what the walk finds under
    // it.
    if (it != m_listing.files.end()) {
        rememberOwn(it->second.id);
        if (m_volume && m_volume->freeBytes != ~std::uint64_t(0))
            m_volume->freeBytes += it->second.size;
    }
    const Change change{Change::Kind::RemoveFile, phonePath, {}};
    apply(change);
    if (m_walking)
        m_journal.push_back(change);
}

void MtpCache::addFolder(const std::string &storagePath, std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    File folder;
    folder.id = id;
    const Change change{Change::Kind::AddFolder, storagePath, folder};
    apply(change);
    if (m_walking)
        m_journal.push_back(change);
    rememberOwn(id);
}

// Caller holds m_mutex. Keeps the latest kOwnIdsKept ids, dropping the oldest from the front; the
// same id may be held more than once.
void MtpCache::rememberOwn(std::uint32_t id)
{
    m_ownIds.push_back(id);
    if (m_ownIds.size() > kOwnIdsKept)
        m_ownIds.erase(m_ownIds.begin());
}

bool MtpCache::ownChange(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find(m_ownIds.begin(), m_ownIds.end(), id);
    if (it == m_ownIds.end())
        return false;
    // One announcement uses up one occurrence, so an id remembered twice (added, then removed)
    // matches two announcements.
    m_ownIds.erase(it);
    return true;
}

std::size_t MtpCache::fileCount() const
{
    std::lock_guard lock(m_mutex);
    return m_listing.files.size();
}

std::size_t MtpCache::list(unsigned char *records, std::size_t count) const
{
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    // Records are packed Wire::kRecordSize apart in map order, sorted by phone path. A buffer
    // shorter than the listing gets only the first paths.
    for (auto it = m_listing.files.begin(); it != m_listing.files.end() && n < count; ++it, ++n)
        p2k::writeListingRecord(records + n * Wire::kRecordSize, it->first, it->second.size,
                                it->second.modified);
    return n;
}

} // namespace p2k::mtp
