#include "p2kapi/mtp/MtpWalk.h"

#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhoneName.h"
#include "p2kapi/common/PhonePath.h"
#include "p2kapi/mtp/StoragePath.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <unordered_set>
#include <utility>

namespace p2k::mtp
{

namespace
{

using StoragePath::join;
using StoragePath::split;

// The program's paths all lie on volume 'a'.
constexpr char kVolume = 'a';

// One walk's own state: what was listed so far, and what it found.
class Walker
{
public:
    Walker(const p2k::FolderMap &folders, std::uint32_t storage, const FolderLister &list,
           const std::function<bool()> &stop, const WalkLimits &limits)
        : m_folders(folders), m_storage(storage), m_list(list), m_stop(stop), m_limits(limits)
    {
    }

    WalkResult run();

private:
    static constexpr std::size_t kNone = ~std::size_t(0);

    // A category's folder, or one below it. Only a link to the folder it is in is kept, so a
    // deep tree costs its names once, not once per level below them.
    struct Folder {
        std::uint32_t id;
        std::size_t in;    // index in m_tree of the folder it is in; kNone for the category's own
        std::string name;  // UTF-8, as on the phone
        std::string shown; // as the program sees it
        unsigned depth;    // levels below the category's folder
        std::size_t shownBytes; // of its path below the category's folder, with a trailing '/'
    };

    struct Top {
        std::uint32_t id;
        std::string storagePath;
    };

    const std::vector<MtpObject> *children(std::uint32_t folder);
    bool belongs(const MtpObject &o, std::uint32_t folder) const;
    std::optional<Top> categoryFolder(std::size_t category);
    void walkBelow(std::size_t category, const Top &top);
    std::string shownPath(std::size_t folder) const;
    void addFile(std::string phonePath, MtpCache::File file);
    std::string storagePath(std::size_t folder, const std::string &top) const;
    bool going() const { return m_result.end == WalkResult::End::Done; }

