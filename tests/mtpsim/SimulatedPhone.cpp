/*
 * Puts an MtpDevice behind a USB device node in a umockdev testbed, answering the usbfs ioctls
 * that libusb issues on that node. Submitted URBs are sorted into pending queues by endpoint;
 * bulk-out bytes are gathered into PTP containers and passed to MtpDevice::handle, whose reply is
 * cut into 512-byte packets that pump() copies into waiting bulk-in URBs, while device events fill
 * waiting interrupt URBs. Finished URBs wait in m_done until their client reaps them. State sits
 * behind m_mutex: the Locked methods and the request handlers run with it held, and test hooks can
 * unplug, stall, delay, renumber or hold the phone busy.
 */
#include "SimulatedPhone.h"

#include "PtpCodes.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mtpsim
{
namespace
{

// The bulk packet size: queueContainer cuts each container into chunks of this size, and fillIn
// takes a shorter chunk as the end of a transfer.
constexpr std::size_t kMaxPacket = 512;
// Endpoint addresses with the 0x80 bit set are device-to-host; submitUrb routes URBs by these
// three and fails any other non-control endpoint with ENOENT.
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kInterruptIn = 0x83;
// ensurePreloaded puts this library in front of LD_PRELOAD before restarting the program.
constexpr const char *kPreload = "libumockdev-preload.so.0";
// How long a phone that renumbers stays away.
constexpr std::chrono::milliseconds kRenumberGap{200};

// The device as the kernel shows it in sysfs "descriptors": device, configuration, the one
// MTP interface (still image class, named "MTP") and its bulk pair and interrupt endpoint.
constexpr std::array<std::uint8_t, 57> kDescriptors{{
    18,   1,    0x00,
    0x02, 0,    0,
    0,    64, // USB 2.0, per interface
    0x09, 0x12, 0x01,
    0x00, 0x00, 0x01, // ids, bcdDevice 1.00
    1,    2,    3,
    1, // strings, one config
    9,    2,    39,
    0,    1,    1,
    0,    0x80, 250, // config 1, 500 mA
    9,    4,    0,
    0,    3,    6,
    1,    1,    4, // still image, "MTP"
    7,    5,    kBulkIn,
    2,    0x00, 0x02,
    0, // bulk in, 512
    7,    5,    kBulkOut,
    2,    0x00, 0x02,
    0, // bulk out, 512
    7,    5,    kInterruptIn,
    3,    28,   0,
    6, // interrupt in, 28
}};
// The table is the 18-byte device descriptor followed by the 39-byte configuration block, 18 + 39
// = 57; control() serves the two slices and description() hex-encodes both.
constexpr std::size_t kDeviceBytes = 18;
constexpr std::size_t kConfigBytes = 39;

// Lets DataPtr drop the GObject returned by umockdev_ioctl_data_resolve through g_object_unref
// when it goes out of scope.
struct GObjectUnref {
    void operator()(void *p) const { g_object_unref(p); }
};
using DataPtr = std::unique_ptr<UMockdevIoctlData, GObjectUnref>;

// A pointer inside client memory, brought over to this side; nullptr for a null pointer.
DataPtr resolve(UMockdevIoctlData *data, std::size_t offset, std::size_t length)
{
    GError *error = nullptr;
    UMockdevIoctlData *r = umockdev_ioctl_data_resolve(data, offset, length, &error);
    // A failure is only logged here; callers test the returned pointer and answer the ioctl with
    // EFAULT when it is empty.
    if (error != nullptr) {
        std::fprintf(stderr, "mtpsim: cannot read client memory: %s\n", error->message);
        g_error_free(error);
    }
    return DataPtr(r);
}

// Little-endian, low byte first; only the low 16 bits of v are written, so put16(out, 0x2001)
// appends 0x01 then 0x20.
void put16(Bytes &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes &out, std::uint32_t v)
{
    // Low half first, so 0x00010001 becomes the bytes 01 00 01 00.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The caller must have two readable bytes at p (four for get32).
std::uint32_t get16(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t *p)
{
    return get16(p) | get16(p + 2) << 16;
}

// A USB string descriptor: a total length byte, the type 3, then each char widened on its own to a
// 16-bit unit, so the input is taken as ASCII; "MTP" gives 8, 3, 'M', 0, 'T', 0, 'P', 0.
Bytes usbString(const std::string &ascii)
{
    Bytes out{static_cast<std::uint8_t>(2 + 2 * ascii.size()), 3};
    for (char c : ascii)
        put16(out, static_cast<std::uint8_t>(c));
    return out;
}

} // namespace

// One submitted URB from the moment the host submits it until the host reaps it; the phone owns it
// while it is in a queue.
struct SimulatedPhone::Urb {
    UMockdevIoctlClient *client = nullptr;
    // The client's own address of its usbdevfs_urb: reapUrb writes it back so the host knows which
    // URB finished, and discardUrb matches on it.
    unsigned long address = 0;
    std::uint8_t type = 0;
    std::uint8_t endpoint = 0;
    // length is the buffer_length the host gave; status is 0 or a negative errno as usbfs reports
    // it; actual is the byte count the host will see.
    int length = 0;
    int status = 0;
    int actual = 0;
    Bytes in;             // what the phone sends back
    std::size_t inAt = 0; // where it goes in the buffer (after a control setup packet)
};

bool SimulatedPhone::preloaded()
{
    const char *preload = std::getenv("LD_PRELOAD");
    // Any LD_PRELOAD value that contains the library name counts, wherever it appears in the list.
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

void SimulatedPhone::ensurePreloaded(char **argv)
{
    // Once the preload is in place this returns at once; otherwise execv replaces the process with
    // the same program and argv, so it must run before anything worth keeping exists, and it only
    // returns in the restarted process.
    if (preloaded())
        return;
    const char *old = std::getenv("LD_PRELOAD");
    std::string preload = kPreload;
    // An existing non-empty LD_PRELOAD is kept, after ours and separated by a colon.
    if (old != nullptr && *old != '\0')
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("mtpsim: cannot restart under umockdev");
    std::exit(1);
}

SimulatedPhone::SimulatedPhone()
{
    m_testbed = umockdev_testbed_new();
    m_handler = umockdev_ioctl_base_new();
    // Both callbacks get this object as user data; the phone stays unplugged until plug().
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&SimulatedPhone::onIoctl), this);
    g_signal_connect(m_handler, "client-connected", G_CALLBACK(&SimulatedPhone::onClientConnected),
                     this);
}

SimulatedPhone::~SimulatedPhone()
{
    {
        // Setting the flag under the lock and notifying makes a replug thread in its wait skip
        // plugLocked, so it cannot plug the phone again while it is being destroyed.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_shuttingDown = true;
        m_wake.notify_all();
    }
    // Joined before the lock is taken below, because the replug thread takes m_mutex itself.
    if (m_replug.joinable())
        m_replug.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_plugged)
            unplugLocked();
        stopHolder();
        // Unplugging moves the pending URBs into m_done, so freeing m_done here frees them along
        // with the finished ones.
        for (Urb *urb : m_done)
            delete urb;
        m_done.clear();
        // Each client key holds the reference taken in onClientConnected.
        for (auto &client : m_clients)
            g_object_unref(client.first);
        m_clients.clear();
    }
    g_signal_handlers_disconnect_by_data(m_handler, this);
    g_object_unref(m_testbed);
    g_object_unref(m_handler);
}

