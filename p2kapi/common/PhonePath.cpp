/*
 * Checks and splits the phone paths the program hands in. parse accepts only "/<volume>/" followed
 * by names isPlainName allows, and keeps the folders apart from the final name. isPlainName
 * refuses empty, "." and "..", over-long names, control bytes, backslashes and anything
 * isStagedName matches, so the program cannot name a staging file.
 */
#include "p2kapi/common/PhonePath.h"

#include <algorithm>
#include <cstring>

namespace p2k
{

bool PhonePath::isStagedName(std::string_view name)
{
    // A staged name is exactly the prefix, kStagedDigits lowercase hex digits and the suffix;
    // uppercase digits or another length leave it an ordinary name.
    if (name.size() != kStagedPrefix.size() + kStagedDigits + kStagedSuffix.size() ||
        name.substr(0, kStagedPrefix.size()) != kStagedPrefix ||
        name.substr(name.size() - kStagedSuffix.size()) != kStagedSuffix)
        return false;
    const std::string_view digits = name.substr(kStagedPrefix.size(), kStagedDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool PhonePath::isPlainName(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes ||
        isStagedName(name))
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == '\\')
            return false;
    }
    return true;
}

std::optional<PhonePath> PhonePath::parse(const char *path, char volume)
{
    if (!path)
        return std::nullopt;
    // Bounded, so a missing terminator cannot send us wandering through memory for long.
    const std::size_t length = strnlen(path, kMaxBytes + 1);
    if (length > kMaxBytes)
        return std::nullopt;
    const std::string text(path, length);
    const std::string prefix{'/', volume, '/'};
    if (text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;

    std::vector<std::string> parts;
    std::size_t start = prefix.size();
    while (true) {
        const std::size_t slash = text.find('/', start);
        // A trailing or doubled '/' yields an empty part, which isPlainName refuses, so "/a/x/"
        // fails.
        parts.push_back(text.substr(start, slash == std::string::npos ? slash : slash - start));
        if (!isPlainName(parts.back()))
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }

    PhonePath result;
    result.m_name = std::move(parts.back());
    parts.pop_back();
    result.m_folders = std::move(parts);
    return result;
}

} // namespace p2k
