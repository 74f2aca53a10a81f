#pragma once

#include "p2kapi/common/PhoneBackend.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace p2k::mtp
{

// What the library knows of the open phone: its identity, volume 'a' and the files of the
// three media folders as the latest walk found them, kept up to date by the library's own
// uploads and deletes. Every call from the program's thread is answered from here, under a
// lock of its own that nobody holds across USB traffic.
class MtpCache
{
public:
    struct File {
        std::uint32_t id = 0;
        std::uint64_t size = 0;
        std::uint32_t modified = 0; // seconds since 1970, low 32 bits
    };

    // What one walk finds, built without the lock and put in place whole.
    struct Listing {
        std::map<std::string, File> files;            // phone path -> file
        std::map<std::string, std::uint32_t> folders; // storage path ("Ringtones/x") -> id
    };

    struct Volume {
        std::uint32_t storage = 0;
        std::uint64_t freeBytes = 0; // ~0 when the phone does not say
    };

    void clear();
    // Drops what was found on the storage, keeping the phone's identity.
    void clearListing();
    void setIdentity(Identity identity);
    Identity identity() const;
    void setVolume(std::optional<Volume> volume);
    std::optional<Volume> volume() const;

    // A walk begins: what the library itself changes from now on is kept, and laid over the
    // walk's listing when it is put in place, so a walk racing an upload loses nothing.
    void beginWalk();
    void finishWalk(Listing listing);
    // A walk given up: the changes kept for it are dropped.
    void abandonWalk();

    std::optional<File> file(const std::string &phonePath) const;
    std::optional<std::uint32_t> folder(const std::string &storagePath) const;
    void addFile(const std::string &phonePath, const File &file);
    void removeFile(const std::string &phonePath);
    void addFolder(const std::string &storagePath, std::uint32_t id);
    // The id belongs to a file or folder the library just made or removed: the phone's own
    // announcement of it is no news.
    bool ownChange(std::uint32_t id);

    std::size_t fileCount() const;
    // Fills up to `count` listing records; how many it filled.
    std::size_t list(unsigned char *records, std::size_t count) const;

private:
    struct Change {
        enum class Kind { AddFile, RemoveFile, AddFolder } kind;
        std::string key;
        File file;
    };
    void apply(const Change &change);
    void rememberOwn(std::uint32_t id);

    mutable std::mutex m_mutex;
    Identity m_identity;
    std::optional<Volume> m_volume;
    Listing m_listing;
    bool m_walking = false;
    std::vector<Change> m_journal;
    std::vector<std::uint32_t> m_ownIds;
};

} // namespace p2k::mtp
