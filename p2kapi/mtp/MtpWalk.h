#pragma once

#include "p2kapi/mtp/MtpCache.h"

#include <cstddef>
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

// PTP's handles 0 (no object) and all ones (every object at once: a DeleteObject of it empties
// the phone) name no single object. Nothing is listed, recorded or deleted by them.
constexpr bool isObjectHandle(std::uint32_t id)
{
    return id != 0 && id != 0xFFFFFFFFu;
}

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

// Bounds that no phone's media folders come near. A walk that reaches one keeps what it listed
// so far and says so.
struct WalkLimits {
    unsigned depth = 32;          // folder levels walked below a category's folder
    std::size_t objects = 200000; // objects taken from the phone's listings, over the whole walk
};

struct WalkResult {
    enum class End { Done, Failed, Interrupted };
    End end = End::Done;
    MtpCache::Listing listing; // empty unless Done; cut short where a limit was reached
    // Objects left out because the phone contradicts itself: listed in a folder that their own
    // ObjectInfo does not put them in (another parent or storage), carrying a handle that names
    // no single object (0, or all ones), or listed a second time.
    std::size_t ignored = 0;
    bool tooDeep = false; // a folder deeper than the depth limit was not walked
    bool tooMany = false; // the phone listed more objects than the limit: the rest was not walked
};

// One walk of a storage: finds each category's folder from the top level down, then lists
// everything below it, one listing per folder. A folder is listed once even where two category
// folders share a parent, and each object is listed once: a folder the phone lists inside
// itself is not walked round again, and a category's folder inside another category's folder
// is walked as its own category only. An object is believed where its own ObjectInfo agrees
// with the listing it came in (WalkResult::ignored). A missing category folder holds nothing.
// Files are keyed by the program's phone path, names in code page 1251 (escaped where it cannot
// spell them); a file is listed only where that path is one the library's own path check takes
// and the listing record holds whole, as the program could not hand back any other (so a
// folder whose path leaves no room for a file is not walked). Two files of one name in one
// folder both list: see duplicateName. The walk's memory grows with the
// number of folders and their names, not with their depth: a folder keeps a link to the one
// it is in, and paths are built as they are needed. `stop` is asked before each folder; a true
// answer ends the walk Interrupted, a failed listing ends it Failed.
// The name a file lists under when its folder holds another file of its name that keeps it
// (MTP allows two objects of one name in one folder; the walk leaves the name to the highest
// handle): its handle after an escaped '#', before the extension, e.g. "ring~0023;1F.mp3".
// Works on a name in 1251 or on a whole phone path.
std::string duplicateName(const std::string &phoneName, std::uint32_t id);

WalkResult walk(const p2k::FolderMap &folders, std::uint32_t storage, const FolderLister &list,
                const std::function<bool()> &stop, const WalkLimits &limits = {});

} // namespace p2k::mtp
