#include "p2kapi/folder/Mounts.h"

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace p2k::card
{

namespace
{

// A system with thousands of mounts still has a mount table far below this.
constexpr std::streamsize kMaxMountInfoBytes = 16 * 1024 * 1024;

// Mount points come with space, tab, newline and backslash written as "\ooo".
std::string unescaped(const std::string &field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Whether the mount point is the path itself or one of the folders above it.
bool contains(const std::string &point, const std::string &path)
{
    if (point == "/")
        return !path.empty() && path.front() == '/';
    return path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == '/');
}

// File systems whose entries the kernel makes up: whatever is written there is no file kept.
constexpr std::array<std::string_view, 22> kPseudoTypes{{
    "proc",       "sysfs",   "devtmpfs",  "devpts",      "cgroup",   "cgroup2",
    "securityfs", "debugfs", "tracefs",   "pstore",      "bpf",      "configfs",
    "fusectl",    "mqueue",  "hugetlbfs", "binfmt_misc", "efivarfs", "autofs",
    "rpc_pipefs", "nsfs",    "selinuxfs", "nfsd",
}};

// File systems in memory: they hold files, but only until the machine stops.
constexpr std::array<std::string_view, 2> kMemoryTypes{{"tmpfs", "ramfs"}};

// Where the system keeps memory file systems of its own: shared memory, runtime and lock files
// (at or under each of these).
constexpr std::array<std::string_view, 4> kSystemTrees{{"/dev", "/run", "/proc", "/sys"}};
// The system's scratch folders: a memory file system mounted on one of them is the system's,
// while one that a person mounts on a folder inside is theirs.
constexpr std::array<std::string_view, 2> kSystemScratch{{"/tmp", "/var/tmp"}};

template <std::size_t N>
bool listed(const std::array<std::string_view, N> &names, const std::string &name)
{
    for (std::string_view n : names) {
        if (n == name)
            return true;
    }
    return false;
}

} // namespace

// A card is a file system that keeps a person's files. Pseudo file systems are refused by type
// wherever they are mounted. A memory file system is refused only where the system mounts its
// own (/dev/shm, /run/user/..., a tmpfs /tmp), judged by the mount point: the type alone
// cannot tell those from a tmpfs a person mounts elsewhere to use as a card. Other types under
// /run stay cards, as removable media are mounted under /run/media on many desktops.
MountKind kindOf(const Mount &mount)
{
    if (mount.point == "/")
        return MountKind::SystemDisk;
    if (listed(kPseudoTypes, mount.type))
        return MountKind::Pseudo;
    if (listed(kMemoryTypes, mount.type)) {
        for (std::string_view tree : kSystemTrees) {
            if (contains(std::string(tree), mount.point))
                return MountKind::SystemMemory;
        }
        if (listed(kSystemScratch, mount.point))
            return MountKind::SystemMemory;
    }
    return MountKind::Card;
}

std::optional<Mount> mountHolding(const std::string &mountInfo, const std::string &realPath,
                                  unsigned deviceMajor, unsigned deviceMinor)
{
    std::optional<Mount> best;
    bool bestOnDevice = false;
    std::istringstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root point options [optional fields...] - type source super
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        if (f.size() < 7)
            continue;
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (dash + 1 >= f.size())
            continue;
        unsigned major = 0, minor = 0;
        char colon = 0;
        std::istringstream device(f[2]);
        if (!(device >> major >> colon >> minor) || colon != ':')
            continue;
        Mount mount;
        try {
            mount.id = std::stoi(f[0]);
        } catch (...) {
            continue;
        }
        mount.point = unescaped(f[4]);
        mount.type = unescaped(f[dash + 1]);
        if (!contains(mount.point, realPath))
            continue;
        const bool onDevice = major == deviceMajor && minor == deviceMinor;
        if (best && bestOnDevice && !onDevice)
            continue;
        if (best && onDevice == bestOnDevice && mount.point.size() < best->point.size())
            continue;
        best = std::move(mount);
        bestOnDevice = onDevice;
    }
    return best;
}

std::string readMountInfo()
{
    std::ifstream file("/proc/self/mountinfo");
    if (!file)
        return {};
    std::ostringstream text;
    std::string line;
    std::streamsize total = 0;
    while (std::getline(file, line) && total < kMaxMountInfoBytes) {
        total += std::streamsize(line.size()) + 1;
        text << line << '\n';
    }
    return text.str();
}

} // namespace p2k::card
