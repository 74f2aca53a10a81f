// Start-up: from starting a process to its first painted frame, the real window against the
// simplest program that paints the same frame. The children print the moment their frame was
// done; a check first makes sure both frames are the same, pixel for pixel.
#include "bench/BenchCommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

constexpr double kGoal = 1.1;

// Nanoseconds from just before the spawn to the child's first frame; negative on failure.
double startOnce(const QByteArray &program)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    char *argv[] = {const_cast<char *>(program.constData()), nullptr};

    pid_t pid = 0;
    const qint64 start = Bench::wallNs();
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);

    std::string out;
    char buffer[64];
    for (ssize_t got; spawned == 0 && (got = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0)
            break;
        out.append(buffer, std::size_t(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || out.empty())
        return -1;
    return double(std::stoll(out) - start);
}

// The number of pixels in which the floor's frame differs from the window's; -1 on failure.
long differingPixels(const QByteArray &checker)
{
    QProcess check;
    check.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    check.start(QFile::decodeName(checker), {});
    if (!check.waitForFinished(60000) || check.exitStatus() != QProcess::NormalExit ||
        check.exitCode() != 0)
        return -1;
    bool ok = false;
    const long count = check.readAllStandardOutput().trimmed().toLong(&ok);
    return ok ? count : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QDir here(QCoreApplication::applicationDirPath());
    const QByteArray window =
        QFile::encodeName(here.filePath(QStringLiteral("bench_start_window")));
    const QByteArray bare = QFile::encodeName(here.filePath(QStringLiteral("bench_start_floor")));
    const QByteArray checker =
        QFile::encodeName(here.filePath(QStringLiteral("bench_start_frame_check")));

    // A floor that paints anything else would not be the floor of this frame.
    const long differing = differingPixels(checker);
    if (differing != 0) {
        std::fprintf(stderr, "the floor's first frame differs from the window's (%ld pixels)\n",
                     differing);
        return 1;
    }
    // One unmeasured start each fills the file and font caches.
    if (startOnce(window) < 0 || startOnce(bare) < 0) {
        std::fprintf(stderr, "a start-up child failed\n");
        return 1;
    }
    const int reps = Bench::repetitions(21);
    std::vector<double> oursNs, floorNs, ratios;
    for (int rep = 0; rep < reps; ++rep) {
        const bool oursFirst = rep % 2 == 0;
        const double first = startOnce(oursFirst ? window : bare);
        const double second = startOnce(oursFirst ? bare : window);
        const double o = oursFirst ? first : second;
        const double f = oursFirst ? second : first;
        if (o < 0 || f < 0) {
            std::fprintf(stderr, "a start-up child failed\n");
            return 1;
        }
        if (Bench::verbose())
            std::fprintf(stderr, "start-up: ours %.2f ms, floor %.2f ms\n", o / 1e6, f / 1e6);
        oursNs.push_back(o);
        floorNs.push_back(f);
        ratios.push_back(o / f);
    }
    const double ratio = Bench::median(ratios);
    Bench::print({QStringLiteral("Start-up to first painted frame"),
                  Bench::milliseconds(Bench::median(oursNs)),
                  Bench::milliseconds(Bench::median(floorNs)), Bench::ratio(ratio),
                  QStringLiteral("≤ %1").arg(kGoal), ratio <= kGoal});
    return 0;
}
