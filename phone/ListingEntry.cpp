/*
 * Measures a listing record's path by searching only its fixed field for the NUL that ends it.
 */
#include "phone/ListingEntry.h"

#include <cstring>

std::size_t ListingEntry::pathLength() const
{
    const void *nul = std::memchr(m_record + kPathOffset, 0, kPathField);
    return nul ? std::size_t(static_cast<const unsigned char *>(nul) - (m_record + kPathOffset))
               : kPathField;
}
