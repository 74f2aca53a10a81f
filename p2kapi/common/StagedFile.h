#pragma once

#include "p2kapi/common/UniqueFd.h"
#include "p2kapi/common/UploadCycle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace p2k
{

class PhonePath;

// A phone file being written. Its bytes go to a hidden staging file in the target's own
// folder, never listed, and reach the phone path in one rename on commit, so the listing
// sees all of it or nothing and the rename never crosses file systems. Dropping it
// uncommitted throws the bytes away; a writer killed on the way leaves a file that sweep()
// removes later.
class StagedFile : public UploadTarget
{
public:
    // Nothing when the path cannot be written inside the image. room is how many bytes the
    // volume can still take for this file.
    static std::unique_ptr<StagedFile> open(const std::filesystem::path &root, char volume,
                                            const PhonePath &path, std::uint64_t room);
    // As open, below a folder already open that stands for the volume itself.
    static std::unique_ptr<StagedFile> openAt(int volumeFolder, const PhonePath &path,
                                              std::uint64_t room);
    ~StagedFile() override;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // False once the volume is full or the disk refuses; the file is then never committed.
    bool write(const void *data, std::size_t bytes) override;
    // True only when the file is in place and on disk.
    bool commit() override;

    // Removes the staging files no live writer holds anywhere on the volume.
    static void sweep(const std::filesystem::path &root, char volume);
    // The same, anywhere below an open folder.
    static void sweepBelow(UniqueFd folder);

private:
    StagedFile() = default;
    static std::unique_ptr<StagedFile> openIn(UniqueFd folder, const PhonePath &path,
                                              std::uint64_t room);

    UniqueFd m_folder;
    UniqueFd m_file;
    std::string m_name;
    std::string m_stagedName;
    std::uint64_t m_room = 0;
    std::uint64_t m_written = 0;
    bool m_failed = false;
    bool m_committed = false;
};

} // namespace p2k
