#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace p2k::mtp
{

// Tells the transport when USB devices come and go, so that an open phone sees no requests
// from device detection, and how busy a device's USB traffic is, so that a phone that stopped
// answering is told from one that is slow. Both callbacks may come from any thread and must
// return at once.
class DeviceWatch
{
public:
    using Arrived = std::function<void()>;
    using Left = std::function<void(int bus, int address)>;
    // How many USB requests a device has been sent so far, read afresh at each call; nothing
    // where the system does not say.
    using RequestCount = std::function<std::optional<std::uint64_t>()>;

    virtual ~DeviceWatch() = default;
    // False when this system cannot say (no hot-plug support): the transport then learns of
    // a phone leaving only from its failing requests.
    virtual bool start(Arrived arrived, Left left) = 0;
    virtual void stop() = 0;
    // The request count of the device at `bus`/`address`; an empty function where it cannot be
    // read. The function owns what it reads: it may be called after the watch is gone.
    virtual RequestCount requestCount(int bus, int address) const = 0;
};

// libusb's hot-plug notices, in a libusb context of the library's own (libmtp keeps another).
std::unique_ptr<DeviceWatch> makeUsbHotplugWatch();

} // namespace p2k::mtp