std::string SimulatedPhone::testbedDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(m_testbed);
    // The root dir string belongs to the caller, so it is copied before g_free.
    std::string result = dir;
    g_free(dir);
    return result;
}

// Builds the umockdev record for the device: P the sysfs path, N the device node, E udev
// properties, A sysfs attributes and H a binary attribute written in hex.
std::string SimulatedPhone::description() const
{
    char node[64];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", kBus, m_devnum);
    std::string hex;
    for (std::size_t i = 0; i < kDeviceBytes + kConfigBytes; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", kDescriptors[i]);
        hex += byte;
    }
    std::string d;
    // substr(4) cuts the leading "/sys" from m_syspath.
    d += "P: " + m_syspath.substr(4) + "\n"; // without "/sys"
    d += std::string("N: ") + node + "\n";
    d += std::string("E: DEVNAME=/dev/") + node + "\n";
    d += "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n";
    // node is "bus/usb/BBB/DDD", so offset 8 holds the bus digits and offset 12 the device digits:
    // for bus 1, device 3 they read "001" and "003".
    d +=
        "E: BUSNUM=" + std::string(node + 8, 3) + "\nE: DEVNUM=" + std::string(node + 12, 3) + "\n";
    d += "E: PRODUCT=1209/1/100\n";
    d += "A: busnum=" + std::to_string(kBus) + "\nA: devnum=" + std::to_string(m_devnum) + "\n";
    // Major 189 with a minor of (bus - 1) * 128 + devnum - 1, so bus 1, device 3 gives 189:2.
    d += "A: dev=189:" + std::to_string((kBus - 1) * 128 + m_devnum - 1) + "\n";
    d += "A: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n";
    // Starts at the value plugLocked reset; countUrbs rewrites the attribute as the host submits.
    d += "A: urbnum=" + std::to_string(m_urbs) + "\n";
    d += "A: idVendor=1209\nA: idProduct=0001\nA: bcdDevice=0100\n";
    const Identity &id = m_device.identity();
    d += "A: manufacturer=" + id.manufacturer + "\nA: product=" + id.model +
         "\nA: serial=" + id.serial + "\n";
    d += "H: descriptors=" + hex + "\n";
    return d;
}

void SimulatedPhone::plug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    plugLocked();
}

