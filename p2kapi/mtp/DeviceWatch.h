#pragma once

#include <functional>
#include <memory>

namespace p2k::mtp
{

// Tells the transport when USB devices come and go, so that an open phone sees no requests
// from device detection. Both callbacks may come from any thread and must return at once.
class DeviceWatch
{
public:
    using Arrived = std::function<void()>;
    using Left = std::function<void(int bus, int address)>;

    virtual ~DeviceWatch() = default;
    // False when this system cannot say (no hot-plug support): the transport then learns of
    // a phone leaving only from its failing requests.
    virtual bool start(Arrived arrived, Left left) = 0;
    virtual void stop() = 0;
};

// libusb's hot-plug notices, in a libusb context of the library's own (libmtp keeps another).
std::unique_ptr<DeviceWatch> makeUsbHotplugWatch();

} // namespace p2k::mtp
