#pragma once

#include "MtpDevice.h"
#include "PtpCodes.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

// A phone on a simulated USB bus: umockdev's testbed describes the device in /sys and /dev,
// and every usbdevfs request the real libusb makes on it is answered here, live, by an
// MtpDevice behind PTP-over-USB bulk framing. The process (or a child it starts) must run with
// umockdev's preload library; SimulatedPhone::ensurePreloaded() arranges that for a test.
namespace mtpsim
{

class SimulatedPhone
{
public:
    static constexpr std::uint16_t kVendorId = 0x1209;
    static constexpr std::uint16_t kProductId = 0x0001;
    static constexpr int kBus = 1;

    SimulatedPhone();
    ~SimulatedPhone();
    SimulatedPhone(const SimulatedPhone &) = delete;
    SimulatedPhone &operator=(const SimulatedPhone &) = delete;

    // Re-executes the program with umockdev's preload library first in LD_PRELOAD unless it
    // already runs that way; returns only when it does.
    static void ensurePreloaded(char **argv);
    static bool preloaded();

    // Connects the phone at the next free address; announces it like the kernel does.
    void plug();
    // Pulls the cable: transfers in flight fail, every later request sees "no device".
    void unplug();
    bool plugged() const;
    int deviceNumber() const;
    std::string devicePath() const;
    // The testbed's root, for a child process (UMOCKDEV_DIR).
    std::string testbedDir() const;

    // Another program holds the phone's interface: opening works, claiming it fails. A child
    // process named like the desktop's MTP handler keeps the device node open meanwhile, for
    // whoever looks for the holder.
    void setBusy(bool busy);
    int holderPid() const;
    static constexpr const char *kHolderName = "gvfsd-mtp";
    // The cable comes out once this many bytes of the next object have arrived.
    void unplugDuringSend(std::optional<std::size_t> afterBytes);
    // The phone drops off when its session closes and comes back at a new address.
    void setRenumberOnClose(bool renumber);
    // Every answer is ready only this long after its command, as on a slow phone.
    void setRequestDelay(std::chrono::milliseconds delay);
    // The phone stops answering, the way a hung phone does: it takes the next command of
    // `operation` and then answers nothing and takes nothing more, USB resets included, until
    // answerAgain() or an unplug. Its control endpoint still answers.
    void stallAt(std::uint16_t operation);
    // The same, once this many bytes of the next object have arrived.
    void stallDuringSend(std::size_t afterBytes);
    // Its MTP service starts over: what it held fails, its session ends (an object half sent
    // stays as far as it arrived), and it answers again.
    void answerAgain();
    bool stalled() const;

    // Exclusive access to the phone's objects, storages and request log.
    template <typename F> auto withDevice(F &&f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_device);
    }
    std::size_t requestCount();
    int claimCount();

private:
    struct Urb;
    static int onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self);
    static void onClientConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self);

    bool handleIoctl(UMockdevIoctlClient *client);
    void submitUrb(UMockdevIoctlClient *client);
    void reapUrb(UMockdevIoctlClient *client, bool wait);
    void discardUrb(UMockdevIoctlClient *client);
    void control(const std::uint8_t *setup, Bytes &in, int &status);
    void controlIoctl(UMockdevIoctlClient *client);
    void bulkOut(const std::uint8_t *data, std::size_t size, int &status);
    void handleCommand(const Request &request, const Bytes *data);
    void queueContainer(ptp::ContainerType type, std::uint16_t code, std::uint32_t transaction,
                        const std::vector<std::uint32_t> &params, const Bytes *payload);
    void pump();
    bool fillIn(Urb &urb);
    // A cancel of a transaction whose data the phone sends: the rest of that data is dropped,
    // and the session stays open, as on a phone.
    void cancelTransaction();
    void resetProtocol(int pendingStatus);
    void forgetUrbs(UMockdevIoctlClient *client);
    void unplugLocked();
    void plugLocked();
    void countUrbs(std::uint64_t n);
    void startHolder();
    void stopHolder();
    bool live(UMockdevIoctlClient *client) const;
    std::string nodePath() const;
    std::string description() const;

    mutable std::mutex m_mutex;
    MtpDevice m_device;
    UMockdevTestbed *m_testbed = nullptr;
    UMockdevIoctlBase *m_handler = nullptr;
    std::string m_syspath;
    bool m_plugged = false;
    int m_devnum = 1; // the root hub holds address 1
    unsigned m_generation = 0;
    std::map<UMockdevIoctlClient *, unsigned> m_clients;

    bool m_busy = false;
    int m_holder = -1;
    int m_claims = 0;
    std::optional<std::size_t> m_unplugAfter;
    bool m_renumberOnClose = false;
    std::chrono::milliseconds m_delay{0};
    std::optional<std::uint16_t> m_stallAt;
    std::optional<std::size_t> m_stallAfter;
    bool m_stalled = false;
    // What the kernel counts as the device's URBs (sysfs "urbnum"), which shows that it is busy.
    std::uint64_t m_urbs = 0;
    // The phone's way back after it dropped off to renumber.
    std::thread m_replug;
    bool m_replugPending = false;
    bool m_shuttingDown = false;
    std::condition_variable m_wake;

    // Host-to-phone bytes not yet forming a whole container, and the command whose data
    // phase they belong to.
    Bytes m_out;
    std::optional<Request> m_awaitingData;
    // Phone-to-host packets of the bulk IN endpoint (at most one wMaxPacketSize each; an empty
    // one ends a transfer whose length is a multiple of it), and when they become readable.
    std::deque<Bytes> m_inPackets;
    std::chrono::steady_clock::time_point m_readyAt;
    std::deque<Urb *> m_pendingIn, m_pendingEvents, m_done;
    // Host-to-phone transfers a stalled phone does not take.
    std::deque<Urb *> m_pendingOut;
};

} // namespace mtpsim
