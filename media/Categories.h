#pragma once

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
    {"/a/mobile/audio/", "/a/mobile/audio/vavr/",
     "Audio (*.mp3,*.midi,*.imy,*.bas,*.amr)|*.mp3;*.midi;*.imy;*.bas;*.amr"},
    {"/a/mobile/picture/", "",
     "Grafic (*.gif,*.jpg,*.png,*.jpeg,*.emp,*.ems,*.wbmp)|*.gif;*.jpg;*.png;*.jpeg;*.emp;*.ems;"
     "*.wbmp"},
    {"/a/mobile/video/", "", "Video (*.3gp,*.mp4 |*.3gp;*.mp4"},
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
