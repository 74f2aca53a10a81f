#pragma once

#include <optional>
#include <string>

namespace p2k::card
{

// One mounted file system, as /proc/self/mountinfo describes it.
struct Mount {
    int id = -1;
    std::string point; // where it is mounted
    std::string type;  // its file system type, e.g. "vfat"
};

// What a mounted file system is to the card transport.
enum class MountKind {
    Card,         // a file system that holds a person's files
    SystemDisk,   // the one mounted at "/"
    Pseudo,       // made up by the kernel (proc, sysfs, cgroup, ...): it holds no files
    SystemMemory, // a memory file system the system keeps for itself (/dev/shm, /run, /tmp)
};

MountKind kindOf(const Mount &mount);

// The mount that holds a folder: among the mounts whose mount point contains the folder's
// real path, the deepest one that carries the folder's device (the deepest one at all when
// none does, as for file systems that show a device of their own per subvolume). Later lines
// win a tie, since a mount on top hides the one below.
std::optional<Mount> mountHolding(const std::string &mountInfo, const std::string &realPath,
                                  unsigned deviceMajor, unsigned deviceMinor);

// The text of /proc/self/mountinfo; empty when it cannot be read.
std::string readMountInfo();

} // namespace p2k::card
