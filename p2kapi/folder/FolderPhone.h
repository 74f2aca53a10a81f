#pragma once

#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/common/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace p2k
{
class StagedFile;
}

namespace p2k::card
{

// A memory card or a mass-storage phone, mounted at a folder: the folder is volume "a", and
// the folder map says where the three media folders lie on it. The card counts as plugged in
// while the folder exists, can be read, and lies on a mounted file system other than the
// system's root file system; the file system's device is remembered, so a card pulled out, or
// swapped for another, is an unplug even when an empty mount point folder stays behind.
// Nothing is written outside the three media folders.
class FolderPhone : public p2k::PhoneBackend
{
public:
    // folder: an absolute path. map: where the media folders lie on the card.
    FolderPhone(std::string folder, p2k::FolderMap map);
    ~FolderPhone() override;
    FolderPhone(const FolderPhone &) = delete;
    FolderPhone &operator=(const FolderPhone &) = delete;

    int init(ConnectProc proc) override;
    int status() override;
    int restart() override;
    int fileCount() override;
    int fileList(void *entries, int count) override;
    int volumeInfo(void *buffer, int size) override;
    int seemRead(int element, int record, int offset, int bytes, void *buffer) override;
    int deleteFile(const char *path) override;
    int createFile(const char *path, int attributes) override;
    int writeFile(const void *buffer, int bytes, int last) override;
    int closeFile() override;
    std::string statusText() override;

    // The card as one look at the folder found it.
    struct Card {
        p2k::UniqueFd root; // the folder itself, everything else is opened below it
        dev_t device = 0;
        std::string type; // file system type
    };
    // The card at the folder now; nothing, and why, when there is none.
    static std::optional<Card> look(const std::string &folder, std::string *why);

private:
    // The card, when it is the one the program was told about; the program's calls use it.
    std::optional<Card> connected();
    // The upload under way, when the same card has stayed in since it began; needs
    // m_uploadMutex.
    bool uploadAlive();
    void watch();

    const std::string m_folder;
    const p2k::FolderMap m_map;

    // Guards the small state below; never held while the card is touched.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_watcher;
    bool m_stopping = false;
    bool m_checkNow = false;
    // Bumped by init and restart: what the watcher saw before either is out of date.
    unsigned m_generation = 0;
    ConnectProc m_proc = nullptr;
    // Whether the program has been told of the card now in, and which card that is.
    bool m_announced = false;
    dev_t m_device = 0;
    std::string m_why;
    // Read by P2K_GetStatus, which never touches the card itself.
    std::atomic<bool> m_online{false};
    // Counts the times the card went away; an upload begun before the latest is lost.
    std::atomic<unsigned> m_offlineCount{0};

    // Serialises the upload calls, the only ones that use the upload.
    std::mutex m_uploadMutex;
    std::unique_ptr<p2k::StagedFile> m_upload;
    unsigned m_uploadOfflineCount = 0;
    dev_t m_uploadDevice = 0;
};

} // namespace p2k::card