void SimulatedPhone::plugLocked()
{
    // Plugging twice is a no-op; each real plug takes a new device number and generation, so
    // clients that opened the previous node stop being live and get ENODEV.
    if (m_plugged)
        return;
    ++m_devnum;
    ++m_generation;
    m_urbs = 0;
    // The sysfs path is the same for every plug; only the device number changes.
    m_syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    GError *error = nullptr;
    // The handler is in place before the device appears, so whoever opens it first is served.
    umockdev_testbed_attach_ioctl(m_testbed, nodePath().c_str(), m_handler, &error);
    if (error == nullptr)
        umockdev_testbed_add_from_string(m_testbed, description().c_str(), &error);
    if (error != nullptr) {
        std::fprintf(stderr, "mtpsim: cannot plug the phone: %s\n", error->message);
        g_error_free(error);
        // A test cannot go on without its device, so failure ends the process.
        std::abort();
    }
    m_plugged = true;
    // A busy phone stays busy across a replug, so the holder reopens the new node.
    if (m_busy)
        startHolder();
}

void SimulatedPhone::unplug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    unplugLocked();
}

void SimulatedPhone::unplugLocked()
{
    if (!m_plugged)
        return;
    // Clearing m_plugged and bumping the generation first makes every existing client non-live for
    // the ioctls that follow.
    m_plugged = false;
    ++m_generation;
    stopHolder();
    // Pulling the cable restarts a hung phone's USB side.
    m_stalled = false;
    // Every in-flight URB finishes with ESHUTDOWN; reapUrb still hands them out after the device
    // is gone, matching the REAP_AFTER_DISCONNECT capability.
    resetProtocol(-ESHUTDOWN);
    // The remove uevent goes out while the device still exists, then the device and its ioctl
    // handler are taken away.
    umockdev_testbed_uevent(m_testbed, m_syspath.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, m_syspath.c_str());
    GError *error = nullptr;
    umockdev_testbed_detach_ioctl(m_testbed, nodePath().c_str(), &error);
    // A failed detach is ignored.
    if (error != nullptr)
        g_error_free(error);
}

bool SimulatedPhone::plugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

int SimulatedPhone::deviceNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devnum;
}

std::string SimulatedPhone::devicePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return nodePath();
}

std::string SimulatedPhone::nodePath() const
{
    // Reads m_devnum unlocked, so callers hold m_mutex; bus 1, device 3 gives
    // /dev/bus/usb/001/003.
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", kBus, m_devnum);
    return path;
}

void SimulatedPhone::setBusy(bool busy)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busy = busy;
    // While unplugged the flag is only recorded, and plugLocked starts the holder later; clearing
    // it stops a holder whether or not the phone is plugged.
    if (busy && m_plugged)
        startHolder();
    else if (!busy)
        stopHolder();
}

int SimulatedPhone::holderPid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_holder;
}

void SimulatedPhone::startHolder()
{
    // A running holder is kept; a failed fork leaves m_holder negative, so a later call tries
    // again.
    if (m_holder > 0)
        return;
    // Opened here, where umockdev's preload library leads the path into the testbed.
    const int fd = ::open(nodePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("mtpsim: cannot open the phone for its holder");
        return;
    }
    // The child says when it has taken the holder's name, so nobody finds it nameless.
    int named[2] = {-1, -1};
    // The pipe only carries a close: the parent waits until the child has renamed itself.
    if (::pipe2(named, O_CLOEXEC) != 0) {
        std::perror("mtpsim: cannot start the phone's holder");
        ::close(fd);
        return;
    }
    // The child inherits fd, and O_CLOEXEC does not close it because the child never execs, so the
    // child keeps the node open after the parent closes its copy.
    const pid_t pid = fork();
    if (pid == 0) {
        // The child only waits, holding the node, and goes when its parent goes.
        prctl(PR_SET_NAME, kHolderName);
        // PR_SET_PDEATHSIG makes the kernel kill the child if the test process dies first.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(named[1]);
        for (;;)
            pause();
    }
    ::close(named[1]);
    // read returns 0 at end of file once the child closes its write end, or when it dies; the loop
    // only retries on EINTR, and skips entirely when fork failed.
    char none = 0;
    // Ends when the child closes its end (or dies): no byte ever comes.
    while (pid > 0 && ::read(named[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(named[0]);
    ::close(fd);
    // A negative pid from a failed fork is stored too; stopHolder takes any value up to 0 as no
    // holder.
    m_holder = pid;
}

void SimulatedPhone::stopHolder()
{
    if (m_holder <= 0)
        return;
    // waitpid after SIGKILL reaps the child so it does not linger as a zombie; -1 then marks no
    // holder.
    kill(m_holder, SIGKILL);
    waitpid(m_holder, nullptr, 0);
    m_holder = -1;
}

void SimulatedPhone::unplugDuringSend(std::optional<std::size_t> afterBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts payload bytes of a SendObject data container after its 12-byte header; nullopt
    // disarms it.
    m_unplugAfter = afterBytes;
}

void SimulatedPhone::setRenumberOnClose(bool renumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_renumberOnClose = renumber;
}

void SimulatedPhone::setRequestDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Applies to replies: handleCommand sets m_readyAt from it and fillIn holds queued packets
    // until then.
    m_delay = delay;
}

void SimulatedPhone::stallAt(std::uint16_t operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The next command with this code is taken and never answered, and nothing else moves until
    // answerAgain or an unplug.
    m_stallAt = operation;
}

void SimulatedPhone::stallDuringSend(std::size_t afterBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Like unplugDuringSend, counted in payload bytes after the header, but the phone hangs
    // instead of going away.
    m_stallAfter = afterBytes;
}

void SimulatedPhone::answerAgain()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Armed stalls are cleared even when the phone is not stalled yet.
    m_stallAt.reset();
    m_stallAfter.reset();
    if (!m_stalled)
        return;
    m_stalled = false;
    // Only a stall inside a SendObject data phase with at least one payload byte in m_out leaves a
    // partial object behind.
    if (m_awaitingData && m_awaitingData->code == ptp::op::SendObject &&
        m_out.size() > ptp::kHeaderBytes) {
        const auto from = m_out.begin() + static_cast<std::ptrdiff_t>(ptp::kHeaderBytes);
        m_device.keepPartialSend(Bytes(from, m_out.end()));
    }
    // The transfers the host still waits on fail, as when a phone's USB function restarts.
    resetProtocol(-EPROTO);
}

bool SimulatedPhone::stalled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stalled;
}

