#pragma once

#include <array>
#include <optional>
#include <string>

namespace p2k
{

// Where the program's three media folders lie on a real phone's storage or a memory card.
// The program speaks of "/a/mobile/audio/ring.mp3"; on the storage that is
// "<audio folder>/ring.mp3". Nothing outside the three folders is reachable.
class FolderMap
{
public:
    // Audio, picture, video: relative to the storage's root, without leading or trailing '/'.
    std::array<std::string, 3> folders{{"Ringtones", "Pictures", "Movies"}};

    // The program's config file, ${XDG_CONFIG_HOME:-~/.config}/phonemedia/phonemedia.conf.
    static std::string configFile();
    // The [folders] group of the config file (keys audio, picture and video); defaults for
    // what is missing, unsafe ("..", empty parts) or unreadable.
    static FolderMap load();
    static FolderMap parse(const std::string &iniText);

    struct Place {
        int category;         // 0 audio, 1 picture, 2 video
        std::string relative; // below the category's folder; may hold further '/'
    };
    // Where a phone path lies; nothing for a path outside the three folders, with an empty
    // name, or with "." or ".." parts.
    std::optional<Place> locate(const std::string &phonePath) const;
    // The phone path of a file below a category's folder.
    static std::string phonePath(int category, const std::string &relative);
    // The storage path of a file below a category's folder.
    std::string storagePath(int category, const std::string &relative) const;
};

} // namespace p2k
