// Start-up: from starting a process to its first painted frame, the real window against a bare
// window with the same skin. The children print the moment their frame was done.
#include "bench/BenchCommon.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

constexpr double kGoal = 1.2;

// Nanoseconds from just before the spawn to the child's first frame; negative on failure.
double startOnce(const QByteArray &program, const char *option = nullptr)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(option), nullptr};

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QDir here(QCoreApplication::applicationDirPath());
    const QByteArray window =
        QFile::encodeName(here.filePath(QStringLiteral("bench_start_window")));
    const QByteArray bare = QFile::encodeName(here.filePath(QStringLiteral("bench_start_floor")));

    // One unmeasured start each fills the file and font caches.
    if (startOnce(window) < 0 || startOnce(bare) < 0) {
        std::fprintf(stderr, "a start-up child failed\n");
        return 1;
    }
    const int reps = Bench::repetitions(11);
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

    // Diagnosis: the same floor drawing one caption, so the font system is loaded too.
    std::vector<double> textNs, textRatios;
    for (int rep = 0; rep < reps; ++rep) {
        const double o = startOnce(window);
        const double t = startOnce(bare, "--text");
        if (o < 0 || t < 0) {
            std::fprintf(stderr, "a start-up child failed\n");
            return 1;
        }
        textNs.push_back(t);
        textRatios.push_back(o / t);
    }
    const double textRatio = Bench::median(textRatios);
    Bench::print({QStringLiteral("(diagnosis) Start-up against the skin with one caption drawn"),
                  Bench::milliseconds(Bench::median(oursNs)),
                  Bench::milliseconds(Bench::median(textNs)), Bench::ratio(textRatio),
                  QStringLiteral("≤ %1").arg(kGoal), textRatio <= kGoal});
    return 0;
}
