// The idle poll: both timers ticking against a phone whose answers never change.
#include "bench/BenchCommon.h"
#include "bench/PaintCounter.h"
#include "bench/SyntheticListing.h"
#include "tests/support/FakePhone.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/Media.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace
{

constexpr int kTicks = 1000;

struct Run {
    double cpuNsPerTick;
    int paints;
};

// Runs the event loop until each timer has fired `ticks` times back to back, the way they fire
// in the program, only without the wait between.
Run tickBoth(QTimer *first, QTimer *second, int ticks, PaintCounter &paints)
{
    QEventLoop loop;
    int left = 2;
    std::array<int, 2> fired{};
    std::array<QMetaObject::Connection, 2> counters;
    std::array<QTimer *, 2> timers{first, second};
    for (std::size_t i = 0; i < timers.size(); ++i) {
        counters[i] = QObject::connect(timers[i], &QTimer::timeout, &loop, [&, i] {
            if (++fired[i] == ticks) {
                timers[i]->stop();
                if (--left == 0)
                    loop.quit();
            }
        });
        timers[i]->setInterval(0);
    }
    paints.reset();
    const qint64 start = Bench::cpuNs();
    first->start();
    second->start();
    loop.exec();
    const qint64 used = Bench::cpuNs() - start;
    // Paints asked for by the last ticks land after them; they count too.
    QTest::qWait(20);
    for (const auto &counter : counters)
        QObject::disconnect(counter);
    return {double(used) / (2.0 * ticks), paints.count()};
}

} // namespace

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    FakePhone::reset();
    FakePhone::State &phone = FakePhone::state();
    phone.volume = QByteArray("\0/a", 3);
    phone.freeBytes = 1 << 26;
    phone.model = QByteArray("P\0M\0-\0"
                             "1",
                             7);
    phone.firmware = "R1.00.00_DEMO";
    phone.flex = "DEMO_FLEX_01";
    SyntheticListing::fill(1000);

    const auto shown = makeShownWindow();
    if (!shown)
        return 1;
    TOne &window = *shown;
    PaintCounter paints;
    // A tick that does change something must paint, or the count below proves nothing.
    phone.status = 0;
    if (tickBoth(window.Timer1, window.Timer2, 10, paints).paints == 0) {
        std::fprintf(stderr, "an unplugged phone painted nothing\n");
        return 1;
    }
    phone.status = 1;
    window.ReadPhLabClick();
    QTimer floor1, floor2;
    QObject::connect(&floor1, &QTimer::timeout, [] {});
    QObject::connect(&floor2, &QTimer::timeout, [] {});

    // The first ticks settle the window: the intro goes, the summary is already read.
    tickBoth(window.Timer1, window.Timer2, 10, paints);
    QTest::qWait(50);

    const int reps = Bench::repetitions(7);
    std::vector<double> oursNs, floorNs, ratios;
    int repaints = 0;
    for (int rep = 0; rep < reps; ++rep) {
        const Run ours = tickBoth(window.Timer1, window.Timer2, kTicks, paints);
        const Run bare = tickBoth(&floor1, &floor2, kTicks, paints);
        if (Bench::verbose())
            std::fprintf(stderr, "idle tick: ours %.2f µs, floor %.2f µs, %d paints\n",
                         ours.cpuNsPerTick / 1e3, bare.cpuNsPerTick / 1e3, ours.paints);
        oursNs.push_back(ours.cpuNsPerTick);
        floorNs.push_back(bare.cpuNsPerTick);
        ratios.push_back(ours.cpuNsPerTick / bare.cpuNsPerTick);
        repaints += ours.paints;
    }
    const double ratio = Bench::median(ratios);
    Bench::print({QStringLiteral("Idle poll, CPU per timer tick"),
                  Bench::microseconds(Bench::median(oursNs)),
                  Bench::microseconds(Bench::median(floorNs)), Bench::ratio(ratio),
                  QStringLiteral("(none)"), true});
    Bench::print({QStringLiteral("Idle poll, repaints in %L1 × %2 ticks of both timers")
                      .arg(kTicks)
                      .arg(reps),
                  QString::number(repaints), QStringLiteral("0"), QStringLiteral("—"),
                  QStringLiteral("0"), repaints == 0});
    return 0;
}
