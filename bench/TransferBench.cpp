// Transfers through the real library: the program's anonymous memory during a 1 GiB upload onto
// the virtual phone and a card, a 256 MiB upload in pieces against dd, the window's longest
// pause in painting during a 200 MiB upload, and a 256 MiB save off the virtual phone and a card
// against cp and sync -f. Each measurement runs in a fresh process.
#include "bench/BenchCommon.h"
#include "media/Categories.h"
#include "media/Commands.h"
#include "media/RunError.h"
#include "media/Save.h"
#include "p2kapi/include/P2kApi.h"
#include "phone/TransferCalls.h"
#include "tests/support/TestImage.h"
#include "ui/Application.h"
#include "ui/Media.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace
{

// One mebibyte in bytes (1 << 20 = 1048576); the source file sizes are built from it, and the
// memory children's byte counts are divided by it.
constexpr qint64 kMiB = qint64(1) << 20;
// The phone path whose local copy in the image the parent removes before each timed upload and
// each paint run, and which dd writes as its floor.
const QByteArray kTarget = categoryFolder(MediaCategory::Audio) + "big.mp4";

// Bytes of anonymous resident memory from the RssAnon line of /proc/self/status, which counts in
// kB: "RssAnon:     5120 kB" loses its label and then its unit, and 5120 × 1024 gives 5242880; -1
// when the file cannot be read or has no such line.
qint64 rssAnon()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The way the upload goes: as the bound library says, or in pieces as our library takes them.
TransferCalls::Way wayFor(const QString &mode)
{
    // Bound in both modes, and before the library mode asks the bound library for its way.
    TransferCalls::bind(RTLD_DEFAULT);
    if (mode == QLatin1String("library"))
        return TransferCalls::way();
    TransferCalls::Way pieces;
    // The pieces way sets these four flags and leaves the rest of Way as it was constructed.
    pieces.pieces = pieces.keepsOld = pieces.announcesSize = pieces.canCancel = true;
    return pieces;
}

// Starts the library and waits for it to see its phone (a card is seen by its watcher).
bool phoneSeen()
{
    P2K_Init(nullptr);
    // Polls up to 2000 times, 5 ms apart (about 10 s); the final status read decides, so a phone
    // seen on the last poll still counts.
    for (int i = 0; i < 2000 && P2K_GetStatus() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return P2K_GetStatus() == 1;
}

// Child: uploads source and prints the peak growth of RssAnon, sampled every millisecond.
int childMemory(const QString &source, const QString &mode)
{
    if (!phoneSeen())
        return 3;
    const TransferCalls::Way way = wayFor(mode);
    // Taken after the phone is seen and the calls are bound, so the growth that is printed covers
    // the upload and not the library's own start.
    const qint64 before = rssAnon();
    std::atomic<bool> done{false};
    std::atomic<qint64> peak{before};
    // The sampler is the only writer of peak, so its load-then-store maximum cannot lose a larger
    // value to another thread; it samples every millisecond until done is set.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), rssAnon());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // If the upload throws, the message goes to stderr and result keeps its constructed value,
    // which the outcome check below then judges like any other result.
    Commands::UploadResult result;
    Upload::Control control;
    try {
        result = Commands::upload(MediaCategory::Audio, source, 1e12, way, control);
    } catch (const RunError &e) {
        std::fprintf(stderr, "transfer: %s\n", qPrintable(e.message()));
    }
    // The sampler is stopped and joined before any return, because it holds references to done and
    // peak, which live in this stack frame.
    done = true;
    sampler.join();
    if (result.outcome != Commands::Outcome::Done)
        return 2;
    // Growth in bytes; the parent divides it by kMiB, so 33554432 reads as 32.0 against the 32 MiB
    // goal.
    std::printf("%lld\n", peak.load() - before);
    return 0;
}

// Child: the window uploads source; prints the longest gap between paints while it runs, with
// something asking for a paint every 5 ms.
int childPaint(int argc, char *argv[], const QString &source)
{
    TApplication app(argc, argv);
    TOne window;
    window.show();
    // These run before the drop, so the upload starts from a window already showing the audio
    // category.
    window.ReadPhLabClick();
    window.ShowCategory(MediaCategory::Audio);
    window.ReadMobile();
    // Times the file list's paints while the transfer runs: the first paint only sets last (hence
    // -1), and each later one measures its gap, so paints at 10, 15 and 70 ms leave longest at 55.
    struct Gaps : QObject {
        QElapsedTimer clock;
        qint64 last = -1, longest = 0;
        const TOne *window = nullptr;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // Only while the upload runs: its closing box is its end, not a pause.
            if (e->type() == QEvent::Paint && window->transferUnderWay()) {
                const qint64 now = clock.elapsed();
                if (last >= 0)
                    longest = std::max(longest, now - last);
                last = now;
            }
            // Returning false lets every paint through; the filter only watches.
            return false;
        }
    } gaps;
    gaps.window = &window;
    QTimer ask;
    // A repaint of the file list is asked for every 5 ms, so a gap well over 5 ms means the event
    // loop could not paint.
    QObject::connect(&ask, &QTimer::timeout, &window, [&] { window.ColFile->update(); });
    window.ColFile->installEventFilter(&gaps);
    gaps.clock.start();
    ask.start(5);
    // The box that says how it went is answered at once.
    QTimer answer;
    // Every 20 ms any modal box is closed, so the run never waits on a person.
    QObject::connect(&answer, &QTimer::timeout, &window, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    answer.start(20);
    // The drop starts the upload; if nothing is under way right after it, there is no pause to
    // measure, and the child fails with 2.
    window.FilesDropped(MediaCategory::Audio, {source});
    if (!window.transferUnderWay())
        return 2;
    QTimer ended;
    // Checked every 50 ms, so the loop may run up to 50 ms past the transfer's end; paints in that
    // time are not counted.
    QObject::connect(&ended, &QTimer::timeout, &window, [&] {
        if (!window.transferUnderWay())
            QCoreApplication::exit(0);
    });
    ended.start(50);
    app.exec();
    // QElapsedTimer::elapsed counts milliseconds, so this is the longest gap in ms, which the
    // parent compares against 50.
    std::printf("%lld\n", gaps.longest);
    return 0;
}

// Child: one upload of source in pieces; prints its nanoseconds.
int childTime(const QString &source)
{
    if (!phoneSeen())
        return 3;
    const TransferCalls::Way way = wayFor(QStringLiteral("pieces"));
    Upload::Control control;
    // Only the upload is timed: seeing the phone and binding the calls both happen before start.
    const qint64 start = Bench::wallNs();
    const Commands::UploadResult result =
        Commands::upload(MediaCategory::Audio, source, 1e12, way, control);
    const qint64 end = Bench::wallNs();
    if (result.outcome != Commands::Outcome::Done)
        return 2;
    std::printf("%lld\n", end - start);
    return 0;
}

// Child: one save of the phone file at phonePath to target, as the window's worker runs it;
// prints its nanoseconds.
int childSave(const QByteArray &phonePath, const QString &target)
{
    if (!phoneSeen())
        return 3;
    TransferCalls::bind(RTLD_DEFAULT);
    TransferControl control;
    // As in the time child, seeing the phone and binding stay outside the timed span.
    const qint64 start = Bench::wallNs();
    const Save::Result result = Save::saveFile({phonePath, target, false, -1}, control);
    const qint64 end = Bench::wallNs();
    if (result.outcome != Commands::Outcome::Done) {
        std::fprintf(stderr, "save: %s\n", qPrintable(result.why));
        return 2;
    }
    std::printf("%lld\n", end - start);
    return 0;
}

// Reruns this same executable, with args selecting a child mode and env choosing the phone; stderr
// passes through and stdout is read as one number. It waits up to 10 minutes and returns -1 on a
// timeout or a non-zero exit.
double runChild(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "transfer: %s failed (exit %d)\n", qPrintable(args.join(' ')),
                     child.exitCode());
        return -1;
    }
    return child.readAllStandardOutput().trimmed().toDouble();
}

