/*
 * Shared helpers for the benchmarks: nanosecond clock readings, the median of repeated samples,
 * repetition count and verbosity read from the environment, figures formatted into table strings,
 * one table row printed at once, and a filler file for uploads. The functions hold no shared state
 * and can be called in any order.
 */
#include "bench/BenchCommon.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace
{

qint64 clockNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    // Seconds are scaled to nanoseconds and the remainder added, so readings from one clock
    // subtract directly.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

namespace Bench
{

qint64 wallNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

qint64 cpuNs()
{
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // An odd count takes the middle value; an even count averages the two middle ones, e.g. {1, 3,
    // 5, 7} gives (3 + 5) / 2 = 4.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int repetitions(int fallback)
{
    bool ok = false;
    const int reps = qEnvironmentVariableIntValue("PHONEMEDIA_BENCH_REPS", &ok);
    // An unset, non-numeric, zero or negative value falls back, e.g. "0" or "x" both give the
    // fallback.
    return ok && reps > 0 ? reps : fallback;
}

bool verbose()
{
    return qEnvironmentVariableIsSet("PHONEMEDIA_BENCH_VERBOSE");
}

QString milliseconds(double ns)
{
    // Below 10 ms two decimals are kept, above one: 2.5e6 ns prints "2.50 ms", 1.5e7 ns "15.0 ms".
    return QStringLiteral("%1 ms").arg(ns / 1e6, 0, 'f', ns < 1e7 ? 2 : 1);
}

QString microseconds(double ns)
{
    return QStringLiteral("%1 µs").arg(ns / 1e3, 0, 'f', 2);
}

QString ratio(double value, int decimals)
{
    return QStringLiteral("%1").arg(value, 0, 'f', decimals);
}

void print(const Row &row)
{
    const QString line = QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                             .arg(row.figure, row.ours, row.floor, row.ratio, row.goal,
                                  row.met ? QStringLiteral("met") : QStringLiteral("MISSED"));
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char('a' + i % 26);
    // The last write is cut to what is left, e.g. 2.5 MiB writes 1, 1 and 0.5 MiB; a size of 0
    // leaves an empty file.
    for (qint64 done = 0; done < size; done += chunk.size())
        if (file.write(chunk.constData(), qMin<qint64>(chunk.size(), size - done)) < 0)
            return false;
    return file.flush();
}

} // namespace Bench
