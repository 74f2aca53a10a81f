#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace p2k
{

// Where one upload's bytes go: a staging file, or the phone itself. Dropping it before a
// successful commit leaves the phone as it was.
class UploadTarget
{
public:
    virtual ~UploadTarget() = default;
    // Appends bytes (never zero of them); false once the target cannot take them, after which
    // it never commits.
    virtual bool write(const void *data, std::size_t bytes) = 0;
    // True only when the whole file is on the phone under its name.
    virtual bool commit() = 0;
};

// File_Create, File_Write and File_Close for every transport: one upload at a time, serialised,
// abandoned when a new one begins or the phone it began on goes away. The transport supplies
// the target and says whether its phone is still the one the upload began on.
class UploadCycle
{
public:
    using Open = std::function<std::unique_ptr<UploadTarget>()>;
    using StillThere = std::function<bool()>;

    // Abandons the upload under way, then begins one on what `open` gives; kFailed when it
    // gives nothing. `stillThere` is asked before every write and before the commit.
    int create(const Open &open, StillThere stillThere);
    // Negative counts and a missing buffer fail; zero bytes succeed and add nothing.
    int write(const void *buffer, int bytes);
    int close();

private:
    // The upload under way, when its phone is still there; drops it otherwise. Needs m_mutex.
    bool alive();

    std::mutex m_mutex;
    std::unique_ptr<UploadTarget> m_target;
    StillThere m_stillThere;
};

} // namespace p2k
