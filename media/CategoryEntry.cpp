#include "media/CategoryEntry.h"

CategoryEntry CategoryEntries::operator[](std::size_t i) const
{
    const Slot &slot = m_entries[i];
    return {QByteArray(m_names.constData() + slot.nameOffset, qsizetype(slot.nameLength)),
            slot.size, slot.secondValue};
}

QByteArrayView CategoryEntries::nameView(std::size_t i) const
{
    const Slot &slot = m_entries[i];
    return QByteArrayView(m_names.constData() + slot.nameOffset, qsizetype(slot.nameLength));
}

void CategoryEntries::append(const char *name, std::size_t length, std::uint32_t size,
                             std::uint32_t second)
{
    // Offsets are 32-bit: at most 2 Mi listing entries of 504 bytes, or uploads on top of those.
    m_entries.push_back({std::uint32_t(m_names.size()), std::uint32_t(length), size, second});
    // Names are a few dozen bytes. Copying them by hand keeps a million small library copies,
    // each starting up the vector unit, out of the listing; measured as the faster of the two.
    const qsizetype at = m_names.size();
    m_names.resize(at + qsizetype(length));
    char *out = m_names.data() + at;
    for (std::size_t i = 0; i < length; ++i)
        out[i] = name[i];
}

void CategoryEntries::push_back(const CategoryEntry &entry)
{
    append(entry.name.constData(), std::size_t(entry.name.size()), entry.size, entry.secondValue);
}

void CategoryEntries::erase(std::size_t i)
{
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(i));
}
