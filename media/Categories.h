#pragma once

#include "p2kapi/include/Wire.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <array>
#include <cstddef>
#include <string_view>

// The three phone folders the program edits.
enum class MediaCategory { Audio = 0, Picture = 1, Video = 2 };

struct CategoryInfo {
    std::string_view folder;   // phone folder, with its trailing separator
    std::string_view excluded; // paths starting with this are not listed; empty for none
    const char *filterName;    // what the open dialog shows for its filter
    const char *patterns;      // the names that filter lets through, separated by ';'
};

constexpr std::size_t kCategoryCount = 3;

constexpr std::array<CategoryInfo, kCategoryCount> kCategories{{
    {Wire::kAudioFolder, Wire::kAudioExcluded,
     QT_TRANSLATE_NOOP("Categories", "Audio (*.mp3,*.midi,*.imy,*.bas,*.amr)"),
     "*.mp3;*.midi;*.imy;*.bas;*.amr"},
    {Wire::kPictureFolder, "",
     QT_TRANSLATE_NOOP("Categories", "Grafic (*.gif,*.jpg,*.png,*.jpeg,*.emp,*.ems,*.wbmp)"),
     "*.gif;*.jpg;*.png;*.jpeg;*.emp;*.ems;*.wbmp"},
    {Wire::kVideoFolder, "", QT_TRANSLATE_NOOP("Categories", "Video (*.3gp,*.mp4 "), "*.3gp;*.mp4"},
}};

constexpr const CategoryInfo &categoryInfo(MediaCategory c)
{
    return kCategories[std::size_t(c)];
}

// The filter's name as the person's catalog has it (context "Categories"); with no catalog, the
// name itself.
inline QString filterName(MediaCategory c)
{
    return QCoreApplication::translate("Categories", categoryInfo(c).filterName);
}

inline QByteArray categoryFolder(MediaCategory c)
{
    const auto folder = categoryInfo(c).folder;
    return QByteArray(folder.data(), int(folder.size()));
}
