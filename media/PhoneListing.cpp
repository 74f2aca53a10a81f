/*
 * Reads the phone's file listing through the library and sorts it by media category. readRecords
 * takes the count, checks it, allocates a zeroed buffer and has the library fill it. read() sorts
 * every record into its category with the folder prefix cut off, while listedSize() scans the same
 * records for one full path. Both check the connection first, so an unplugged phone gives nothing
 * rather than an error.
 */
#include "media/PhoneListing.h"

#include "media/Messages.h"
#include "media/RunError.h"
#include "p2kapi/include/P2kApi.h"
#include "phone/ConnectionWatch.h"
#include "phone/ListingEntry.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

bool startsWith(const char *path, std::size_t length, std::string_view prefix)
{
    // Only the prefix's bytes are compared, and a path shorter than the prefix never matches, so
    // memcmp never reads past the path.
    return length >= prefix.size() && std::memcmp(path, prefix.data(), prefix.size()) == 0;
}

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// The phone's whole listing, as the library filled it.
struct Records {
    std::unique_ptr<unsigned char, FreeDeleter> bytes;
    int count = 0;
    const unsigned char *at(int i) const
    {
        return bytes.get() + std::size_t(i) * ListingEntry::kSize;
    }
};

// Asks the library for its count and its records; nothing when they cannot be had, with the
// message to show for it.
std::optional<Records> readRecords(QString &error)
{
    Records records;
    records.count = File_Count();
    // A negative count is reported as a range error and a count over kMaxEntries as lack of
    // memory, both before anything is allocated.
    if (records.count < 0) {
        error = Messages::text(Messages::kRangeCheck);
        return std::nullopt;
    }
    if (records.count > PhoneListing::kMaxEntries) {
        error = Messages::text(Messages::kOutOfMemory);
        return std::nullopt;
    }
    // calloc: a zeroed array whose untouched pages cost nothing until the library fills them.
    records.bytes.reset(static_cast<unsigned char *>(
        std::calloc(std::size_t(records.count) + 1, ListingEntry::kSize)));
    // The extra record keeps the request above zero, so an empty listing still gets a buffer and
    // at(0) a usable pointer instead of looking like a failed allocation.
    if (!records.bytes) {
        error = Messages::text(Messages::kOutOfMemory);
        return std::nullopt;
    }
    File_List(records.bytes.get(), records.count);
    return records;
}

} // namespace

namespace PhoneListing
{

std::optional<MediaCategory> categoryOf(const char *path, std::size_t length)
{
    // The first category whose folder prefixes the path decides it; when that category's excluded
    // prefix also matches, the path belongs to none and later categories are not tried.
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        const CategoryInfo &info = kCategories[i];
        if (!startsWith(path, length, info.folder))
            continue;
        if (!info.excluded.empty() && startsWith(path, length, info.excluded))
            return std::nullopt;
        return MediaCategory(i);
    }
    return std::nullopt;
}

void sortInto(const unsigned char *records, std::size_t count, ListingByCategory &out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const ListingEntry entry(records + i * ListingEntry::kSize);
        const char *path = entry.pathData();
        const std::size_t length = entry.pathLength();
        const auto category = categoryOf(path, length);
        if (!category)
            continue;
        // categoryOf has matched the folder prefix, so length is at least folder and the name
        // below it cannot underflow.
        const std::size_t folder = categoryInfo(*category).folder.size();
        out[std::size_t(*category)].append(path + folder, length - folder, entry.size(),
                                           entry.secondValue());
    }
}

std::optional<ListingByCategory> read()
{
    if (!ConnectionWatch::phoneConnected())
        return std::nullopt;

    QString error;
    const auto records = readRecords(error);
    if (!records)
        throw RunError(error);

    ListingByCategory listing;
    sortInto(records->at(0), std::size_t(records->count), listing);
    return listing;
}

std::optional<std::uint32_t> listedSize(const QByteArray &path)
{
    if (!ConnectionWatch::phoneConnected())
        return std::nullopt;
    QString error;
    const auto records = readRecords(error);
    if (!records)
        return std::nullopt;
    // The whole listing is fetched again on each call and compared against the full phone path,
    // folder included; the first equal record wins.
    for (int i = 0; i < records->count; ++i) {
        const ListingEntry entry(records->at(i));
        if (entry.pathLength() == std::size_t(path.size()) &&
            std::memcmp(entry.pathData(), path.constData(), std::size_t(path.size())) == 0)
            return entry.size();
    }
    return std::nullopt;
}

} // namespace PhoneListing
