#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

// One file of a category: its name below the category folder, as the phone's bytes.
struct CategoryEntry {
    QByteArray name;
    std::uint32_t size = 0;
    std::uint32_t secondValue = 0;
};

// The files of one category in order. The names lie end to end in one buffer, so a listing of
// a million files costs a handful of allocations, not a million. Entries read out by value.
class CategoryEntries
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CategoryEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CategoryEntry;

        const_iterator(const CategoryEntries *owner, std::size_t at) : m_owner(owner), m_at(at) {}
        CategoryEntry operator*() const { return (*m_owner)[m_at]; }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_at == o.m_at; }
        bool operator!=(const const_iterator &o) const { return m_at != o.m_at; }

    private:
        const CategoryEntries *m_owner;
        std::size_t m_at;
    };

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    CategoryEntry operator[](std::size_t i) const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Valid until the next change.
    QByteArrayView nameView(std::size_t i) const;
    std::uint32_t sizeAt(std::size_t i) const { return m_entries[i].size; }

    void append(const char *name, std::size_t length, std::uint32_t size, std::uint32_t second);
    void push_back(const CategoryEntry &entry);
    void erase(std::size_t i);
    void setSize(std::size_t i, std::uint32_t size) { m_entries[i].size = size; }

private:
    struct Slot {
        std::uint32_t nameOffset, nameLength, size, secondValue;
    };
    // Names of removed entries stay in the buffer until the list is replaced; lists are
    // replaced on every read, so that waste never outlives one listing.
    QByteArray m_names;
    std::vector<Slot> m_entries;
};