void SimulatedPhone::countUrbs(std::uint64_t n)
{
    // Callers hold m_mutex; the sysfs attribute is an int, so the count is masked to 31 bits to
    // stay non-negative.
    m_urbs += n;
    umockdev_testbed_set_attribute_int(m_testbed, m_syspath.c_str(), "urbnum",
                                       static_cast<int>(m_urbs & 0x7FFFFFFF));
}

std::size_t SimulatedPhone::requestCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device.requestLog().size();
}

int SimulatedPhone::claimCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_claims;
}

void SimulatedPhone::onClientConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    auto *phone = static_cast<SimulatedPhone *>(self);
    // Each connection to the node is recorded with the current generation, after closed
    // connections are dropped with their URBs.
    std::lock_guard<std::mutex> lock(phone->m_mutex);
    // Forget the file descriptors that were closed since.
    for (auto it = phone->m_clients.begin(); it != phone->m_clients.end();) {
        if (!umockdev_ioctl_client_get_connected(it->first)) {
            // Its URBs go with it: a new client may come to live at the same address.
            phone->forgetUrbs(it->first);
            g_object_unref(it->first);
            it = phone->m_clients.erase(it);
        } else {
            ++it;
        }
    }
    // The map takes its own reference on the client; pruning here or the destructor releases it.
    phone->m_clients[static_cast<UMockdevIoctlClient *>(g_object_ref(client))] =
        phone->m_generation;
}

bool SimulatedPhone::live(UMockdevIoctlClient *client) const
{
    const auto it = m_clients.find(client);
    // Callers hold m_mutex; a client is live only while the phone is plugged and only if it
    // connected during the current plug, so one left over from before an unplug stays dead after a
    // replug.
    return m_plugged && it != m_clients.end() && it->second == m_generation;
}

int SimulatedPhone::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    return static_cast<SimulatedPhone *>(self)->handleIoctl(client) ? TRUE : FALSE;
}

