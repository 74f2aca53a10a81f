// Upload time: a 256 MiB file uploaded onto the virtual phone through the real command and the
// real library, against copying the same file into the phone image with dd and syncing it.
// Only the library's calls and the image's folder layout are relied on, not how the library
// stores a file on its way in.
#include "bench/BenchCommon.h"
#include "media/Categories.h"
#include "media/Commands.h"
#include "media/RunError.h"
#include "tests/support/TestImage.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

constexpr qint64 kFileBytes = qint64(256) << 20;
constexpr qint64 kCapacity = qint64(1) << 30; // room for the upload and the copy side by side
constexpr double kGoal = 1.3;
const QByteArray kUploaded = categoryFolder(MediaCategory::Audio) + "big.mp3";
const QByteArray kCopied = categoryFolder(MediaCategory::Audio) + "copy.mp3";

// Runs a program to its end; whether it exited with 0.
bool run(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both targets gone and every earlier write on disk, so no run pays for the one before.
void settle(const TestImage &image)
{
    std::error_code ec;
    std::filesystem::remove(image.local(kUploaded), ec);
    std::filesystem::remove(image.local(kCopied), ec);
    ::sync();
}

// Nanoseconds for one upload through the command; negative when the phone did not confirm it.
double uploadOnce(const QString &source)
{
    const qint64 start = Bench::wallNs();
    Commands::UploadResult result;
    try {
        result = Commands::upload(MediaCategory::Audio, source, double(kCapacity) / 1024);
    } catch (const RunError &error) {
        std::fprintf(stderr, "upload time: %s\n", qPrintable(error.message()));
        return -1;
    }
    const qint64 end = Bench::wallNs();
    if (result.outcome != Commands::Outcome::Done || result.listedSize != kFileBytes)
        return -1;
    return double(end - start);
}

// Nanoseconds for dd copying the file into the phone's folder, synced when asked.
double copyOnce(const QString &source, const TestImage &image, bool sync)
{
    std::vector<std::string> args{"dd", "if=" + QFile::encodeName(source).toStdString(),
                                  "of=" + image.local(kCopied).native(), "bs=1M", "status=none"};
    if (sync)
        args.push_back("conv=fsync");
    const qint64 start = Bench::wallNs();
    if (!run(args))
        return -1;
    return double(Bench::wallNs() - start);
}

struct Figures {
    std::vector<double> ours, floor, ratios;
};

// Pairs of runs, the order alternating; false when a run failed.
bool measure(const QString &source, const TestImage &image, bool sync, int reps, Figures &out)
{
    for (int rep = 0; rep < reps; ++rep) {
        double o = 0;
        double f = 0;
        for (int turn = 0; turn < 2; ++turn) {
            settle(image);
            if ((rep + turn) % 2 == 0)
                o = uploadOnce(source);
            else
                f = copyOnce(source, image, sync);
        }
        if (o < 0 || f < 0) {
            std::fprintf(stderr, "upload time: a run failed (ours %.0f, dd %.0f)\n", o, f);
            return false;
        }
        if (Bench::verbose())
            std::fprintf(stderr, "upload time%s: ours %.1f ms, dd %.1f ms\n",
                         sync ? "" : " (dd unsynced)", o / 1e6, f / 1e6);
        out.ours.push_back(o);
        out.floor.push_back(f);
        out.ratios.push_back(o / f);
    }
    return true;
}

// A row; a figure without a goal is only there to explain another.
void print(const QString &figure, const Figures &figures, bool hasGoal)
{
    const double ratio = Bench::median(figures.ratios);
    Bench::print({figure, Bench::milliseconds(Bench::median(figures.ours)),
                  Bench::milliseconds(Bench::median(figures.floor)), Bench::ratio(ratio),
                  hasGoal ? QStringLiteral("≤ %1").arg(kGoal) : QStringLiteral("(none)"),
                  !hasGoal || ratio <= kGoal});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    TestImage image;
    const QString source = dir.filePath(QStringLiteral("big.mp3"));
    if (!dir.isValid() || !image.isValid() || !Bench::writeFile(source, kFileBytes) ||
        !image.writeIni({{"model", "PM-1"},
                         {"firmware", "R1.00.00_DEMO"},
                         {"flex", "DEMO_FLEX_01"},
                         {"capacity", QByteArray::number(kCapacity)}}) ||
        !image.addFile(categoryFolder(MediaCategory::Audio) + "ring.mp3", "tone")) {
        std::fprintf(stderr, "upload time: cannot make the phone image\n");
        return 1;
    }
    image.use();

    // One unmeasured run of each reads the source into the page cache and loads dd.
    settle(image);
    if (uploadOnce(source) < 0 || copyOnce(source, image, true) < 0) {
        std::fprintf(stderr, "upload time: the first upload or copy failed\n");
        return 1;
    }
    const int reps = Bench::repetitions(5);
    Figures synced;
    if (!measure(source, image, true, reps, synced))
        return 1;
    print(QStringLiteral("Upload of 256 MiB onto the virtual phone, against dd with fsync"), synced,
          true);

    // Diagnosis: the same copy left in the page cache, to tell the write from the sync.
    Figures cached;
    if (!measure(source, image, false, reps, cached))
        return 1;
    print(QStringLiteral("(diagnosis) Upload of 256 MiB, against dd without fsync"), cached, false);
    settle(image);
    return 0;
}
