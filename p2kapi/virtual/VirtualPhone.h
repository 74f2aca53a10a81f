#pragma once

#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/virtual/PhoneConfig.h"
#include "p2kapi/virtual/PhoneImage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace p2k
{
class StagedFile;
}

namespace p2k::vphone
{

// The phone behind the library's calls. Every call finds the image afresh from the
// environment and reads phone.ini, so edits to either take effect at once. A watcher thread
// notices the phone coming online and tells the program.
class VirtualPhone : public p2k::PhoneBackend
{
public:

    static VirtualPhone &instance();
    ~VirtualPhone() override;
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

private:
    using Clock = std::chrono::steady_clock;

    // A phone that answers: its image and what phone.ini says about it.
    struct Online {
        PhoneImage image;
        PhoneConfig config;
    };

    VirtualPhone() = default;

    // Both read the file system with no lock held and take m_mutex only for a moment.
    std::optional<Online> connect();
    std::optional<Online> onlineAt(const std::filesystem::path &root);
    // The upload under way, when the phone has stayed online since it began; needs m_uploadMutex.
    bool uploadAlive();

    void watch();

    // Guards the small state below and is never held while the file system is touched, so a
    // call from the program's thread never waits on a folder or on the watcher.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_watcher;
    bool m_stopping = false;
    bool m_checkNow = false;
    bool m_wasOnline = false;
    // Bumped by init and restart: what the watcher saw before either is out of date.
    unsigned m_generation = 0;
    ConnectProc m_proc = nullptr;
    // The image the latest call found; the watcher looks there and never reads the
    // environment itself, so a program changing it on its own thread races with nothing.
    std::filesystem::path m_root;
    bool m_defaultMade = false;
    // Measured against phone.ini's current restart time, so editing it shortens a restart.
    std::optional<Clock::time_point> m_restartedAt;
    // Counts the times the phone was found offline; an upload begun before the latest is lost.
    std::atomic<unsigned> m_offlineCount{0};

    // Serialises the upload calls, the only ones that use the upload.
    std::mutex m_uploadMutex;
    std::unique_ptr<StagedFile> m_upload;
    unsigned m_uploadOfflineCount = 0;
};

} // namespace p2k::vphone
