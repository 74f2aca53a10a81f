/*
 * Splits and joins '/'-separated storage paths without ever adding a leading '/'.
 */
#include "p2kapi/mtp/StoragePath.h"

#include <algorithm>

namespace p2k::mtp::StoragePath
{

std::vector<std::string> split(const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The "<=" keeps a trailing empty part: "a/" gives "a" then "", and "" gives one "".
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string join(const std::string &folder, const std::string &name)
{
    return folder.empty() ? name : folder + "/" + name;
}

} // namespace p2k::mtp::StoragePath
