#pragma once

#include "p2kapi/include/Wire.h"

#include <QByteArray>
#include <array>
#include <cstddef>
#include <string_view>

// The three phone folders the program edits.
enum class MediaCategory { Audio = 0, Picture = 1, Video = 2 };

struct CategoryInfo {
    std::string_view folder;   // phone folder, with its trailing separator
    std::string_view excluded; // paths starting with this are not listed; empty for none
    const char *filter;        // open-dialog filter, "description|patterns"
};

constexpr std::size_t kCategoryCount = 3;

constexpr std::array<CategoryInfo, kCategoryCount> kCategories{{
    {Wire::kAudioFolder, Wire::kAudioExcluded,
     "Audio (*.mp3,*.midi,*.imy,*.bas,*.amr)|*.mp3;*.midi;*.imy;*.bas;*.amr"},
    {Wire::kPictureFolder, "",
     "Grafic (*.gif,*.jpg,*.png,*.jpeg,*.emp,*.ems,*.wbmp)|*.gif;*.jpg;*.png;*.jpeg;*.emp;*.ems;"
     "*.wbmp"},
    {Wire::kVideoFolder, "", "Video (*.3gp,*.mp4 |*.3gp;*.mp4"},
}};

constexpr const CategoryInfo &categoryInfo(MediaCategory c)
{
    return kCategories[std::size_t(c)];
}

inline QByteArray categoryFolder(MediaCategory c)
{
    const auto folder = categoryInfo(c).folder;
    return QByteArray(folder.data(), int(folder.size()));
}
