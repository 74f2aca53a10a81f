#pragma once

#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/common/PhoneWatcher.h"
#include "p2kapi/common/TransferMeter.h"
#include "p2kapi/common/UploadCycle.h"
#include "p2kapi/virtual/PhoneConfig.h"
#include "p2kapi/virtual/PhoneImage.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

namespace p2k::vphone
{

// The phone behind the library's calls. Every call finds the image afresh from the
// environment and reads phone.ini, so edits to either take effect at once. A watcher thread
// notices the phone coming online and tells the program.
class VirtualPhone : public PhoneBackend
{
public:
    static VirtualPhone &instance();
    ~VirtualPhone() override = default;
    VirtualPhone(const VirtualPhone &) = delete;
    VirtualPhone &operator=(const VirtualPhone &) = delete;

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
    P2kProgress progress() override { return m_meter.read(); }
    void cancel() override { m_meter.cancel(); }
    int readFile(const char *path, P2kReadSink sink, void *context) override;

private:
    using Clock = std::chrono::steady_clock;

    // A phone that answers: its image and what phone.ini says about it.
    struct Online {
        PhoneImage image;
        PhoneConfig config;
    };

    VirtualPhone();

    // Both read the file system with no lock held and take m_mutex only for a moment.
    std::optional<Online> connect();
    std::optional<Online> onlineAt(const std::filesystem::path &root);
    // The image the program's latest call found, without reading the environment.
    std::optional<Online> onlineAtLatest();
    // What the watcher sees there.
    PhoneWatcher::Sighting look();

    // Guards the small state below and is never held while the file system is touched, so a
    // call from the program's thread never waits on a folder or on the watcher.
    std::mutex m_mutex;
    // The image the latest call found; the watcher looks there and never reads the
    // environment itself, so a program changing it on its own thread races with nothing.
    std::filesystem::path m_root;
    bool m_defaultMade = false;
    // Measured against phone.ini's current restart time, so editing it shortens a restart.
    std::optional<Clock::time_point> m_restartedAt;

    UploadCycle m_uploads;
    TransferMeter m_meter;
    // Last: stopped first, before what its looks use goes away.
    PhoneWatcher m_watch;
};

} // namespace p2k::vphone