bool SimulatedPhone::handleIoctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Reaping is routed before the lock because reapUrb takes m_mutex itself and sleeps outside
    // it; the blocking REAPURB is answered like REAPURBNDELAY and never waits.
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        reapUrb(client, true);
        return true;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // Any other ioctl from a client that is not live fails with ENODEV, as on a node whose device
    // has gone.
    if (!live(client)) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
    case USBDEVFS_SUBMITURB:
        submitUrb(client);
        return true;
    case USBDEVFS_DISCARDURB:
        discardUrb(client);
        return true;
    case USBDEVFS_CONTROL:
        controlIoctl(client);
        return true;
    case USBDEVFS_GET_CAPABILITIES: {
        DataPtr caps = resolve(arg, 0, sizeof(std::uint32_t));
        if (!caps) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        // Advertised so libusb submits large bulk transfers in one URB and reaps after a
        // disconnect, both of which this code handles.
        const std::uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_GET_SPEED:
        umockdev_ioctl_client_complete(client, 3 /* high speed */, 0);
        return true;
    case USBDEVFS_CONNECTINFO: {
        DataPtr info = resolve(arg, 0, sizeof(usbdevfs_connectinfo));
        if (!info) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        usbdevfs_connectinfo ci{};
        // Only devnum is filled; the slow flag stays 0.
        ci.devnum = static_cast<unsigned>(m_devnum);
        std::memcpy(info->data, &ci, sizeof ci);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        // No kernel driver is bound to the interface.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
        // Claims are refused while the phone is held busy; successful ones are counted for
        // claimCount.
        if (m_busy) {
            umockdev_ioctl_client_complete(client, -1, EBUSY);
        } else {
            ++m_claims;
            umockdev_ioctl_client_complete(client, 0, 0);
        }
        return true;
    case USBDEVFS_RESET:
        // A reset ends the session and drops whatever was in flight, as on a phone; the
        // kernel reads the device's descriptors again on the way.
        countUrbs(3);
        // In-flight URBs finish with ENOENT.
        resetProtocol(-ENOENT);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        // Accepted with no effect on the simulation.
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    default:
        // Any ioctl not handled above fails with ENOTTY.
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
}

void SimulatedPhone::submitUrb(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    DataPtr data = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb k{};
    std::memcpy(&k, data->data, sizeof k);
    // A negative length is refused before it is cast to size_t below.
    if (k.buffer_length < 0) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }

    // Each accepted URB counts toward urbnum, even one that then fails.
    countUrbs(1);
    auto urb = std::make_unique<Urb>();
    urb->client = client;
    urb->address = data->client_addr;
    urb->type = k.type;
    urb->endpoint = k.endpoint;
    urb->length = k.buffer_length;
    const auto length = static_cast<std::size_t>(k.buffer_length);

    // A control buffer starts with the 8-byte setup packet and its data stage follows; a control
    // URB shorter than 8 bytes falls to the last branch and gets ENOENT.
    if (k.type == USBDEVFS_URB_TYPE_CONTROL && k.endpoint == 0 && length >= 8) {
        DataPtr buffer = resolve(data.get(), offsetof(usbdevfs_urb, buffer), length);
        if (!buffer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        control(buffer->data, urb->in, urb->status);
        // For a device-to-host request the reply is cut to the room after the setup and written at
        // offset 8: a 26-byte buffer asking for the device descriptor gets its 18 bytes. Otherwise
        // nothing comes back and a success counts the data stage as taken.
        if ((buffer->data[0] & 0x80) != 0 && urb->status == 0) {
            urb->in.resize(std::min(urb->in.size(), length - 8));
            urb->actual = static_cast<int>(urb->in.size());
            urb->inAt = 8;
        } else {
            urb->in.clear();
            urb->actual = urb->status == 0 ? static_cast<int>(length - 8) : 0;
        }
        m_done.push_back(urb.release());
    } else if (k.type == USBDEVFS_URB_TYPE_BULK && k.endpoint == kBulkOut && m_stalled) {
        m_pendingOut.push_back(urb.release());
    } else if (k.type == USBDEVFS_URB_TYPE_BULK && k.endpoint == kBulkOut) {
        DataPtr buffer = resolve(data.get(), offsetof(usbdevfs_urb, buffer), length);
        if (length > 0 && !buffer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        // The full length is taken by default; the URB is queued before bulkOut runs, so if
        // bulkOut unplugs mid-send this URB is already finished and is reaped with EPROTO and 0
        // bytes instead of ESHUTDOWN.
        urb->actual = urb->length;
        Urb *done = urb.release();
        m_done.push_back(done);
        bulkOut(buffer ? buffer->data : nullptr, length, done->status);
        if (done->status != 0)
            done->actual = 0;
    } else if (k.type == USBDEVFS_URB_TYPE_BULK && k.endpoint == kBulkIn) {
        m_pendingIn.push_back(urb.release());
    } else if ((k.type == USBDEVFS_URB_TYPE_INTERRUPT || k.type == USBDEVFS_URB_TYPE_BULK) &&
               k.endpoint == kInterruptIn) {
        // usbfs takes a bulk URB on an interrupt endpoint as a single interrupt transfer.
        m_pendingEvents.push_back(urb.release());
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOENT);
        return;
    }
    // Each submit pumps: a new bulk-in URB may take packets already waiting, and a bulk-out
    // command may have just produced a reply.
    pump();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void SimulatedPhone::reapUrb(UMockdevIoctlClient *client, bool)
{
    std::unique_ptr<Urb> urb;
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Pumping here lets delayed replies reach waiting URBs once their time has come, even when
        // the host only reaps.
        pump();
        // A client gets its finished URBs back in the order they finished.
        const auto it = std::find_if(m_done.begin(), m_done.end(),
                                     [client](const Urb *u) { return u->client == client; });
        if (it != m_done.end()) {
            urb.reset(*it);
            m_done.erase(it);
        } else {
            gone = !live(client);
        }
    }
    if (!urb) {
        if (!gone) {
            // Nothing finished: libusb polls a file that is always ready, so slow its loop.
            g_usleep(1000);
        }
        // ENODEV once the client is no longer live, EAGAIN while it is; the short sleep happens
        // outside the lock.
        umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
        return;
    }

    // Hand the finished URB back: its address into the caller's pointer, then its status,
    // length and data into the caller's struct and buffer.
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    DataPtr slot = resolve(arg, 0, sizeof(void *));
    if (!slot) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // The address goes into the slot first because the struct is then resolved through that slot.
    std::memcpy(slot->data, &urb->address, sizeof urb->address);
    DataPtr data = resolve(slot.get(), 0, sizeof(usbdevfs_urb));
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto *k = reinterpret_cast<usbdevfs_urb *>(data->data);
    k->status = urb->status;
    k->actual_length = urb->actual;
    DataPtr buffer;
    if (!urb->in.empty()) {
        // inAt is 8 for control URBs, so the setup packet stays in place, and 0 for bulk and
        // interrupt ones.
        buffer = resolve(data.get(), offsetof(usbdevfs_urb, buffer), urb->inAt + urb->in.size());
        if (buffer)
            std::memcpy(buffer->data + urb->inAt, urb->in.data(), urb->in.size());
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void SimulatedPhone::discardUrb(UMockdevIoctlClient *client)
{
    unsigned long address = 0;
    // The argument is the URB's address itself, not a pointer to it.
    std::memcpy(&address, umockdev_ioctl_client_get_arg(client)->data, sizeof address);
    // Only pending URBs can be discarded; one that finished already, or is unknown, gets EINVAL. A
    // discarded URB finishes with ENOENT and is reaped like any other.
    for (std::deque<Urb *> *queue : {&m_pendingIn, &m_pendingEvents, &m_pendingOut}) {
        const auto it = std::find_if(queue->begin(), queue->end(), [&](const Urb *u) {
            return u->client == client && u->address == address;
        });
        if (it != queue->end()) {
            (*it)->status = -ENOENT;
            m_done.push_back(*it);
            queue->erase(it);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

void SimulatedPhone::control(const std::uint8_t *setup, Bytes &in, int &status)
{
    // Only bmRequestType, bRequest and wValue are read; callers trim the reply to the host's
    // buffer or wLength.
    const std::uint8_t type = setup[0];
    const std::uint8_t request = setup[1];
    const std::uint32_t value = get16(setup + 2);
    status = 0;
    if (type == 0x80 && request == 6) { // GET_DESCRIPTOR
        // The high byte of wValue is the descriptor type and the low byte its index, so 0x0302
        // asks for string 2, the model.
        const std::uint32_t kind = value >> 8;
        const std::uint32_t index = value & 0xFF;
        const Identity &id = m_device.identity();
        if (kind == 1) {
            in.assign(kDescriptors.begin(), kDescriptors.begin() + kDeviceBytes);
        } else if (kind == 2 && index == 0) {
            in.assign(kDescriptors.begin() + kDeviceBytes,
                      kDescriptors.begin() + kDeviceBytes + kConfigBytes);
        } else if (kind == 3 && index == 0) {
            in = {4, 3, 0x09, 0x04}; // US English
        } else if (kind == 3 && index >= 1 && index <= 4) {
            const std::array<std::string, 4> strings{id.manufacturer, id.model, id.serial, "MTP"};
            in = usbString(strings[index - 1]);
        } else {
            status = -EPIPE; // a stall, as for the OS descriptor an MTP phone may not have
        }
    } else if ((type == 0x80 || type == 0x81 || type == 0x82) && request == 0) { // GET_STATUS
        in = {0, 0};
    } else if (type == 0xA1 && request == 0x67) { // PTP: get device status
        in.clear();
        // A length of 4 bytes followed by the OK code.
        put16(in, 4);
        put16(in, ptp::rc::OK);
    } else if (type == 0x21 && request == 0x64 && !m_awaitingData) { // PTP: cancel what it sends
        cancelTransaction();
    } else if (type == 0x21 && (request == 0x64 || request == 0x66)) { // PTP: cancel, reset
        resetProtocol(-ENOENT);
    } else if (type == 0x02 && request == 1) { // CLEAR_FEATURE(ENDPOINT_HALT)
    } else {
        // Any other request stalls.
        status = -EPIPE;
    }
}

void SimulatedPhone::controlIoctl(UMockdevIoctlClient *client)
{
    // A synchronous control transfer: answered at once, a stall comes back as -1 with errno EPIPE,
    // and the return value is the reply size cut to wLength.
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    DataPtr data = resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_ctrltransfer c{};
    std::memcpy(&c, data->data, sizeof c);
    countUrbs(1);
    // setup[6] and setup[7] stay zero; control() does not read wLength.
    std::array<std::uint8_t, 8> setup{c.bRequestType, c.bRequest};
    setup[2] = static_cast<std::uint8_t>(c.wValue);
    setup[3] = static_cast<std::uint8_t>(c.wValue >> 8);
    setup[4] = static_cast<std::uint8_t>(c.wIndex);
    setup[5] = static_cast<std::uint8_t>(c.wIndex >> 8);
    Bytes in;
    int status = 0;
    control(setup.data(), in, status);
    if (status != 0) {
        umockdev_ioctl_client_complete(client, -1, -status);
        return;
    }
    in.resize(std::min<std::size_t>(in.size(), c.wLength));
    if ((c.bRequestType & 0x80) != 0 && !in.empty()) {
        DataPtr buffer = resolve(data.get(), offsetof(usbdevfs_ctrltransfer, data), in.size());
        if (buffer)
            std::memcpy(buffer->data, in.data(), in.size());
    }
    umockdev_ioctl_client_complete(client, static_cast<long>(in.size()), 0);
}

// Appends the URB's bytes to m_out and takes out each whole container; one container may span many
// URBs, and one URB may hold several containers.
void SimulatedPhone::bulkOut(const std::uint8_t *data, std::size_t size, int &status)
{
    status = 0;
    if (size > 0)
        m_out.insert(m_out.end(), data, data + size);

    while (m_out.size() >= ptp::kHeaderBytes) {
        const std::uint32_t length = get32(m_out.data());
        const auto type = static_cast<ptp::ContainerType>(get16(m_out.data() + 4));
        // The unplug and stall triggers apply only inside a SendObject data phase and fire on
        // payload bytes while the container is still arriving.
        const bool sending = m_awaitingData && m_awaitingData->code == ptp::op::SendObject &&
                             type == ptp::ContainerType::Data;
        // With afterBytes 1000, once m_out holds 1012 bytes exactly 1000 payload bytes are kept,
        // even if this URB brought more; this URB then fails with EPROTO.
        if (sending && m_unplugAfter && m_out.size() - ptp::kHeaderBytes >= *m_unplugAfter) {
            // The cable comes out mid-object: the phone keeps what arrived.
            const auto from = m_out.begin() + static_cast<std::ptrdiff_t>(ptp::kHeaderBytes);
            m_device.keepPartialSend(
                Bytes(from, from + static_cast<std::ptrdiff_t>(*m_unplugAfter)));
            m_unplugAfter.reset();
            status = -EPROTO;
            unplugLocked();
            return;
        }
        // m_out is left as it is, so answerAgain can keep everything that arrived.
        if (sending && m_stallAfter && m_out.size() - ptp::kHeaderBytes >= *m_stallAfter) {
            // The phone hangs mid-object: what arrived so far is all it takes.
            m_stallAfter.reset();
            m_stalled = true;
            return;
        }
        // Parsing waits until the whole container is in m_out.
        if (length < ptp::kHeaderBytes || m_out.size() < length)
            return;

        const Bytes container(m_out.begin(), m_out.begin() + length);
        m_out.erase(m_out.begin(), m_out.begin() + length);
        const std::uint16_t code = static_cast<std::uint16_t>(get16(container.data() + 6));
        const std::uint32_t transaction = get32(container.data() + 8);

        if (type == ptp::ContainerType::Command && m_stallAt == code) {
            // The phone takes the command and hangs over it.
            m_stallAt.reset();
            m_stalled = true;
            return;
        }
        if (type == ptp::ContainerType::Command) {
            Request request;
            request.code = code;
            request.transaction = transaction;
            // At most five parameters, at offsets 12 to 28, and only those lying whole within the
            // container's length.
            for (std::size_t at = ptp::kHeaderBytes; at + 4 <= length && at < 32; at += 4)
                request.params.push_back(get32(container.data() + at));
            // A command that takes data is held; it is answered when its data container arrives.
            if (MtpDevice::takesData(code)) {
                m_awaitingData = request;
                continue;
            }
            // A command without data drops any command still waiting for data.
            m_awaitingData.reset();
            handleCommand(request, nullptr);
        } else if (type == ptp::ContainerType::Data && m_awaitingData) {
            // The held command is answered with the payload after the 12-byte header.
            const Request request = *m_awaitingData;
            m_awaitingData.reset();
            const Bytes payload(container.begin() + ptp::kHeaderBytes, container.end());
            handleCommand(request, &payload);
        } else {
            // Any other container is logged and dropped.
            std::fprintf(stderr, "mtpsim: unexpected container type %u, code %04x\n",
                         static_cast<unsigned>(type), code);
        }
    }
}

void SimulatedPhone::handleCommand(const Request &request, const Bytes *data)
{
    // A reply with data queues a Data container before the Response, both under the command's
    // transaction id.
    const Reply reply = m_device.handle(request, data);
    if (reply.data)
        queueContainer(ptp::ContainerType::Data, request.code, request.transaction, {},
                       &*reply.data);
    queueContainer(ptp::ContainerType::Response, reply.code, request.transaction, reply.params,
                   nullptr);
    // The delay counts from the reply being queued, for data and response alike.
    m_readyAt = std::chrono::steady_clock::now() + m_delay;
    if (request.code == ptp::op::CloseSession && m_renumberOnClose && !m_replugPending) {
        // The phone is already on its way out; it answers nothing more at this address.
        m_replugPending = true;
        if (m_replug.joinable())
            m_replug.join(); // finished: it cleared the flag under the lock we now hold
        // The thread blocks on m_mutex until this ioctl lets go of it, then unplugs, waits
        // kRenumberGap unless shutdown wakes it, and plugs in again under a new device number.
        m_replug = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            unplugLocked();
            m_wake.wait_for(lock, kRenumberGap, [this] { return m_shuttingDown; });
            if (!m_shuttingDown)
                plugLocked();
            m_replugPending = false;
        });
    }
}

void SimulatedPhone::queueContainer(ptp::ContainerType type, std::uint16_t code,
                                    std::uint32_t transaction,
                                    const std::vector<std::uint32_t> &params, const Bytes *payload)
{
    Bytes c;
    // Callers pass either a payload or params; the length counts the payload when there is one.
    const std::size_t length =
        ptp::kHeaderBytes + (payload != nullptr ? payload->size() : 4 * params.size());
    // Lengths of 4 GiB or more are clamped to 0xFFFFFFFF, as PTP does for large objects.
    put32(c, static_cast<std::uint32_t>(std::min<std::size_t>(length, 0xFFFFFFFF)));
    put16(c, static_cast<std::uint16_t>(type));
    put16(c, code);
    put32(c, transaction);
    if (payload != nullptr)
        c.insert(c.end(), payload->begin(), payload->end());
    for (std::uint32_t p : params)
        put32(c, p);
    // A 1036-byte container becomes packets of 512, 512 and 12; one of exactly 1024 becomes 512,
    // 512 and an empty packet.
    for (std::size_t at = 0; at < c.size(); at += kMaxPacket)
        m_inPackets.emplace_back(
            c.begin() + static_cast<std::ptrdiff_t>(at),
            c.begin() + static_cast<std::ptrdiff_t>(std::min(c.size(), at + kMaxPacket)));
    // A transfer that fills its last packet is ended by an empty one.
    if (c.size() % kMaxPacket == 0)
        m_inPackets.emplace_back();
}

bool SimulatedPhone::fillIn(Urb &urb)
{
    // Returns false without touching the URB when nothing is queued or the delay has not passed;
    // otherwise the URB completes.
    if (m_inPackets.empty() || std::chrono::steady_clock::now() < m_readyAt)
        return false;
    const auto room = static_cast<std::size_t>(urb.length);
    while (!m_inPackets.empty()) {
        Bytes &packet = m_inPackets.front();
        const std::size_t space = room - urb.in.size();
        // A packet that does not fit ends the URB there; if nothing was copied yet, an 8-byte URB
        // facing a 12-byte response, the URB overflows and that packet is lost.
        if (packet.size() > space) {
            if (urb.in.empty()) {
                // The host asked for less than a packet: it overflows, as on a real bus.
                urb.status = -EOVERFLOW;
                m_inPackets.pop_front();
            }
            break;
        }
        // A short packet ends the transfer; the empty packet after a full one is short too, so an
        // URB that gets only it finishes with 0 bytes.
        const bool shortPacket = packet.size() < kMaxPacket;
        urb.in.insert(urb.in.end(), packet.begin(), packet.end());
        m_inPackets.pop_front();
        if (shortPacket || urb.in.size() == room)
            break;
    }
    urb.actual = static_cast<int>(urb.in.size());
    return true;
}

void SimulatedPhone::pump()
{
    // Nothing moves while the phone is stalled.
    if (m_stalled)
        return;
    // Bulk-in URBs are served in submission order, stopping at the first that cannot be filled
    // yet.
    while (!m_pendingIn.empty() && fillIn(*m_pendingIn.front())) {
        m_done.push_back(m_pendingIn.front());
        m_pendingIn.pop_front();
    }
    std::deque<Event> &events = m_device.events();
    // Each interrupt URB carries exactly one event.
    while (!m_pendingEvents.empty() && !events.empty()) {
        Urb *urb = m_pendingEvents.front();
        m_pendingEvents.pop_front();
        const Event event = events.front();
        events.pop_front();
        Bytes c;
        put32(c, static_cast<std::uint32_t>(ptp::kHeaderBytes + 4 * event.params.size()));
        put16(c, static_cast<std::uint16_t>(ptp::ContainerType::Event));
        put16(c, event.code);
        // Events carry transaction id 0.
        put32(c, 0);
        for (std::uint32_t p : event.params)
            put32(c, p);
        // An event that does not fit the URB is cut to its length.
        c.resize(std::min<std::size_t>(c.size(), static_cast<std::size_t>(urb->length)));
        urb->in = c;
        urb->actual = static_cast<int>(c.size());
        m_done.push_back(urb);
    }
}

void SimulatedPhone::forgetUrbs(UMockdevIoctlClient *client)
{
    // Every URB of the client goes, finished ones included, and is freed.
    for (std::deque<Urb *> *queue : {&m_pendingIn, &m_pendingEvents, &m_pendingOut, &m_done}) {
        const auto end = std::remove_if(queue->begin(), queue->end(), [client](Urb *u) {
            if (u->client != client)
                return false;
            delete u;
            return true;
        });
        queue->erase(end, queue->end());
    }
}

void SimulatedPhone::cancelTransaction()
{
    // Only the reply in flight and the waiting bulk-in URBs go, the URBs with ENOENT; the session,
    // m_out and the interrupt URBs stay.
    m_inPackets.clear();
    for (Urb *urb : m_pendingIn) {
        urb->status = -ENOENT;
        m_done.push_back(urb);
    }
    m_pendingIn.clear();
}

void SimulatedPhone::resetProtocol(int pendingStatus)
{
    // Ends the device session and drops queued events, partial bulk-out bytes, the held command
    // and queued reply packets.
    m_device.resetSession();
    m_device.events().clear();
    m_out.clear();
    m_awaitingData.reset();
    m_inPackets.clear();
    // Each pending URB of every client finishes with pendingStatus: ESHUTDOWN on unplug, EPROTO
    // from answerAgain, ENOENT on reset or cancel.
    for (std::deque<Urb *> *queue : {&m_pendingIn, &m_pendingEvents, &m_pendingOut}) {
        for (Urb *urb : *queue) {
            urb->status = pendingStatus;
            m_done.push_back(urb);
        }
        queue->clear();
    }
}

} // namespace mtpsim
