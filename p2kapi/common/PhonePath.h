#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace p2k
{

// A phone path that provably stays on its volume: "/<letter>/" and then plain names, none of
// them empty, "." or "..", and none holding a backslash or a control byte. Names are kept as
// the phone's own 8-bit bytes. The names uploads are staged under belong to the library and
// are no phone path either.
class PhonePath
{
public:
    // Longest path and name accepted; longer ones could not be stored anyway.
    static constexpr std::size_t kMaxBytes = 4095;
    static constexpr std::size_t kMaxNameBytes = 255;
    // An upload is written beside its target as ".incoming-<16 hex digits>.part".
    static constexpr std::string_view kStagedPrefix = ".incoming-";
    static constexpr std::string_view kStagedSuffix = ".part";
    static constexpr std::size_t kStagedDigits = 16;

    static bool isStagedName(std::string_view name);
    // One part of a phone path as parse() accepts it: not empty, "." or "..", nor longer than
    // kMaxNameBytes, nor a staged name, and without a backslash or a control byte.
    static bool isPlainName(std::string_view name);

    // Nothing when the path is null, malformed or names another volume.
    static std::optional<PhonePath> parse(const char *path, char volume);

    const std::vector<std::string> &folders() const { return m_folders; }
    const std::string &name() const { return m_name; }

private:
    std::vector<std::string> m_folders;
    std::string m_name;
};

} // namespace p2k
