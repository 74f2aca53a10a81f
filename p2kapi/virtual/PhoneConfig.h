#pragma once

#include "p2kapi/common/PhoneBackend.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace p2k::vphone
{

// The device that phone.ini describes. Missing or unreadable values leave the phone blank
// rather than guessing, except the volume letter and restart time, which have safe defaults.
struct PhoneConfig {
    static constexpr std::size_t kModelMax = identityMaxChars(&Identity::model);
    static constexpr std::size_t kFirmwareMax = identityMaxChars(&Identity::firmware);
    static constexpr std::size_t kFlexMax = identityMaxChars(&Identity::flex);
    static constexpr char kDefaultVolume = 'a';
    static constexpr int kDefaultRestartMs = 3000;
    static constexpr int kMaxRestartMs = 600000;
    // Nobody writes a phone.ini this big; a larger file is not ours and is not read at all.
    static constexpr std::size_t kMaxIniBytes = 64 * 1024;

    std::string model;
    std::string firmware;
    std::string flex;
    std::uint64_t capacity = 0;
    char volume = kDefaultVolume;
    bool connected = false;
    int restartMs = kDefaultRestartMs;

    // The values a freshly made sample phone gets.
    static PhoneConfig sample();
    static PhoneConfig parse(const std::string &text);

    // The whole phone.ini text for these values, with a note on how to edit it.
    std::string toIni() const;
};

// Sets one key in ini text and keeps every other line as the person wrote it.
std::string setIniValue(const std::string &text, const std::string &key, const std::string &value);

} // namespace p2k::vphone
