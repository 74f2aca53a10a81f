/*
 * Watches USB devices come and go through libusb hotplug. start makes a context, registers for
 * arrivals and departures of any device, and runs a thread that pumps events in 250 ms slices; the
 * callbacks run on that thread. stop deregisters, joins the thread and frees the context, in that
 * order. requestCount finds a device's sysfs folder by bus and address and hands back a reader of
 * its urbnum.
 */
#include "p2kapi/mtp/DeviceWatch.h"

#include <libusb.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace p2k::mtp
{

namespace
{

// Where the kernel describes its USB devices, one folder each.
constexpr const char *kUsbDevices = "/sys/bus/usb/devices";

// A number the kernel shows in one of a device's sysfs files.
std::optional<std::uint64_t> readNumber(const std::string &path)
{
    std::ifstream in(path);
    std::uint64_t value = 0;
    // A missing file or text that is not a number gives nothing, so a folder without busnum or
    // devnum never matches.
    if (!(in >> value))
        return std::nullopt;
    return value;
}

// The kernel counts every request (URB) a device is sent in its "urbnum"; a phone that stopped
// answering has one request outstanding and is sent no more.
DeviceWatch::RequestCount sysfsRequestCount(int bus, int address)
{
    DIR *devices = opendir(kUsbDevices);
    if (!devices)
        return {};
    std::string urbnum;
    while (const dirent *entry = readdir(devices)) {
        const std::string folder = std::string(kUsbDevices) + "/" + entry->d_name;
        if (entry->d_name[0] == '.' || readNumber(folder + "/busnum") != std::uint64_t(bus) ||
            readNumber(folder + "/devnum") != std::uint64_t(address))
            continue;
        urbnum = folder + "/urbnum";
        break;
    }
    closedir(devices);
    // A count is offered only for a device whose urbnum can be read now.
    if (urbnum.empty() || !readNumber(urbnum))
        return {};
    // The path is captured, not the number, so each call reads the current count; it gives nothing
    // once the file is gone.
    return [urbnum] { return readNumber(urbnum); };
}

class UsbHotplugWatch : public DeviceWatch
{
public:
    ~UsbHotplugWatch() override { stop(); }

    bool start(Arrived arrived, Left left) override
    {
        // A second start keeps the first callbacks, since it returns before they are replaced.
        if (m_context)
            return true;
        m_arrived = std::move(arrived);
        m_left = std::move(left);
        if (libusb_init(&m_context) != LIBUSB_SUCCESS) {
            m_context = nullptr;
            return false;
        }
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) ||
            libusb_hotplug_register_callback(
                m_context,
                libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                     LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                libusb_hotplug_flag(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &UsbHotplugWatch::notice, this,
                &m_handle) != LIBUSB_SUCCESS) {
            libusb_exit(m_context);
            m_context = nullptr;
            return false;
        }
        // Cleared here so a start after stop runs the loop again.
        m_stopping = false;
        try {
            m_thread = std::thread([this] {
                while (!m_stopping) {
                    // The slice bounds how long stop can wait for the loop to see m_stopping.
                    timeval slice{0, 250000};
                    libusb_handle_events_timeout_completed(m_context, &slice, nullptr);
                }
            });
        } catch (const std::system_error &) {
            // Undoes registration and context so a failed start leaves m_context null, as stop
            // expects.
            libusb_hotplug_deregister_callback(m_context, m_handle);
            libusb_exit(m_context);
            m_context = nullptr;
            return false;
        }
        return true;
    }

    RequestCount requestCount(int bus, int address) const override
    {
        return sysfsRequestCount(bus, address);
    }

    void stop() override
    {
        if (!m_context)
            return;
        // Set before deregistering, so the woken loop exits instead of waiting again.
        m_stopping = true;
        // Deregistering wakes the event thread out of its wait.
        libusb_hotplug_deregister_callback(m_context, m_handle);
        if (m_thread.joinable())
            m_thread.join();
        // Only after the join, as the thread still uses the context until then.
        libusb_exit(m_context);
        m_context = nullptr;
    }

private:
    static int LIBUSB_CALL notice(libusb_context *, libusb_device *device,
                                  libusb_hotplug_event event, void *self)
    {
        auto *watch = static_cast<UsbHotplugWatch *>(self);
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
            watch->m_arrived();
        } else {
            // Bus and address are what requestCount takes, so a departure can be matched to a
            // device.
            watch->m_left(libusb_get_bus_number(device), libusb_get_device_address(device));
        }
        return 0; // stay registered
    }

    libusb_context *m_context = nullptr;
    libusb_hotplug_callback_handle m_handle = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    Arrived m_arrived;
    Left m_left;
};

} // namespace

// Each watch gets its own libusb context, made only when start runs.
std::unique_ptr<DeviceWatch> makeUsbHotplugWatch()
{
    return std::make_unique<UsbHotplugWatch>();
}

} // namespace p2k::mtp
