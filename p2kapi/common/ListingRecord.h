#pragma once

#include "p2kapi/include/Wire.h"

#include <cstdint>
#include <string>

namespace p2k
{

// The longest path a listing record can carry with its terminator, so that what the program
// reads back is exactly the path the library would delete.
constexpr std::size_t kMaxListedPathBytes = Wire::kPathField - 1;

// Fills one listing record: the size (beyond 4 GiB - 1 shown as 4 GiB - 1), the second value
// and the path, which must be at most kMaxListedPathBytes long.
void writeListingRecord(unsigned char *record, const std::string &path, std::uint64_t size,
                        std::uint32_t secondValue);

} // namespace p2k
