#pragma once

#include <QList>
#include <QString>
#include <deque>

// What the progress bar and the closing box say about transfers, and the speed they show.
namespace TransferText
{

// Which file of how many is going up; count 1 for a lone file.
struct Place {
    int index = 1;
    int count = 1;
};

// "name: 45%, 3.2 MB/s, 0:12 left", with "2 of 5: " before it for several files; without a
// speed yet, only the per cent.
QString uploading(const QString &name, long long done, long long total, double bytesPerSecond,
                  Place place);
// For a library that says nothing of its progress: "Uploading name…".
QString busy(const QString &name, Place place);
// The same for a save off the phone: "Saving name: 45%, 3.2 MB/s, 0:12 left", "Saving name…".
QString saving(const QString &name, long long done, long long total, double bytesPerSecond,
               Place place);
QString busySaving(const QString &name, Place place);
// The first walk of a phone: "Reading the phone: 1,200 of 2,000 files" (total -1: unknown).
QString readingPhone(long long done, long long total);

// "0:12", "12:03", "1:02:03".
QString timeLeft(double seconds);

// A file that did not go up, or did not come off the phone, and why.
struct NotDone {
    QString name;
    QString why;
};
using NotUploaded = NotDone;
// The one box after several files: each file that did not go, and why.
QString notUploaded(const QList<NotDone> &files);
// The one box after a save: each file that did not come, and why.
QString notSaved(const QList<NotDone> &files);

} // namespace TransferText

// The speed of a transfer over its last few seconds, from samples of the bytes done.
class TransferRate
{
public:
    // A sample at ms milliseconds since the transfer began.
    void add(qint64 ms, long long done);
    // Bytes a second, or a negative number until there is enough to tell.
    double bytesPerSecond() const;
    void clear() { m_samples.clear(); }

private:
    struct Sample {
        qint64 ms;
        long long done;
    };
    std::deque<Sample> m_samples;
};
