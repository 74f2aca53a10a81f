// The library's one MTP phone, watched through libusb's hot-plug notices. Apart from the rest
// of the transport so that tests can build it with a fake libmtp and fake USB notices.
#include "p2kapi/mtp/MtpPhone.h"

namespace p2k::mtp
{

MtpPhone &MtpPhone::instance()
{
    // Destroyed when the library unloads, which stops the device thread before its code goes.
    static MtpPhone phone(makeUsbHotplugWatch(), Timing{});
    return phone;
}

} // namespace p2k::mtp
