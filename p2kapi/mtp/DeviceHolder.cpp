/*
 * Finds the other processes that have a device node open by scanning /proc. find stats the node
 * once, then walks each numeric /proc entry except its own pid and asks holds whether any of that
 * process's descriptor links resolve to the same file or the same character device. For each match
 * it reads the command name from comm. usbNode only builds the node path for a bus and address.
 */
#include "p2kapi/mtp/DeviceHolder.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace p2k::mtp
{

namespace
{

bool allDigits(const char *s)
{
    // Empty names fail, so "." and ".." and any other non-numeric entry of /proc or fd are
    // skipped.
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Whether one of the process's descriptors is the device node: the same file, or the same
// character device reached through another node; false where we may not look.
bool holds(const std::string &fdFolder, const struct stat &node)
{
    DIR *fds = opendir(fdFolder.c_str());
    if (!fds)
        return false;
    bool found = false;
    while (const dirent *fd = readdir(fds)) {
        if (!allDigits(fd->d_name))
            continue;
        struct stat st {
        };
        // stat follows the descriptor's link to what it has open.
        if (stat((fdFolder + "/" + fd->d_name).c_str(), &st) != 0)
            continue;
        const bool sameFile = st.st_dev == node.st_dev && st.st_ino == node.st_ino;
        // Two different nodes for one character device have different inodes but the same st_rdev,
        // so this catches the phone opened through another path.
        const bool sameDevice =
            S_ISCHR(st.st_mode) && S_ISCHR(node.st_mode) && st.st_rdev == node.st_rdev;
        if (sameFile || sameDevice) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

} // namespace

std::string DeviceHolder::usbNode(int bus, int address)
{
    char node[64];
    // Each number is zero-padded to three digits: bus 1, address 5 gives "/dev/bus/usb/001/005".
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    return node;
}

std::vector<DeviceHolder> DeviceHolder::find(const std::string &node)
{
    struct stat target {
    };
    // A node that cannot be stat'ed has no holders to compare against.
    if (stat(node.c_str(), &target) != 0)
        return {};
    DIR *proc = opendir("/proc");
    if (!proc)
        return {};
    std::vector<DeviceHolder> holders;
    const pid_t self = getpid();
    while (const dirent *entry = readdir(proc)) {
        if (!allDigits(entry->d_name))
            continue;
        const auto pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
        const std::string folder = std::string("/proc/") + entry->d_name;
        // A process whose fd folder cannot be opened, as for other users without permission,
        // counts as not holding the node.
        if (pid == self || !holds(folder + "/fd", target))
            continue;
        std::string name;
        std::ifstream comm(folder + "/comm");
        // When comm cannot be read the holder is still listed, with an empty name.
        std::getline(comm, name);
        holders.push_back(DeviceHolder{pid, name});
    }
    closedir(proc);
    return holders;
}

} // namespace p2k::mtp
