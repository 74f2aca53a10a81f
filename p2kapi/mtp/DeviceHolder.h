#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace p2k::mtp
{

// The process that has a device node open: for a busy phone, the program holding it
// (typically the desktop's own MTP service).
struct DeviceHolder {
    pid_t pid = 0;
    std::string name; // its command name, from /proc/<pid>/comm

    // The other processes with `node` open, among those whose descriptors we may read.
    static std::vector<DeviceHolder> find(const std::string &node);
    // The node of a USB device: /dev/bus/usb/BBB/DDD.
    static std::string usbNode(int bus, int address);
};

} // namespace p2k::mtp
