// The library's memory during a 200 MiB upload onto the simulated MTP phone: how far the
// process's anonymous memory (RssAnon) grows above what it held once connected, with the size
// announced (the file streams into one send) and without (the library gathers it first). The
// phone runs in mtpsim's own process; this program runs again under it as the library's user,
// so the phone's copy of the file is not counted.
#include "bench/BenchCommon.h"
#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace
{

constexpr long long kFileBytes = 200ll << 20;
constexpr int kPieceBytes = 1 << 20;
constexpr double kGoalMiB = 32;
constexpr const char *kProbe = "--probe";

void onConnect()
{
}

// This process's RssAnon in KiB, 0 when the system does not say.
long rssAnonKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::strtol(line.c_str() + 8, nullptr, 10);
    return 0;
}

// The highest RssAnon seen while it runs, looked at every few milliseconds.
class PeakWatch
{
public:
    PeakWatch()
        : m_thread([this] {
              while (!m_stop) {
                  m_peak = std::max(m_peak.load(), rssAnonKiB());
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    long stop()
    {
        m_stop = true;
        m_thread.join();
        return std::max(m_peak.load(), rssAnonKiB());
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

// One upload in 1 MiB writes from one buffer, as the program reads a file; growth in KiB, or
// -1 when the phone did not take it.
long uploadGrowth(bool announce, const char *path)
{
    std::vector<char> piece(kPieceBytes);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = char(i * 7 + i / 251);
    const long before = rssAnonKiB();
    PeakWatch watch;
    bool ok = (!announce || File_SetSize(kFileBytes) == 0) && File_Create(path, 0) == 0;
    for (long long at = 0; ok && at < kFileBytes; at += kPieceBytes)
        ok = File_Write(piece.data(), kPieceBytes, int(at + kPieceBytes - 1)) == 0;
    ok = File_Close() == 0 && ok;
    const long peak = watch.stop();
    return ok ? peak - before : -1;
}

// Under mtpsim: connects, uploads both ways, prints both growths.
int probe()
{
    ::setenv("P2K_PHONE", "mtp", 1);
    if (P2K_Init(onConnect) != 0)
        return 1;
    for (int i = 0; i < 600 && P2K_GetStatus() != Wire::kStatusConnected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (P2K_GetStatus() != Wire::kStatusConnected)
        return 1;
    const long streamed = uploadGrowth(true, "/a/mobile/video/streamed.3gp");
    const long gathered = uploadGrowth(false, "/a/mobile/video/gathered.3gp");
    std::printf("%ld %ld\n", streamed, gathered);
    return streamed < 0 || gathered < 0 ? 1 : 0;
}

// Runs the probe under mtpsim; its output line, empty when it failed.
std::string runProbe(const char *self)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args{MTPSIM_PATH, "--", self, kProbe};
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    while (started && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (!started || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kProbe) == 0)
        return probe();
    // libmtp says a few things on standard output too: the figures are the last line.
    std::string out = runProbe(argv[0]);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    const std::string line =
        out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    long streamed = -1, gathered = -1;
    if (std::sscanf(line.c_str(), "%ld %ld", &streamed, &gathered) != 2) {
        std::fprintf(stderr, "the upload onto the simulated phone failed\n");
        return 1;
    }
    const double ours = double(streamed) / 1024;
    const double floor = double(gathered) / 1024;
    Bench::print({"RssAnon growth, 200 MiB upload onto the simulated MTP phone (MiB): size "
                  "announced, against gathered",
                  QString::number(ours, 'f', 1), QString::number(floor, 'f', 1),
                  Bench::ratio(floor > 0 ? ours / floor : 0),
                  "≤ " + QString::number(kGoalMiB) + " MiB", ours <= kGoalMiB});
    return 0;
}
