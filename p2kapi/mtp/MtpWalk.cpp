#include "p2kapi/mtp/MtpWalk.h"

#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhoneName.h"
#include "p2kapi/mtp/StoragePath.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace p2k::mtp
{

namespace
{

using StoragePath::join;
using StoragePath::split;

// One walk's own state: what was listed so far, and what it found.
class Walker
{
public:
    Walker(const p2k::FolderMap &folders, std::uint32_t storage, const FolderLister &list,
           const std::function<bool()> &stop)
        : m_folders(folders), m_storage(storage), m_list(list), m_stop(stop)
    {
    }

    WalkResult run();

private:
    struct Folder {
        std::uint32_t id;
        std::string storagePath;
        std::string relative; // as the program sees it, with a trailing '/' when not empty
    };

    const std::vector<MtpObject> *children(std::uint32_t folder);
    std::optional<Folder> categoryFolder(std::size_t category);
    void walkBelow(std::size_t category, const Folder &top);
    bool going() const { return m_result.end == WalkResult::End::Done; }

    const p2k::FolderMap &m_folders;
    const std::uint32_t m_storage;
    const FolderLister &m_list;
    const std::function<bool()> &m_stop;
    // Each folder is listed once even where two category folders share a parent.
    std::map<std::uint32_t, std::vector<MtpObject>> m_listed;
    WalkResult m_result;
};

WalkResult Walker::run()
{
    for (std::size_t category = 0; category < m_folders.folders.size() && going(); ++category)
        if (const std::optional<Folder> top = categoryFolder(category))
            walkBelow(category, *top);
    if (!going())
        m_result.listing = {};
    return std::move(m_result);
}

// The objects inside a folder; nothing, with the walk's end set, when it stops or fails here.
const std::vector<MtpObject> *Walker::children(std::uint32_t folder)
{
    if (m_stop && m_stop()) {
        m_result.end = WalkResult::End::Interrupted;
        return nullptr;
    }
    auto it = m_listed.find(folder);
    if (it == m_listed.end()) {
        std::optional<std::vector<MtpObject>> objects = m_list(m_storage, folder);
        if (!objects) {
            m_result.end = WalkResult::End::Failed;
            return nullptr;
        }
        it = m_listed.emplace(folder, std::move(*objects)).first;
    }
    return &it->second;
}

// Down to the category's folder, one listing per level; nothing where one level is missing.
std::optional<Walker::Folder> Walker::categoryFolder(std::size_t category)
{
    Folder at{kTopLevel, {}, {}};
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

// Everything below a category's folder.
void Walker::walkBelow(std::size_t category, const Folder &top)
{
    std::vector<Folder> pending{top};
    std::set<std::uint32_t> seen{top.id};
    while (!pending.empty()) {
        const Folder at = std::move(pending.back());
        pending.pop_back();
        const std::vector<MtpObject> *objects = children(at.id);
        if (!objects)
            return;
        for (const MtpObject &o : *objects) {
            const std::string relative = at.relative + PhoneName::toPhone1251(o.name);
            if (o.folder) {
                // A phone that lists a folder inside itself is not walked round for ever.
                if (!seen.insert(o.id).second)
                    continue;
                const std::string storagePath = join(at.storagePath, o.name);
                m_result.listing.folders[storagePath] = o.id;
                pending.push_back({o.id, storagePath, relative + "/"});
                continue;
            }
            std::string phonePath = p2k::FolderMap::phonePath(int(category), relative);
            // A path the listing record cannot hold whole is one the program could not hand
            // back.
            if (phonePath.size() <= p2k::kMaxListedPathBytes)
                m_result.listing.files[std::move(phonePath)] = {o.id, o.size, o.modified};
        }
    }
}

} // namespace

WalkResult walk(const p2k::FolderMap &folders, std::uint32_t storage, const FolderLister &list,
                const std::function<bool()> &stop)
{
    return Walker(folders, storage, list, stop).run();
}

} // namespace p2k::mtp
