#pragma once

#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/virtual/PhoneConfig.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace p2k::vphone
{

// What reading phone.ini found; anything but Ok means there is no phone.
enum class IniState { Ok, Missing, NotRegular, TooLarge, Unreadable };

// The folder that stands for the phone: phone.ini with the device and one folder per volume
// letter with the files. Files still being written sit beside their targets under staging
// names that are never listed.
class PhoneImage
{
public:
    static constexpr const char *kIniName = "phone.ini";
    // Writers of phone.ini take turns on this file, so none loses another's change.
    static constexpr const char *kLockName = ".phone.ini.lock";
    // Where older versions staged uploads; reset still clears it away.
    static constexpr const char *kStagingName = ".incoming";

    explicit PhoneImage(std::filesystem::path root) : m_root(std::move(root)) {}

    // ${XDG_DATA_HOME:-~/.local/share}/phonemedia/phone.
    static std::filesystem::path defaultRoot();
    // $P2K_PHONE_DIR when set, else the default; isDefault tells which.
    static std::filesystem::path resolveRoot(bool *isDefault = nullptr);

    const std::filesystem::path &root() const { return m_root; }
    std::filesystem::path iniFile() const { return m_root / kIniName; }
    bool exists() const;
    // Only a plain phone.ini of at most PhoneConfig::kMaxIniBytes is read; state says why not.
    std::optional<PhoneConfig> config(IniState *state = nullptr) const;
    // A sentence for a person on why phone.ini could not be used.
    std::string iniProblem(IniState state) const;

    // Sets one phone.ini value, in turn with other writers; the new file replaces the old in
    // one step. why says what went wrong.
    bool setIniValue(const std::string &key, const std::string &value, std::string *why) const;
    // Puts a whole new phone.ini in place in one step.
    bool writeIni(const std::string &text, std::string *why) const;

    // Every plain file on the volume whose path the phone can list and delete again exactly,
    // sorted by path bytes. Links are not followed.
    std::vector<ListedFile> list(char volume) const;
    static std::uint64_t usedBytes(const std::vector<ListedFile> &files);
    // Capacity less what the files take, kept within a signed 32-bit number.
    static std::int32_t freeBytes(std::uint64_t capacity, std::uint64_t used);

private:
    std::filesystem::path m_root;
};

} // namespace p2k::vphone
