// Upload memory: the peak resident growth of uploading a large file through the real command,
// against reading the same file into one buffer. Each measurement runs in a fresh process.
#include "bench/BenchCommon.h"
#include "tests/support/FakePhone.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/Media.h"
#include "ui/XPLabel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// 256 << 20 is 268,435,456 bytes, or 256 MiB; both children use this file, and main divides each
// growth by this size.
constexpr qint64 kFileBytes = qint64(256) << 20;
// The upload passes when its median peak growth is at most 1.02 times the file size, which is
// 273,804,165 bytes for this file.
constexpr double kGoal = 1.02;
const QString kBigName = QStringLiteral("big.mp3");
const QString kWarmName = QStringLiteral("warm.mp3");

// A /proc/self/status figure in bytes.
qint64 statusBytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Starts a new high-water mark at the present resident size.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Prints the growth of the peak over the resident size before `job`, or -1.
int report(const std::function<bool()> &job)
{
    // The resident size is read before the peak is reset, so anything the job keeps counts as
    // growth over this baseline.
    const qint64 before = statusBytes("VmRSS:");
    // Nonzero results become the child's exit code, and measure treats any nonzero exit as a
    // failed run.
    if (!resetPeak())
        return 2;
    if (!job())
        return 3;
    const qint64 peak = statusBytes("VmHWM:");
    // The one line on stdout is the only result the parent reads.
    std::printf("%lld\n", peak - before);
    return 0;
}

// This is the "--ours" child: a fake phone and a shown window, then a real click-driven upload of
// the big file.
int childOurs(int argc, char *argv[], const QString &dir)
{
    TApplication app(argc, argv);
    FakePhone::reset();
    // The explicit length keeps the leading zero byte, which the one-argument constructor would
    // stop at.
    FakePhone::state().volume = QByteArray("\0/a", 3);
    FakePhone::state().freeBytes = INT_MAX;
    FakePhone::state().discardWrites = true;
    const auto shown = makeShownWindow();
    if (!shown)
        return 1;
    TOne &window = *shown;
    window.ReadPhLabClick();
    window.Timer1Timer();

    ModalDriver driver;
    const auto upload = [&](const QString &name) {
        const QString path = QDir(dir).filePath(name);
        driver.onDialog = [path](QFileDialog *dialog) { ModalDriver::typeName(dialog, path); };
        // Clearing first stops the warm-up's message box from ending this upload's wait at once.
        driver.boxes.clear();
        QTest::mouseClick(window.LoadLab, Qt::LeftButton);
        // The upload runs on its own thread; its box comes when it ends.
        if (!QTest::qWaitFor([&] { return !driver.boxes.isEmpty(); }, 300000))
            return false;
        // An upload counts only with exactly one Information box and the fake phone's written
        // count equal to the file's size on disk.
        return driver.boxes.size() == 1 && driver.boxes[0].icon == QMessageBox::Information &&
               FakePhone::state().writtenBytes == QFileInfo(path).size();
    };
    // The dialog, the message box and their fonts are made once, by a small upload first.
    if (!upload(kWarmName))
        return 4;
    // Only the big upload runs inside report, so the warm-up's one-time allocations are already in
    // the baseline.
    return report([&] { return upload(kBigName); });
}

int childFloor(int argc, char *argv[], const QString &dir)
{
    TApplication app(argc, argv);
    return report([&] {
        const QByteArray path = QFile::encodeName(QDir(dir).filePath(kBigName));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // If malloc fails, the loop never runs, done stays 0 and the job returns false.
        char *buffer = static_cast<char *>(std::malloc(std::size_t(kFileBytes) + 1));
        qint64 done = 0;
        while (buffer && done < kFileBytes) {
            const ssize_t got = ::read(fd, buffer + done, std::size_t(kFileBytes - done));
            // A read that gives 0 or an error ends the loop early, so done falls short and the run
            // fails.
            if (got <= 0)
                break;
            done += got;
        }
        ::close(fd);
        // Freeing after the read does not lower the figure, because the high-water mark has
        // already recorded the buffer.
        std::free(buffer);
        return done == kFileBytes;
    });
}

// Runs one measurement in a fresh process; the growth in bytes, or -1.
double measure(const QString &mode, const QString &dir)
{
    QProcess child;
    // With forwarded stderr the child's messages reach the terminal, while stdout is kept for the
    // number.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode, dir});
    if (!child.waitForFinished(300000) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s measurement failed (exit %d)\n", qPrintable(mode),
                     child.exitCode());
        return -1;
    }
    // The trimmed stdout parses as the byte growth, for example "270000000".
    return child.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    // With a mode and a folder, the binary acts as one of the two children; with anything else, it
    // acts as the parent.
    if (argc == 3 && qstrcmp(argv[1], "--ours") == 0)
        return childOurs(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--floor") == 0)
        return childFloor(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The 4096-byte file exists only for the warm-up upload in childOurs.
    if (!dir.isValid() || !Bench::writeFile(dir.filePath(kBigName), kFileBytes) ||
        !Bench::writeFile(dir.filePath(kWarmName), 4096))
        return 1;

    const int reps = Bench::repetitions(3);
    std::vector<double> ours, floor, ratios;
    for (int rep = 0; rep < reps; ++rep) {
        const double o = measure(QStringLiteral("--ours"), dir.path());
        const double f = measure(QStringLiteral("--floor"), dir.path());
        // Any failed child ends the whole benchmark with exit code 1.
        if (o < 0 || f < 0)
            return 1;
        if (Bench::verbose())
            std::fprintf(stderr, "upload growth: ours %.0f, floor %.0f bytes\n", o, f);
        // Growth is scaled by file size, so 270,000,000 bytes becomes about 1.006.
        ours.push_back(o / double(kFileBytes));
        floor.push_back(f / double(kFileBytes));
        // The per-rep ratio pairs each run with its own floor, and its median is reported beside
        // the medians of the two scaled growths.
        ratios.push_back(o / f);
    }
    const double growth = Bench::median(ours);
    Bench::print({QStringLiteral("Upload of 256 MiB, peak resident growth ÷ file size"),
                  Bench::ratio(growth, 3), Bench::ratio(Bench::median(floor), 3),
                  Bench::ratio(Bench::median(ratios), 3), QStringLiteral("≤ %1").arg(kGoal),
                  growth <= kGoal});
    return 0;
}
