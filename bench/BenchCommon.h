#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Clocks, medians and the table every benchmark prints its rows into.
namespace Bench
{

// Monotonic wall time and this process's CPU time, in nanoseconds.
qint64 wallNs();
qint64 cpuNs();

double median(std::vector<double> values);

// Repetitions per figure: PHONEMEDIA_BENCH_REPS, or the given default.
int repetitions(int fallback);

// PHONEMEDIA_BENCH_VERBOSE set: each repetition's figures go to standard error.
bool verbose();

// Figures in the table's units.
QString milliseconds(double ns);
QString microseconds(double ns);
QString ratio(double value, int decimals = 2);

struct Row {
    QString figure;
    QString ours;
    QString floor;
    QString ratio;
    QString goal;
    bool met;
};

// One table row, printed at once so the runner shows progress.
void print(const Row &row);

// A local file of size bytes to upload, written a megabyte at a time and flushed.
bool writeFile(const QString &path, qint64 size);

} // namespace Bench