    const p2k::FolderMap &m_folders;
    const std::uint32_t m_storage;
    const FolderLister &m_list;
    const std::function<bool()> &m_stop;
    const WalkLimits m_limits;
    // Each folder is listed once even where two category folders share a parent.
    std::map<std::uint32_t, std::vector<MtpObject>> m_listed;
    std::size_t m_taken = 0; // objects taken from the phone's listings
    std::unordered_set<std::uint32_t> m_seen;
    std::unordered_set<std::uint32_t> m_tops;
    std::vector<Folder> m_tree; // the category being walked
    WalkResult m_result;
};

WalkResult Walker::run()
{
    std::array<std::optional<Top>, 3> tops;
    for (std::size_t category = 0; category < tops.size() && going(); ++category) {
        tops[category] = categoryFolder(category);
        if (tops[category])
            m_tops.insert(tops[category]->id);
    }
    for (std::size_t category = 0; category < tops.size() && going(); ++category)
        if (tops[category])
            walkBelow(category, *tops[category]);
    if (!going())
        m_result.listing = {};
    return std::move(m_result);
}

// The objects inside a folder that the phone's own descriptions place there; nothing, with the
// walk's end set, when it stops or fails here.
const std::vector<MtpObject> *Walker::children(std::uint32_t folder)
{
    static const std::vector<MtpObject> kNothing;
    if (m_stop && m_stop()) {
        m_result.end = WalkResult::End::Interrupted;
        return nullptr;
    }
    auto it = m_listed.find(folder);
    if (it != m_listed.end())
        return &it->second;
    // Past the limit the phone is asked for nothing more.
    if (m_result.tooMany)
        return &kNothing;
    std::optional<std::vector<MtpObject>> objects = m_list(m_storage, folder);
    if (!objects) {
        m_result.end = WalkResult::End::Failed;
        return nullptr;
    }
    const std::size_t room = m_limits.objects - m_taken;
    if (objects->size() > room) {
        objects->resize(room);
        m_result.tooMany = true;
    }
    m_taken += objects->size();
    const auto stray = std::remove_if(objects->begin(), objects->end(),
                                      [&](const MtpObject &o) { return !belongs(o, folder); });
    m_result.ignored += std::size_t(objects->end() - stray);
    objects->erase(stray, objects->end());
    return &m_listed.emplace(folder, std::move(*objects)).first->second;
}

// Whether an object's own ObjectInfo agrees with the listing it came in: a phone that lists the
// root's files among a folder's children would otherwise have them shown, and deleted, there.
bool Walker::belongs(const MtpObject &o, std::uint32_t folder) const
{
    if (!isObjectHandle(o.id) || o.storage != m_storage)
        return false;
    if (folder == kTopLevel)
        return o.parent == 0 || o.parent == kTopLevel;
    return o.parent == folder;
}

// Down to the category's folder, one listing per level; nothing where one level is missing.
std::optional<Walker::Top> Walker::categoryFolder(std::size_t category)
{
    Top at{kTopLevel, {}};
    for (const std::string &part : split(m_folders.folders[category])) {
        const std::vector<MtpObject> *objects = children(at.id);
        if (!objects)
            return std::nullopt;
        const auto it = std::find_if(objects->begin(), objects->end(), [&](const MtpObject &o) {
            return o.folder && o.name == part;
        });
        if (it == objects->end())
            return std::nullopt;
        at.id = it->id;
        at.storagePath = join(at.storagePath, part);
        m_result.listing.folders[at.storagePath] = at.id;
    }
    return at;
}

// A folder's path below its category's folder as the program sees it, with a trailing '/'
// ("" for the category's own).
std::string Walker::shownPath(std::size_t folder) const
{
    std::string path(m_tree[folder].shownBytes, '\0');
    std::size_t end = path.size();
    for (std::size_t at = folder; m_tree[at].in != kNone; at = m_tree[at].in) {
        const std::string &shown = m_tree[at].shown;
        path[--end] = '/';
        end -= shown.size();
        std::copy(shown.begin(), shown.end(), path.begin() + std::ptrdiff_t(end));
    }
    return path;
}

std::string Walker::storagePath(std::size_t folder, const std::string &top) const
{
    std::vector<const std::string *> names;
    for (std::size_t at = folder; m_tree[at].in != kNone; at = m_tree[at].in)
        names.push_back(&m_tree[at].name);
    std::string path = top;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path = join(path, **it);
    return path;
}

// A file under its path, when that is one the program can hand back whole and the library
// would take. MTP lets a folder hold two objects of one name: the one with the highest handle,
// most likely the newest, keeps the path, whichever order the phone lists them in; each other
// one lists under a path of its own, so each shows and Delete finds the one picked.
void Walker::addFile(std::string phonePath, MtpCache::File file)
{
    const auto fits = [](const std::string &path) {
        return path.size() <= p2k::kMaxListedPathBytes &&
               p2k::PhonePath::parse(path.c_str(), kVolume);
    };
    if (!fits(phonePath))
        return;
    auto [at, fresh] = m_result.listing.files.try_emplace(phonePath, file);
    if (fresh)
        return;
    if (file.id > at->second.id)
        std::swap(file, at->second);
    std::string own = duplicateName(phonePath, file.id);
    if (fits(own))
        m_result.listing.files[std::move(own)] = file;
}

// Everything below a category's folder.
void Walker::walkBelow(std::size_t category, const Top &top)
{
    // Two categories on one folder: the first lists its files.
    if (!m_seen.insert(top.id).second)
        return;
    const std::size_t prefixBytes = p2k::FolderMap::phonePath(int(category), {}).size();
    m_tree.clear();
    m_tree.push_back({top.id, kNone, {}, {}, 0, 0});
    std::vector<std::size_t> pending{0};
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        const std::vector<MtpObject> *objects = children(m_tree[at].id);
        if (!objects)
            return;
        // Built for this folder's listing only, and dropped with it.
        const std::string relative = shownPath(at);
        const std::string storage = storagePath(at, top.storagePath);
        for (const MtpObject &o : *objects) {
            // Another category's folder is that category's to list.
            if (o.folder && o.id != top.id && m_tops.count(o.id))
                continue;
            if (!m_seen.insert(o.id).second) {
                ++m_result.ignored;
                continue;
            }
            std::string shown = PhoneName::toPhone1251(o.name);
            if (o.folder) {
                const unsigned depth = m_tree[at].depth + 1;
                if (depth > m_limits.depth) {
                    m_result.tooDeep = true;
                    continue;
                }
                // A file needs at least a one-byte name below it, and the record must hold it.
                const std::size_t shownBytes = relative.size() + shown.size() + 1;
                if (!p2k::PhonePath::isPlainName(shown) ||
                    prefixBytes + shownBytes + 1 > p2k::kMaxListedPathBytes)
                    continue;
                // A category's folder keeps its path where a folder of its name lies beside it:
                // uploads into the category go there.
                m_result.listing.folders.try_emplace(join(storage, o.name), o.id);
                m_tree.push_back({o.id, at, o.name, std::move(shown), depth, shownBytes});
                pending.push_back(m_tree.size() - 1);
                continue;
            }
            addFile(p2k::FolderMap::phonePath(int(category), relative + shown),
                    {o.id, o.size, o.modified});
        }
        // Walked: each object below a category's folder is seen once, so it is not needed again.
        m_listed.erase(m_tree[at].id);
        if (m_result.tooMany)
            return;
    }
}

} // namespace

// An escaped '#' marks it: no name of the phone's lists as that (the converter escapes only
// what 1251 cannot spell, a few unsafe characters, and a '~' that starts an escape), so a
// marked name never meets a file's own.
std::string duplicateName(const std::string &phoneName, std::uint32_t id)
{
    char mark[24];
    std::snprintf(mark, sizeof mark, "~0023;%X", unsigned(id));
    const std::size_t name = phoneName.rfind('/') + 1;
    std::size_t dot = phoneName.rfind('.');
    if (dot == std::string::npos || dot <= name)
        dot = phoneName.size();
    return phoneName.substr(0, dot) + mark + phoneName.substr(dot);
}

WalkResult walk(const p2k::FolderMap &folders, std::uint32_t storage, const FolderLister &list,
                const std::function<bool()> &stop, const WalkLimits &limits)
{
    return Walker(folders, storage, list, stop, limits).run();
}

} // namespace p2k::mtp