double ddOnce(const QString &source, const std::filesystem::path &to)
{
    QProcess dd;
    const qint64 start = Bench::wallNs();
    // Timed from before dd starts to its exit, so dd's process start-up is part of the floor;
    // conv=fsync has the data written out before dd exits.
    dd.start(QStringLiteral("dd"), {"if=" + source, "of=" + QString::fromStdString(to.native()),
                                    "bs=4M", "conv=fsync", "status=none"});
    if (!dd.waitForFinished(600000) || dd.exitCode() != 0)
        return -1;
    return double(Bench::wallNs() - start);
}

// cp of the file, then sync -f of the copy: what a careful copy costs by hand.
double cpOnce(const std::filesystem::path &from, const QString &to)
{
    const qint64 start = Bench::wallNs();
    // Both steps run in order and each must exit 0; the time covers the cp and the sync -f that
    // flushes the copy's file system.
    for (const auto &[program, args] :
         {std::pair<QString, QStringList>{"cp", {QString::fromStdString(from.native()), to}},
          std::pair<QString, QStringList>{"sync", {"-f", to}}}) {
        QProcess step;
        step.start(program, args);
        if (!step.waitForFinished(600000) || step.exitCode() != 0)
            return -1;
    }
    return double(Bench::wallNs() - start);
}

} // namespace

