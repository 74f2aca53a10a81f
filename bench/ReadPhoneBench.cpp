// Read Phone end to end on the real window against the least a list of the same names costs.
#include "bench/BenchCommon.h"
#include "bench/ListingFloor.h"
#include "bench/PaintWaiter.h"
#include "bench/SyntheticListing.h"
#include "media/CategoryModel.h"
#include "tests/support/FakePhone.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/ListBox.h"
#include "ui/Media.h"

#include <QListView>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstdio>
#include <functional>

namespace
{

constexpr std::array<int, 4> kSizes{1000, 10000, 100000, 1000000};
// The goal holds from this size on; below it the window's own paint is most of the time.
constexpr int kGoalFrom = 100000;
constexpr double kGoal = 1.2;

// Marks the upper halves of the vector registers clean. Code elsewhere in the process (Qt's
// GUI start-up) can leave them dirty, and then every SSE instruction and small memcpy pays a
// transition penalty; the diagnosis rows show how much of a gap that is.
void clearUpperVectorState()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx"))
        asm volatile("vzeroupper");
#endif
}

double timeRead(PaintWaiter &waiter, bool cleanVectorState, const std::function<void()> &read)
{
    // Pending paints of the cleared window happen before, not inside, the measured read.
    QTest::qWait(10);
    waiter.arm();
    if (cleanVectorState)
        clearUpperVectorState();
    const qint64 start = Bench::wallNs();
    read();
    if (!waiter.wait()) {
        std::fprintf(stderr, "the list never painted\n");
        std::exit(1);
    }
    return double(Bench::wallNs() - start);
}

} // namespace

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    FakePhone::reset();
    FakePhone::state().volume = QByteArray("\0/a", 3);
    FakePhone::state().freeBytes = 1 << 30;

    const auto shown = makeShownWindow();
    if (!shown)
        return 1;
    TOne &window = *shown;
    ListingFloor floor;
    floor.window()->show();
    if (!QTest::qWaitForWindowExposed(floor.window()))
        return 1;

    PaintWaiter oursPainted(window.ListBox1);
    PaintWaiter floorPainted(floor.view());
    const auto clearBoth = [&] {
        window.RemoveAllEntries();
        window.ListBox1->hide();
        window.IntroPanelUpdate();
        floor.clear();
    };
    const auto ours = [&](bool cleanVectorState) {
        clearBoth();
        return timeRead(oursPainted, cleanVectorState, [&] {
            window.ReadPhLabClick();
            window.Timer1Timer(); // the poll tick takes the intro panel away
        });
    };
    const auto bare = [&](bool cleanVectorState) {
        clearBoth();
        return timeRead(floorPainted, cleanVectorState, [&] { floor.read(); });
    };

    const int reps = Bench::repetitions(7);
    const bool verbose = Bench::verbose();
    struct Medians {
        double ours, floor, ratio;
    };
    // Pairs of reads, alternating which side goes first so neither always inherits the
    // other's heap.
    const auto measure = [&](int n, bool cleanVectorState) {
        std::vector<double> oursNs, floorNs, ratios;
        for (int rep = 0; rep < reps; ++rep) {
            double o, f;
            if (rep % 2 == 0) {
                o = ours(cleanVectorState);
                f = bare(cleanVectorState);
            } else {
                f = bare(cleanVectorState);
                o = ours(cleanVectorState);
            }
            if (verbose)
                std::fprintf(stderr, "%d entries%s: ours %.2f ms, floor %.2f ms\n", n,
                             cleanVectorState ? " (clean vector state)" : "", o / 1e6, f / 1e6);
            oursNs.push_back(o);
            floorNs.push_back(f);
            ratios.push_back(o / f);
        }
        return Medians{Bench::median(oursNs), Bench::median(floorNs), Bench::median(ratios)};
    };
    const auto row = [](const QString &figure, int n, const Medians &m, bool goal) {
        Bench::print({figure,
                      QStringLiteral("%1 (%2/entry)")
                          .arg(Bench::milliseconds(m.ours), Bench::microseconds(m.ours / n)),
                      QStringLiteral("%1 (%2/entry)")
                          .arg(Bench::milliseconds(m.floor), Bench::microseconds(m.floor / n)),
                      Bench::ratio(m.ratio),
                      goal ? QStringLiteral("≤ %1").arg(kGoal) : QStringLiteral("(none)"),
                      !goal || m.ratio <= kGoal});
    };

    std::array<double, kSizes.size()> oursMedian{}, floorMedian{};
    std::vector<std::pair<int, Medians>> diagnosis;
    for (std::size_t s = 0; s < kSizes.size(); ++s) {
        const int n = kSizes[s];
        SyntheticListing::fill(n);
        // One unmeasured read each; the window's must list what the phone holds.
        ours(false);
        const auto listed = std::size_t(window.entries(MediaCategory::Audio)->count());
        if (listed != SyntheticListing::audioEntries(n)) {
            std::fprintf(stderr, "the audio list holds %zu entries\n", listed);
            return 1;
        }
        bare(false);

        const Medians m = measure(n, false);
        oursMedian[s] = m.ours;
        floorMedian[s] = m.floor;
        row(QStringLiteral("Read Phone, %L1 entries").arg(n), n, m, n >= kGoalFrom);
        if (n >= kGoalFrom)
            diagnosis.emplace_back(n, measure(n, true));
    }
    // Linear growth: ten times the entries should take ten times as long, as for the floor,
    // whose memory traffic grows the same way.
    const std::size_t last = kSizes.size() - 1;
    const double scale = double(kSizes[last]) / kSizes[last - 1];
    const double growth = oursMedian[last] / (scale * oursMedian[last - 1]);
    const double floorGrowth = floorMedian[last] / (scale * floorMedian[last - 1]);
    Bench::print(
        {QStringLiteral("Read Phone growth 100,000 → 1,000,000 (time ÷ 10× time)"),
         Bench::ratio(growth), Bench::ratio(floorGrowth), Bench::ratio(growth / floorGrowth),
         QStringLiteral("linear as the floor: ≤ %1").arg(kGoal), growth / floorGrowth <= kGoal});
    for (const auto &[n, m] : diagnosis)
        row(QStringLiteral("(diagnosis) Read Phone, %L1 entries, upper vector state cleared "
                           "before each read")
                .arg(n),
            n, m, true);
    return 0;
}
