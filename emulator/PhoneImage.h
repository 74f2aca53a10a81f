#pragma once

#include "emulator/PhoneConfig.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vphone
{

// One file as the phone lists it.
struct ListedFile {
    std::string path; // full phone path, e.g. "/a/mobile/audio/ring.mp3", raw bytes
    std::uint64_t size = 0;
    std::uint32_t modified = 0; // modification time, seconds since 1970, low 32 bits
};

// The folder that stands for the phone: phone.ini with the device, one folder per volume
// letter with the files, and a staging folder for files still being written.
class PhoneImage
{
public:
    static constexpr const char *kIniName = "phone.ini";
    // Outside every volume, so nothing in it is ever listed.
    static constexpr const char *kStagingName = ".incoming";

    explicit PhoneImage(std::filesystem::path root) : m_root(std::move(root)) {}

    // ${XDG_DATA_HOME:-~/.local/share}/phonemedia/phone.
    static std::filesystem::path defaultRoot();
    // $P2K_PHONE_DIR when set, else the default; isDefault tells which.
    static std::filesystem::path resolveRoot(bool *isDefault = nullptr);

    const std::filesystem::path &root() const { return m_root; }
    std::filesystem::path iniFile() const { return m_root / kIniName; }
    bool exists() const;
    std::optional<PhoneConfig> config() const;

    // Sets one phone.ini value in place; the new file replaces the old in one step.
    bool setIniValue(const std::string &key, const std::string &value) const;

    // Every plain file on the volume, sorted by path bytes. Links are not followed.
    std::vector<ListedFile> list(char volume) const;
    static std::uint64_t usedBytes(const std::vector<ListedFile> &files);
    // Capacity less what the files take, kept within a signed 32-bit number.
    static std::int32_t freeBytes(std::uint64_t capacity, std::uint64_t used);

private:
    std::filesystem::path m_root;
};

} // namespace vphone
