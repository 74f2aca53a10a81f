// The MTP walk against a phone that lies: random trees with loops, self-parents, duplicate
// handles, handles 0 and all ones, parents and storages that contradict the listing an object
// came in, bad names, and chains of folders far deeper than any phone's media needs.
//
// Input: a 7-byte header, then objects.
//   0     folder map: byte % 4 picks one of kMaps
//   1     depth limit: byte % 40, or the shipped one from 0x80 up
//   2     object limit: the byte, or the shipped one for 0
//   3     the listing that fails, counted from 1; 0: none
//   4     the listing before which the walk is stopped, counted from 1; 0: never
//   5, 6  a chain of that many folders "d" below object 1, little-endian, a file in the last
// Each object: flags (bit 0 folder, bit 1 its parent lied, bit 2 on another storage, bits 3-7
// a name from kNames, or one of the bytes that follow: a length, then that many), its handle,
// the folder it is listed in (0: the top level), and the parent its ObjectInfo names when lied
// (0: the top level). Handles are coded in one byte: 0xFF all ones, 0xFE zero, else 1 to 48.

#include "fuzz/FuzzCheck.h"
#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhoneName.h"
#include "p2kapi/common/PhonePath.h"
#include "p2kapi/mtp/MtpWalk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using p2k::mtp::kTopLevel;
using p2k::mtp::MtpObject;
using p2k::mtp::WalkLimits;
using p2k::mtp::WalkResult;

namespace
{

constexpr std::uint32_t kStorage = 0x00010001;
constexpr std::uint32_t kOtherStorage = 0x00020001;
constexpr std::uint32_t kChainBase = 0x10000;

const std::array<std::array<const char *, 3>, 4> kMaps{{
    {"Ringtones", "Pictures", "Movies"},
    {"Media/Audio", "Media/Pictures", "Media/Video"},
    {"Media", "Media/Pictures", "Movies"}, // a category's folder inside another's
    {"Media", "Media", "Media"},           // three categories on one folder
}};

const std::vector<std::string> kNames{
    "Ringtones",
    "Pictures",
    "Movies",
    "Media",
    "Audio",
    "Video",
    "ring.mp3",
    "a.jpg",
    ".",
    "..",
    "",
    "a/b",
    "a\\b",
    "~",
    "~0041;",
    "\x01",
    "\x7F",
    "\xE6\x97\xA5\xE6\x9C\xAC.mp3", // 日本.mp3
    "\xD1\x82\xD0\xBE\xD0\xBD",     // тон
    "\xFF\xFE",
    ".incoming-0123456789abcdef.part",
    std::string(255, 'n'),
    std::string(256, 'n'),
    std::string(250, 'x'),
    "d",
    std::string(1, '\0'),
    std::string("a\0b", 3),
    "\xF0\x9F\x8E\xB5", // a character beyond 16 bits
    " ",
    "a~b",
};

struct Phone {
    struct Object {
        std::uint32_t in;
        MtpObject info; // as its own ObjectInfo says
    };
    std::vector<Object> objects;
    std::multimap<std::uint32_t, std::size_t> byFolder, byId; // indexes into `objects`
    std::uint32_t chain = 0;

    void add(Object o)
    {
        byFolder.emplace(o.in, objects.size());
        byId.emplace(o.info.id, objects.size());
        objects.push_back(std::move(o));
    }

    // The chain's objects are made as they are asked for, so a chain of any depth costs the
    // fuzzer only what the walk reads of it.
    std::optional<Object> chained(std::uint32_t id) const
    {
        if (chain == 0 || id < kChainBase || id > kChainBase + chain)
            return std::nullopt;
        const std::uint32_t in = id == kChainBase ? 1 : id - 1;
        if (id == kChainBase + chain)
            return Object{in, {id, in, kStorage, "end.mp3", false, 0, 0}};
        return Object{in, {id, in, kStorage, "d", true, 0, 0}};
    }

    std::vector<Object> listedIn(std::uint32_t folder) const
    {
        std::vector<Object> found;
        const auto [first, last] = byFolder.equal_range(folder);
        for (auto it = first; it != last; ++it)
            found.push_back(objects[it->second]);
        if (const auto next = chained(folder == 1 ? kChainBase : folder + 1);
            next && next->in == folder)
            found.push_back(*next);
        return found;
    }

    std::vector<Object> withId(std::uint32_t id) const
    {
        std::vector<Object> found;
        const auto [first, last] = byId.equal_range(id);
        for (auto it = first; it != last; ++it)
            found.push_back(objects[it->second]);
        if (const auto link = chained(id))
            found.push_back(*link);
        return found;
    }
};

std::uint32_t handle(std::uint8_t b)
{
    if (b == 0xFF)
        return 0xFFFFFFFF;
    if (b == 0xFE)
        return 0;
    return 1 + b % 48u;
}

std::uint32_t folderOf(std::uint8_t b)
{
    return b == 0 ? kTopLevel : handle(b);
}

// Whether an object's own ObjectInfo puts it in the folder it was listed in.
bool believable(const Phone::Object &o)
{
    if (!p2k::mtp::isObjectHandle(o.info.id) || o.info.storage != kStorage)
        return false;
    return o.in == kTopLevel ? o.info.parent == 0 || o.info.parent == kTopLevel
                             : o.info.parent == o.in;
}

std::vector<std::string> parts(const std::string &path)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos)
            return out;
        start = slash + 1;
    }
}

