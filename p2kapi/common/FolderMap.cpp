/*
 * Maps the phone's three media folders to folders named in an INI-style config file. load reads at
 * most 64 KiB from the XDG config place, and parse keeps only audio, picture and video keys under
 * [folders] whose values are safe relative paths. locate splits a phone path into its media
 * folder's index and the path below it. phonePath and storagePath rebuild either side from that
 * pair, and the same index selects from kPhoneFolders, kKeys and folders.
 */
#include "p2kapi/common/FolderMap.h"

#include "p2kapi/include/Wire.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace p2k
{

namespace
{

// The category index selects from this array and from kKeys, so the two must stay in the same
// order.
constexpr std::array<std::string_view, 3> kPhoneFolders{
    {Wire::kAudioFolder, Wire::kPictureFolder, Wire::kVideoFolder}};
constexpr std::array<const char *, 3> kKeys{{"audio", "picture", "video"}};
// A config file is a few lines; anything larger is not ours.
constexpr std::streamsize kMaxConfigBytes = 64 * 1024;

std::string trimmed(const std::string &s)
{
    // Carriage returns are trimmed too, so lines ending in CR LF parse like plain ones.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Every part present, none "." or ".." (a relative path that stays where it is put).
bool safeRelative(const std::string &path)
{
    if (path.empty())
        return false;
    std::size_t start = 0;
    // Using <= lets a trailing '/' produce an empty last part: "a/b" yields "a" then "b" and
    // passes, while "a/" and "a//b" fail on an empty part.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::string FolderMap::configFile()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    std::string base;
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used, and with
    // neither there is no config file.
    if (xdg && *xdg == '/')
        base = xdg;
    else if (home && *home)
        base = std::string(home) + "/.config";
    else
        return {};
    return base + "/phonemedia/phonemedia.conf";
}

FolderMap FolderMap::load()
{
    const std::string path = configFile();
    if (path.empty())
        return {};
    std::ifstream file(path);
    if (!file)
        return {};
    // A file longer than the limit is cut there, so its last line may be partial.
    std::string text(std::size_t(kMaxConfigBytes), '\0');
    file.read(text.data(), kMaxConfigBytes);
    text.resize(std::size_t(file.gcount()));
    return parse(text);
}

FolderMap FolderMap::parse(const std::string &iniText)
{
    FolderMap map;
    std::istringstream lines(iniText);
    std::string line;
    bool inFolders = false;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // Any other section header turns reading off until [folders] appears again.
            inFolders = line == "[folders]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inFolders || equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        std::string value = trimmed(line.substr(equals + 1));
        // Leading and trailing slashes are dropped, so "/Music/" becomes "Music"; a value left
        // empty or with "." or ".." parts is ignored.
        while (!value.empty() && value.front() == '/')
            value.erase(0, 1);
        while (!value.empty() && value.back() == '/')
            value.pop_back();
        // A key repeated later in the file overrides the earlier value.
        for (std::size_t i = 0; i < kKeys.size(); ++i)
            if (key == kKeys[i] && safeRelative(value))
                map.folders[i] = value;
    }
    return map;
}

std::optional<FolderMap::Place> FolderMap::locate(const std::string &phonePath) const
{
    for (std::size_t i = 0; i < kPhoneFolders.size(); ++i) {
        const std::string_view folder = kPhoneFolders[i];
        // The path must be longer than the folder, so the folder name alone never yields a Place.
        if (phonePath.size() <= folder.size() || phonePath.compare(0, folder.size(), folder) != 0)
            continue;
        const std::string relative = phonePath.substr(folder.size());
        // An unsafe rest under a matching folder returns nothing at once, without trying the other
        // folders.
        if (!safeRelative(relative))
            return std::nullopt;
        return Place{int(i), relative};
    }
    return std::nullopt;
}

std::string FolderMap::phonePath(int category, const std::string &relative)
{
    // category must be 0 to 2; it is used as an index without a check.
    return std::string(kPhoneFolders[std::size_t(category)]) + relative;
}

std::string FolderMap::storagePath(int category, const std::string &relative) const
{
    return folders[std::size_t(category)] + "/" + relative;
}

} // namespace p2k
