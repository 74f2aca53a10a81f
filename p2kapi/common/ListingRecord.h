#pragma once

#include "p2kapi/include/Wire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace p2k
{

// The longest path a listing record can carry with its terminator, so that what the program
// reads back is exactly the path the library would delete.
constexpr std::size_t kMaxListedPathBytes = Wire::kPathField - 1;

// Fills one listing record: the size (beyond 4 GiB - 1 shown as 4 GiB - 1), the second value
// and the path, which must be at most kMaxListedPathBytes long.
void writeListingRecord(unsigned char *record, const std::string &path, std::uint64_t size,
                        std::uint32_t secondValue);

// One file as the phone lists it.
struct ListedFile {
    std::string path; // full phone path, e.g. "/a/mobile/audio/ring.mp3", the phone's bytes
    std::uint64_t size = 0;
    std::uint32_t modified = 0; // modification time, seconds since 1970, low 32 bits
};

// File_List: fills up to `count` records from the files; how many it filled.
int writeListing(void *entries, int count, const std::vector<ListedFile> &files);
// File_Count: a number of files, as an int.
int fileCountOf(std::size_t files);

} // namespace p2k