// Whether `id`, listed under `shown` below the category's folder `top`, is an object the phone
// describes the same way as the listing it came in, and so is every folder on its path.
class Reach
{
public:
    Reach(const Phone &phone, std::uint32_t top, const std::vector<std::string> &shown)
        : m_phone(phone), m_top(top), m_shown(shown)
    {
    }

    bool operator()(std::uint32_t id, bool folder, std::size_t depth)
    {
        // Each folder once per level: a phone full of copies of one object stays cheap.
        const auto known = m_known.find({id, depth});
        if (folder && known != m_known.end())
            return known->second;
        std::set<std::uint32_t> ins;
        for (const Phone::Object &o : m_phone.withId(id))
            if (o.info.folder == folder && believable(o) && named(o, depth))
                ins.insert(o.in);
        bool found = false;
        for (std::uint32_t in : ins)
            found = found || (depth == 0 ? in == m_top : (*this)(in, true, depth - 1));
        if (folder)
            m_known[{id, depth}] = found;
        return found;
    }

private:
    // A file may list under its name marked as a second one of that name.
    bool named(const Phone::Object &o, std::size_t depth) const
    {
        const std::string shown = p2k::PhoneName::toPhone1251(o.info.name);
        return shown == m_shown[depth] ||
               (!o.info.folder && p2k::mtp::duplicateName(shown, o.info.id) == m_shown[depth]);
    }

    const Phone &m_phone;
    const std::uint32_t m_top;
    const std::vector<std::string> &m_shown;
    std::map<std::pair<std::uint32_t, std::size_t>, bool> m_known;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr std::size_t kHeader = 7;
    if (size < kHeader)
        return 0;
    p2k::FolderMap map;
    for (std::size_t i = 0; i < map.folders.size(); ++i)
        map.folders[i] = kMaps[data[0] % kMaps.size()][i];
    WalkLimits limits;
    if (data[1] < 0x80)
        limits.depth = data[1] % 40u;
    if (data[2] != 0)
        limits.objects = data[2];
    const std::size_t failAt = data[3];
    const std::size_t stopAt = data[4];
    const std::uint32_t chain = std::uint32_t(data[5] | data[6] << 8);

    Phone phone;
    for (std::size_t at = kHeader; at + 4 <= size;) {
        const std::uint8_t flags = data[at];
        Phone::Object o;
        o.in = folderOf(data[at + 2]);
        o.info.id = handle(data[at + 1]);
        o.info.folder = flags & 1;
        const std::uint32_t says = flags & 2 ? folderOf(data[at + 3]) : o.in;
        o.info.parent = says == kTopLevel ? 0 : says;
        o.info.storage = flags & 4 ? kOtherStorage : kStorage;
        at += 4;
        const std::size_t name = flags >> 3;
        if (name < kNames.size()) {
            o.info.name = kNames[name];
        } else if (at < size) {
            const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
            o.info.name.assign(reinterpret_cast<const char *>(data + at + 1), length);
            at += 1 + length;
        }
        o.info.size = phone.objects.size();
        phone.add(std::move(o));
    }
    phone.chain = chain;

    std::vector<std::uint32_t> listed;
    std::vector<std::size_t> returned;
    const auto list = [&](std::uint32_t storage,
                          std::uint32_t parent) -> std::optional<std::vector<MtpObject>> {
        check(storage == kStorage, "listed another storage");
        listed.push_back(parent);
        if (listed.size() == failAt)
            return std::nullopt;
        std::vector<MtpObject> objects;
        for (const Phone::Object &o : phone.listedIn(parent))
            objects.push_back(o.info);
        returned.push_back(objects.size());
        return objects;
    };
    const auto stop = [&] { return stopAt != 0 && listed.size() + 1 >= stopAt; };

    const WalkResult result = p2k::mtp::walk(map, kStorage, list, stop, limits);

    // Bounded work: no folder asked for twice, and nothing asked for once over the limit.
    std::vector<std::uint32_t> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    check(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
          "a folder listed twice");
    std::size_t total = 0;
    for (std::size_t i = 0; i < returned.size(); ++i) {
        total += returned[i];
        if (total > limits.objects)
            check(i + 1 == listed.size(), "asked for more after the object limit");
    }
    if (result.end != WalkResult::End::Done) {
        check(result.listing.files.empty() && result.listing.folders.empty(),
              "an unfinished walk listed something");
        return 0;
    }
    check(result.tooMany == (total > limits.objects), "the object limit said wrongly");
    check(result.listing.files.size() <= limits.objects, "more files than the object limit");

    std::set<std::uint32_t> ids;
    for (const auto &[path, file] : result.listing.files) {
        check(path.size() <= p2k::kMaxListedPathBytes, "a path the record cannot hold");
        check(p2k::PhonePath::parse(path.c_str(), 'a').has_value(), "a path the check refuses");
        check(ids.insert(file.id).second, "a handle listed twice");
        const std::optional<p2k::FolderMap::Place> place = p2k::FolderMap().locate(path);
        check(place.has_value(), "a path outside the media folders");
        const std::vector<std::string> shown = parts(place->relative);
        check(shown.size() - 1 <= limits.depth, "a file deeper than the depth limit");
        const auto top = result.listing.folders.find(map.folders[std::size_t(place->category)]);
        check(top != result.listing.folders.end(), "a file of a category without its folder");
        check(Reach(phone, top->second, shown)(file.id, false, shown.size() - 1),
              "a file listed where the phone's own descriptions do not put it");
    }
    return 0;
}
