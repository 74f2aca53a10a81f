#pragma once

#include "p2kapi/common/TransferMeter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace p2k
{

// Where one upload's bytes go: a staging file, or the phone itself. Dropping it before a
// successful commit leaves the phone as it was, the file it replaces included.
class UploadTarget
{
public:
    virtual ~UploadTarget() = default;
    // Appends bytes (never zero of them); false once the target cannot take them, after which
    // it never commits.
    virtual bool write(const void *data, std::size_t bytes) = 0;
    // True only when the whole file is on the phone under its name.
    virtual bool commit() = 0;
    // Whether the target counts on the meter itself the bytes the phone has taken; otherwise
    // a write that succeeded counts as taken.
    virtual bool countsProgress() const { return false; }
};

// File_Create, File_Write and File_Close for every transport, with File_SetSize, P2K_Cancel
// and the upload's progress: one upload at a time, serialised, abandoned when a new one begins,
// when the phone it began on goes away, when it is cancelled, or when its writes do not add up
// to the size it was announced with. The transport supplies the target and says whether its
// phone is still the one the upload began on.
class UploadCycle
{
public:
    // What every transport's uploads can do (P2K_Abilities).
    static constexpr unsigned kAbilities = P2K_ABLE_APPEND | P2K_ABLE_KEEP_OLD;

    // The target for an upload, told the file's size when the program announced it.
    using Open = std::function<std::unique_ptr<UploadTarget>(std::optional<std::uint64_t> size)>;
    using StillThere = std::function<bool()>;

    // `meter` is the transport's; the cycle shows its uploads there.
    explicit UploadCycle(TransferMeter &meter) : m_meter(meter) {}

    // File_SetSize: the size of the file the next create begins.
    int expectSize(long long bytes);
    // Abandons the upload under way, then begins one on what `open` gives; kFailed when it
    // gives nothing. `stillThere` is asked before every write and before the commit.
    int create(const Open &open, StillThere stillThere);
    // Negative counts and a missing buffer fail; zero bytes succeed and add nothing.
    int write(const void *buffer, int bytes);
    int close();
    // Any thread, never waiting: the running or the next write or close fails.
    void cancel() { m_meter.cancel(); }

private:
    // The upload under way, when its phone is still there and nobody cancelled it; drops it
    // otherwise. Needs m_mutex.
    bool alive();
    void drop();

    TransferMeter &m_meter;
    std::mutex m_mutex;
    std::unique_ptr<UploadTarget> m_target;
    StillThere m_stillThere;
    std::optional<std::uint64_t> m_nextSize; // announced for the next create
    std::optional<std::uint64_t> m_size;     // of the upload under way
    std::uint64_t m_written = 0;
};

} // namespace p2k
