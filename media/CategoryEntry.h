#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

// One file of a category: its name below the category folder, as the phone's bytes.
struct CategoryEntry {
    QByteArray name;
    std::uint32_t size = 0;
    std::uint32_t secondValue = 0;
};

using CategoryEntries = std::vector<CategoryEntry>;
