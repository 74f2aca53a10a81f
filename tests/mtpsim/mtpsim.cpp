// mtpsim: runs a command with a simulated MTP phone on its USB bus.
//
//   mtpsim [options] -- command [arguments...]
//     --file=PATH:LOCAL   put a local file on the phone at PATH ("/Ringtones/a.mp3")
//     --folder=PATH       create an empty folder on the phone
//     --busy              another program holds the phone: claiming its interface fails
//     --locked            the phone shows no storage (locked screen)
//     --free=BYTES        the phone reports and enforces this much free space
//     --unplug-after=N    the cable comes out after N bytes of the next object sent
//     --renumber-on-close the phone drops off when its session closes, back at a new address
//     --delay-ms=N        every answer is ready N ms after its command
//     --dump=DIR          when the command ends, copy the phone's files into DIR
//   SIGUSR1 pulls the cable, SIGUSR2 plugs it back in. Exits with the command's status.
#include "SimulatedPhone.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

volatile std::sig_atomic_t g_signal = 0;

void onSignal(int signal)
{
    g_signal = signal;
}

bool startsWith(const char *arg, const char *prefix, const char **rest)
{
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(arg, prefix, n) != 0)
        return false;
    *rest = arg + n;
    return true;
}

std::string pathOf(const std::vector<mtpsim::Object> &all, const mtpsim::Object &o)
{
    std::string path = o.name;
    std::uint32_t parent = o.parent;
    while (parent != 0) {
        bool found = false;
        for (const mtpsim::Object &p : all) {
            if (p.handle == parent) {
                path = p.name + "/" + path;
                parent = p.parent;
                found = true;
                break;
            }
        }
        if (!found)
            break;
    }
    return path;
}

void dump(mtpsim::SimulatedPhone &phone, const std::string &dir)
{
    const std::vector<mtpsim::Object> all =
        phone.withDevice([](mtpsim::MtpDevice &d) { return d.objects(); });
    for (const mtpsim::Object &o : all) {
        const std::string target = dir + "/" + pathOf(all, o);
        // Parents come before their children: handles only grow.
        if (o.folder) {
            mkdir(target.c_str(), 0755);
            continue;
        }
        std::ofstream out(target, std::ios::binary);
        out.write(reinterpret_cast<const char *>(o.data.data()),
                  static_cast<std::streamsize>(o.data.size()));
    }
}

int usage()
{
    std::fputs("usage: mtpsim [--file=PATH:LOCAL] [--folder=PATH] [--busy] [--locked] "
               "[--free=BYTES] [--unplug-after=N] [--renumber-on-close] [--delay-ms=N] "
               "[--dump=DIR] -- command [arguments...]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    std::string dumpDir;
    struct Setup {
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> folders;
        bool busy = false, locked = false, renumber = false;
        std::optional<std::uint64_t> free;
        std::optional<std::size_t> unplugAfter;
        long delayMs = 0;
    } setup;
    for (; first < argc; ++first) {
        const char *a = argv[first];
        const char *v = nullptr;
        if (std::strcmp(a, "--") == 0) {
            ++first;
            break;
        }
        if (startsWith(a, "--file=", &v)) {
            const char *colon = std::strchr(v, ':');
            if (colon == nullptr)
                return usage();
            setup.files.emplace_back(std::string(v, colon), std::string(colon + 1));
        } else if (startsWith(a, "--folder=", &v)) {
            setup.folders.emplace_back(v);
        } else if (std::strcmp(a, "--busy") == 0) {
            setup.busy = true;
        } else if (std::strcmp(a, "--locked") == 0) {
            setup.locked = true;
        } else if (std::strcmp(a, "--renumber-on-close") == 0) {
            setup.renumber = true;
        } else if (startsWith(a, "--free=", &v)) {
            setup.free = std::strtoull(v, nullptr, 10);
        } else if (startsWith(a, "--unplug-after=", &v)) {
            setup.unplugAfter = std::strtoull(v, nullptr, 10);
        } else if (startsWith(a, "--delay-ms=", &v)) {
            setup.delayMs = std::strtol(v, nullptr, 10);
        } else if (startsWith(a, "--dump=", &v)) {
            dumpDir = v;
        } else {
            return usage();
        }
    }
    if (first >= argc)
        return usage();

    // The command inherits umockdev's preload library; this process needs it too, for the
    // testbed to see its own /sys when it announces plugging and unplugging.
    mtpsim::SimulatedPhone::ensurePreloaded(argv);

    mtpsim::SimulatedPhone phone;
    phone.withDevice([&](mtpsim::MtpDevice &d) {
        for (const std::string &folder : setup.folders)
            d.addFolder(folder);
        for (const auto &file : setup.files) {
            std::ifstream in(file.second, std::ios::binary);
            d.addFile(file.first, mtpsim::Bytes(std::istreambuf_iterator<char>(in), {}));
        }
        d.setLocked(setup.locked);
        d.setFreeBytes(setup.free);
        return 0;
    });
    phone.setBusy(setup.busy);
    phone.setRenumberOnClose(setup.renumber);
    phone.unplugDuringSend(setup.unplugAfter);
    phone.setRequestDelay(std::chrono::milliseconds(setup.delayMs));
    phone.plug();

    // No SA_RESTART: a signal must wake the wait below.
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGUSR1, SIG_DFL);
        std::signal(SIGUSR2, SIG_DFL);
        execvp(argv[first], argv + first);
        std::perror(argv[first]);
        _exit(127);
    }
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(child, &status, 0);
        if (r == child)
            break;
        if (r < 0 && errno == EINTR) {
            if (g_signal == SIGUSR1)
                phone.unplug();
            else if (g_signal == SIGUSR2)
                phone.plug();
            g_signal = 0;
            continue;
        }
        std::perror("mtpsim: waitpid");
        return 1;
    }
    if (!dumpDir.empty())
        dump(phone, dumpDir);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