// Child modes are told apart by argc and the first argument and handled before the parent's setup,
// since runChild starts this very program with them.
int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--memory") == 0) {
        QCoreApplication app(argc, argv);
        return childMemory(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]));
    }
    // No QCoreApplication here: childPaint makes its own TApplication, and a process has only one
    // application object.
    if (argc == 3 && qstrcmp(argv[1], "--paint") == 0)
        return childPaint(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && qstrcmp(argv[1], "--save") == 0) {
        QCoreApplication app(argc, argv);
        return childSave(QByteArray(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 3 && qstrcmp(argv[1], "--time") == 0) {
        QCoreApplication app(argc, argv);
        return childTime(QString::fromLocal8Bit(argv[2]));
    }

    QCoreApplication app(argc, argv);
    // dir holds the source files and the save target; config becomes the children's
    // XDG_CONFIG_HOME, so they read and write settings only there.
    QTemporaryDir dir, config;
    TestImage image;
    const QString gib = dir.filePath(QStringLiteral("gib.mp4"));
    const QString mib256 = dir.filePath(QStringLiteral("256.mp4"));
    const QString mib200 = dir.filePath(QStringLiteral("200.mp4"));
    // A failure to write any source file or the image's settings ends the run with 1; the capacity
    // is 4 GiB (4 << 30), above the 1 GiB upload.
    if (!image.isValid() || !Bench::writeFile(gib, 1024 * kMiB) ||
        !Bench::writeFile(mib256, 256 * kMiB) || !Bench::writeFile(mib200, 200 * kMiB) ||
        !image.writeIni({{"model", "PM-1"},
                         {"firmware", "R1.00.00_DEMO"},
                         {"capacity", QByteArray::number(qint64(4) << 30)}}))
        return 1;
    // A card: a file system of its own, as a mounted card is (a memory one, mounted here: the
    // system's own, such as /dev/shm, are no cards to the library). Mounting needs root.
    QTemporaryDir card;
    const QByteArray cardRoot = QFile::encodeName(card.path());
    // 3 GiB of tmpfs leaves room for the 1 GiB upload beside the 256 MiB save file.
    if (::mount("tmpfs", cardRoot.constData(), "tmpfs", 0, "size=3g") != 0) {
        std::fprintf(stderr, "bench_transfer: cannot mount a card at %s (run as root)\n",
                     cardRoot.constData());
        return 1;
    }
    // Works as a scope guard: on every return from here on, the mount is detached lazily, and
    // MNT_DETACH lets a busy mount go too. Declared after card, it is destroyed first, so the
    // directory is unmounted before QTemporaryDir removes it.
    const std::unique_ptr<const char, void (*)(const char *)> unmount(
        cardRoot.constData(), [](const char *root) { ::umount2(root, MNT_DETACH); });
    QDir(card.path()).mkpath(QStringLiteral("mobile/audio"));

    QProcessEnvironment virtualPhone = QProcessEnvironment::systemEnvironment();
    virtualPhone.insert(QStringLiteral("P2K_PHONE_DIR"), QString::fromStdString(image.root()));
    virtualPhone.insert(QStringLiteral("P2K_PHONE"), QStringLiteral("virtual"));
    virtualPhone.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcessEnvironment cardPhone = virtualPhone;
    // The card setup differs only in P2K_PHONE, which names the card's mount point instead of
    // virtual.
    cardPhone.insert(QStringLiteral("P2K_PHONE"), card.path());

    // Every result below is a median over these reps.
    const int reps = Bench::repetitions(3);
    // Saves first: PHONEMEDIA_BENCH_ONLY=save runs only these.
    const QByteArray savePath = categoryFolder(MediaCategory::Audio) + "save.mp4";
    std::filesystem::create_directories(image.local(savePath).parent_path());
    // A card keeps its audio in the folder the library's default map names.
    QDir(card.path()).mkpath(QStringLiteral("Ringtones"));
    // Each save source holds 256 MiB: one in the image at the save path, one in the card's
    // Ringtones folder.
    if (!Bench::writeFile(QString::fromStdString(image.local(savePath).native()), 256 * kMiB) ||
        !Bench::writeFile(card.filePath(QStringLiteral("Ringtones/save.mp4")), 256 * kMiB))
        return 1;
    struct SaveFrom {
        const char *phone;
        QProcessEnvironment env;
        std::filesystem::path file;
    };
    for (const SaveFrom &from :
         {SaveFrom{"virtual phone", virtualPhone, image.local(savePath)},
          SaveFrom{"card", cardPhone,
                   std::filesystem::path(
                       card.filePath(QStringLiteral("Ringtones/save.mp4")).toStdString())}}) {
        std::vector<double> ours, floor, ratios;
        const QString target = dir.filePath(QStringLiteral("saved.mp4"));
        for (int rep = 0; rep < reps; ++rep) {
            // The target is removed and the disks synced before each run, so neither the save nor
            // cp finds an old copy or inherits the other's unwritten pages.
            QFile::remove(target);
            ::sync();
            const double o = runChild({"--save", QString::fromLatin1(savePath), target}, from.env);
            QFile::remove(target);
            ::sync();
            const double f = cpOnce(from.file, target);
            QFile::remove(target);
            if (o < 0 || f < 0)
                return 1;
            if (Bench::verbose())
                std::fprintf(stderr, "save from the %s: %.0f ms, cp + sync -f %.0f ms\n",
                             from.phone, o / 1e6, f / 1e6);
            ours.push_back(o);
            floor.push_back(f);
            // Each rep's ratio pairs two runs made back to back, and the median of these ratios,
            // not the ratio of the two medians, is held to the 1.1 goal.
            ratios.push_back(o / f);
        }
        const double ratio = Bench::median(ratios);
        Bench::print(
            {QStringLiteral("Save of 256 MiB from the %1, against cp and sync -f").arg(from.phone),
             Bench::milliseconds(Bench::median(ours)), Bench::milliseconds(Bench::median(floor)),
             Bench::ratio(ratio), QStringLiteral("≤ 1.1"), ratio <= 1.1});
    }
    if (qgetenv("PHONEMEDIA_BENCH_ONLY") == "save")
        return 0;

    struct Memory {
        const char *phone;
        QProcessEnvironment env;
        const char *mode;
    };
    // Two phones times two ways, the library's own way and the forced pieces way, each run reps
    // times on the 1 GiB file.
    for (const Memory &m :
         {Memory{"virtual phone", virtualPhone, "library"},
          Memory{"virtual phone", virtualPhone, "pieces"}, Memory{"card", cardPhone, "library"},
          Memory{"card", cardPhone, "pieces"}}) {
        std::vector<double> growth;
        for (int rep = 0; rep < reps; ++rep) {
            const double g = runChild({"--memory", gib, m.mode}, m.env);
            if (g < 0)
                return 1;
            // Bytes to MiB, so the median is compared directly with the 32 MiB goal.
            growth.push_back(g / double(kMiB));
        }
        const double median = Bench::median(growth);
        Bench::print({QStringLiteral("Upload of 1 GiB onto the %1 (%2): RssAnon growth, MiB")
                          .arg(m.phone, m.mode == QLatin1String("library")
                                            ? "as the library announces itself"
                                            : "in pieces"),
                      QString::number(median, 'f', 1), QString(), QString(), QStringLiteral("≤ 32"),
                      median <= 32});
    }

    std::vector<double> ours, floor, ratios;
    for (int rep = 0; rep < reps; ++rep) {
        std::error_code ec;
        // The error_code form ignores a missing file, as on the first rep.
        std::filesystem::remove(image.local(kTarget), ec);
        ::sync();
        const double o = runChild({"--time", mib256}, virtualPhone);
        std::filesystem::remove(image.local(kTarget), ec);
        ::sync();
        // dd writes to the same image path that the loop removes before each run.
        const double f = ddOnce(mib256, image.local(kTarget));
        if (o < 0 || f < 0)
            return 1;
        ours.push_back(o);
        floor.push_back(f);
        ratios.push_back(o / f);
    }
    const double ratio = Bench::median(ratios);
    Bench::print({QStringLiteral("Upload of 256 MiB onto the virtual phone in pieces, against dd "
                                 "bs=4M conv=fsync"),
                  Bench::milliseconds(Bench::median(ours)),
                  Bench::milliseconds(Bench::median(floor)), Bench::ratio(ratio),
                  QStringLiteral("≤ 1.1"), ratio <= 1.1});

    // The result is the median of the reps children's longest paint gaps, in ms.
    std::vector<double> pauses;
    for (int rep = 0; rep < reps; ++rep) {
        std::error_code ec;
        std::filesystem::remove(image.local(kTarget), ec);
        const double p = runChild({"--paint", mib200}, virtualPhone);
        if (p < 0)
            return 1;
        pauses.push_back(p);
    }
    const double pause = Bench::median(pauses);
    Bench::print({QStringLiteral("Longest pause in painting during a 200 MiB upload (virtual "
                                 "phone, as the library announces itself), ms"),
                  QString::number(pause, 'f', 0), QString(), QString(), QStringLiteral("≤ 50"),
                  pause <= 50});
    return 0;
}
