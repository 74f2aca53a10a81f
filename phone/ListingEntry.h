#pragma once

#include "p2kapi/include/Wire.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// A read-only view of one 512-byte record that File_List fills.
// Numbers are little-endian whatever the host; the path never reads past its field.
class ListingEntry
{
public:
    static constexpr std::size_t kSize = Wire::kRecordSize;
    static constexpr std::size_t kPathOffset = Wire::kPathOffset;
    static constexpr std::size_t kPathField = Wire::kPathField;

    explicit ListingEntry(const unsigned char *record) : m_record(record) {}

    std::uint32_t size() const { return readLe32(Wire::kSizeOffset); }
    std::uint32_t secondValue() const { return readLe32(Wire::kSecondValueOffset); }
    // Length of the path: bytes up to the first NUL, or the whole field when there is none.
    std::size_t pathLength() const;
    const char *pathData() const { return reinterpret_cast<const char *>(m_record + kPathOffset); }
    QByteArray path() const { return QByteArray(pathData(), int(pathLength())); }

private:
    std::uint32_t readLe32(std::size_t at) const
    {
        return std::uint32_t(m_record[at]) | std::uint32_t(m_record[at + 1]) << 8 |
               std::uint32_t(m_record[at + 2]) << 16 | std::uint32_t(m_record[at + 3]) << 24;
    }

    const unsigned char *m_record;
};
