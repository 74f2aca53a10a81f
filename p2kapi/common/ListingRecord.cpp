/*
 * Turns the phone's file list into the fixed-size listing records File_List fills. writeListing
 * walks the files in order and hands each one to writeListingRecord, which zeroes a record and
 * lays the size, second value and path into it at Wire's offsets.
 */
#include "p2kapi/common/ListingRecord.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace p2k
{

namespace
{

void putLe32(unsigned char *at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

void writeListingRecord(unsigned char *record, const std::string &path, std::uint64_t size,
                        std::uint32_t secondValue)
{
    // Zeroing first clears every unwritten byte, so the byte after a path of at most
    // kMaxListedPathBytes stays its terminator.
    std::memset(record, 0, Wire::kRecordSize);
    // A 5 GiB file is recorded as 0xFFFFFFFF, not as its low 32 bits.
    putLe32(record + Wire::kSizeOffset, std::uint32_t(std::min<std::uint64_t>(size, 0xFFFFFFFFu)));
    putLe32(record + Wire::kSecondValueOffset, secondValue);
    std::memcpy(record + Wire::kPathOffset, path.data(),
                std::min(path.size(), kMaxListedPathBytes));
}

int writeListing(void *entries, int count, const std::vector<ListedFile> &files)
{
    if (!entries || count <= 0)
        return 0;
    // With 3 files and room for 10 it fills 3 records and returns 3.
    const std::size_t n = std::min(files.size(), std::size_t(count));
    auto *record = static_cast<unsigned char *>(entries);
    for (std::size_t i = 0; i < n; ++i, record += Wire::kRecordSize)
        writeListingRecord(record, files[i].path, files[i].size, files[i].modified);
    return int(n);
}

int fileCountOf(std::size_t files)
{
    return int(std::min<std::size_t>(files, std::size_t(INT_MAX)));
}

} // namespace p2k
