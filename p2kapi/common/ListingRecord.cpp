#include "p2kapi/common/ListingRecord.h"

#include <algorithm>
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
    std::memset(record, 0, Wire::kRecordSize);
    putLe32(record + Wire::kSizeOffset, std::uint32_t(std::min<std::uint64_t>(size, 0xFFFFFFFFu)));
    putLe32(record + Wire::kSecondValueOffset, secondValue);
    std::memcpy(record + Wire::kPathOffset, path.data(),
                std::min(path.size(), kMaxListedPathBytes));
}

} // namespace p2k
