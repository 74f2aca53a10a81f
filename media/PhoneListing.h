#pragma once

#include "media/Categories.h"
#include "media/CategoryEntry.h"

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

using ListingByCategory = std::array<CategoryEntries, kCategoryCount>;

namespace PhoneListing
{

// Listings beyond this many entries (1 GiB of records) are refused rather than allocated.
constexpr int kMaxEntries = int((1 << 30) / Wire::kRecordSize);

// Which category a phone path belongs to; exact, case-sensitive byte comparison.
std::optional<MediaCategory> categoryOf(const char *path, std::size_t length);

// Sorts raw listing records into the categories, in record order.
void sortInto(const unsigned char *records, std::size_t count, ListingByCategory &out);

// Reads the phone's whole listing. Throws RunError when the count cannot be listed.
// Returns nothing when the phone is not connected.
std::optional<ListingByCategory> read();

// The size the phone lists for exactly this path; nothing when the path is not listed or the
// listing cannot be read.
std::optional<std::uint32_t> listedSize(const QByteArray &path);

} // namespace PhoneListing
