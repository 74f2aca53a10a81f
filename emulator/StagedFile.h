#pragma once

#include "emulator/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vphone
{

class PhonePath;

// A phone file being written. Its bytes go to a staging file outside every volume and
// reach the phone path in one rename on commit, so the listing sees all of it or nothing.
// Dropping it uncommitted throws the bytes away.
class StagedFile
{
public:
    // Nothing when the path cannot be written inside the image. room is how many bytes the
    // volume can still take for this file.
    static std::unique_ptr<StagedFile> open(const std::filesystem::path &root, char volume,
                                            const PhonePath &path, std::uint64_t room);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // False once the volume is full or the disk refuses; the file is then never committed.
    bool write(const void *data, std::size_t bytes);
    bool commit();

private:
    StagedFile() = default;

    UniqueFd m_folder;
    UniqueFd m_staging;
    UniqueFd m_file;
    std::string m_name;
    std::string m_stagedName;
    std::uint64_t m_room = 0;
    std::uint64_t m_written = 0;
    bool m_failed = false;
    bool m_committed = false;
};

} // namespace vphone
