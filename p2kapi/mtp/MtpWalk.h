#pragma once

#include "p2kapi/mtp/MtpCache.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace p2k
{
class FolderMap;
}

namespace p2k::mtp
{

// The parent that lists a storage's top level (libmtp's LIBMTP_FILES_AND_FOLDERS_ROOT).
constexpr std::uint32_t kTopLevel = 0xFFFFFFFFu;

// One object of a folder's listing, as the phone describes it.
struct MtpObject {
    std::uint32_t id = 0;
    std::uint32_t parent = 0;  // the folder the phone says holds it; 0 at the top level
    std::uint32_t storage = 0; // the storage the phone says holds it
    std::string name;          // UTF-8, as the phone has it
    bool folder = false;
    std::uint64_t size = 0;
    std::uint32_t modified = 0; // seconds since 1970, low 32 bits
};

// Lists the objects directly inside folder `parent` of `storage`; nothing when the phone did
// not answer.
using FolderLister = std::function<std::optional<std::vector<MtpObject>>(std::uint32_t storage,
                                                                         std::uint32_t parent)>;

struct WalkResult {
    enum class End { Done, Failed, Interrupted };
    End end = End::Done;
    MtpCache::Listing listing; // whole only when Done
};

// One walk of a storage: finds each category's folder from the top level down, then lists
// everything below it, one listing per folder. A folder is listed once even where two category
// folders share a parent, and a folder the phone lists inside itself is not walked round again.
// A missing category folder holds nothing. Files are keyed by the program's phone path, names
// in code page 1251 (escaped where it cannot spell them); a path the listing record cannot hold
// whole is left out, as the program could not hand it back. `stop` is asked before each folder;
// a true answer ends the walk Interrupted, a failed listing ends it Failed.
WalkResult walk(const p2k::FolderMap &folders, std::uint32_t storage, const FolderLister &list,
                const std::function<bool()> &stop);

} // namespace p2k::mtp
