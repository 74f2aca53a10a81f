#pragma once

#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/common/PhoneWatcher.h"
#include "p2kapi/common/TransferMeter.h"
#include "p2kapi/common/UniqueFd.h"
#include "p2kapi/common/UploadCycle.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace p2k::card
{

// A memory card or a mass-storage phone, mounted at a folder: the folder is volume "a", and
// the folder map says where the three media folders lie on it. The card counts as plugged in
// while the folder exists, can be read, and lies on a mounted file system other than the
// system's root file system; the file system's device is remembered, so a card pulled out, or
// swapped for another, is an unplug even when an empty mount point folder stays behind.
// Nothing is written outside the three media folders.
class FolderPhone : public PhoneBackend
{
public:
    // folder: an absolute path. map: where the media folders lie on the card.
    FolderPhone(std::string folder, FolderMap map);
    ~FolderPhone() override = default;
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
    P2kProgress progress() override { return m_meter.read(); }
    void cancel() override { m_meter.cancel(); }
    int readFile(const char *path, P2kReadSink sink, void *context) override;

    // The card as one look at the folder found it.
    struct Card {
        UniqueFd root; // the folder itself, everything else is opened below it
        dev_t device = 0;
        std::string type; // file system type
    };
    // The card at the folder now; nothing, and why, when there is none.
    static std::optional<Card> look(const std::string &folder, std::string *why);

private:
    // The card, when it is the one the program was told about; the program's calls use it.
    std::optional<Card> connected();
    PhoneWatcher::Sighting sight();

    const std::string m_folder;
    const FolderMap m_map;
    UploadCycle m_uploads;
    TransferMeter m_meter;
    // Last: stopped first, before what its looks use goes away.
    PhoneWatcher m_watch;
};

} // namespace p2k::card
