/*
 * Builds the progress-bar and closing-box texts for uploads and saves from the Messages texts, and
 * measures transfer speed. uploading() and saving() share moving(), which takes the text with a
 * speed once the rate is positive and the per-cent-only text before that. placed() puts the file's
 * place in front when there are several, and timeLeft() formats the seconds moving() derives.
 */
#include "media/TransferText.h"

#include "media/Messages.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

namespace TransferText
{

namespace
{

QString placed(const QString &progress, Place place)
{
    // A lone file gets no prefix; index 2 of count 5 puts "2 of 5: " before the progress.
    if (place.count <= 1)
        return progress;
    return Messages::text(Messages::kFileOfFiles).arg(place.index).arg(place.count) +
           QStringLiteral(": ") + progress;
}

// The progress of either direction, in its own words: with a speed, and before there is one.
QString moving(const char *withSpeed, const char *starting, const QString &name, long long done,
               long long total, double bytesPerSecond, Place place)
{
    // Whole per cent by integer division: 450 of 1000 bytes gives 45; an unknown or zero total
    // shows 0 rather than dividing by it.
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    if (bytesPerSecond <= 0)
        return placed(Messages::text(starting).arg(name, QString::number(percent)), place);
    const QString speed =
        QLocale().formattedDataSize(qint64(bytesPerSecond), 1, QLocale::DataSizeTraditionalFormat);
    // Remaining bytes over the current rate, floored at zero when more has moved than was listed:
    // 600 bytes left at 50 a second gives 12 seconds.
    const double left = double(std::max(0LL, total - done)) / bytesPerSecond;
    return placed(
        Messages::text(withSpeed).arg(name, QString::number(percent), speed, timeLeft(left)),
        place);
}

QString listed(const char *heading, const QList<NotDone> &files)
{
    QStringList lines{Messages::text(heading)};
    for (const NotDone &file : files)
        lines << Messages::text(Messages::kNotUploadedLine).arg(file.name, file.why);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString uploading(const QString &name, long long done, long long total, double bytesPerSecond,
                  Place place)
{
    return moving(Messages::kUploading, Messages::kUploadingStarting, name, done, total,
                  bytesPerSecond, place);
}

QString busy(const QString &name, Place place)
{
    return placed(Messages::text(Messages::kUploadingBusy).arg(name), place);
}

QString saving(const QString &name, long long done, long long total, double bytesPerSecond,
               Place place)
{
    return moving(Messages::kSaving, Messages::kSavingStarting, name, done, total, bytesPerSecond,
                  place);
}

QString busySaving(const QString &name, Place place)
{
    return placed(Messages::text(Messages::kSavingBusy).arg(name), place);
}

QString readingPhone(long long done, long long total)
{
    const QLocale locale;
    if (total < 0)
        return Messages::text(Messages::kReadingPhoneUnknown).arg(locale.toString(done));
    return Messages::text(Messages::kReadingPhone)
        .arg(locale.toString(done), locale.toString(total));
}

QString timeLeft(double seconds)
{
    // Negative time counts as zero; 3723 s gives h 1, m 2, s 3, shown "1:02:03", while 723 s gives
    // "12:03" with unpadded minutes.
    const long long whole = std::llround(std::max(0.0, seconds));
    const long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}

QString notUploaded(const QList<NotDone> &files)
{
    return listed(Messages::kSomeNotUploaded, files);
}

QString notSaved(const QList<NotDone> &files)
{
    return listed(Messages::kSomeNotSaved, files);
}

} // namespace TransferText

namespace
{
// Long enough to smooth a phone that takes pieces in bursts, short enough to follow a change.
constexpr qint64 kWindowMs = 3000;
constexpr qint64 kShortestMs = 250;
} // namespace

void TransferRate::add(qint64 ms, long long done)
{
    m_samples.push_back({ms, done});
    // At least two samples stay, and the oldest goes only when the next one still spans the full
    // window, so once the transfer has run that long the span never falls below kWindowMs. With
    // samples at 0, 1000, 2000 and 3000 ms, adding 4000 drops the one at 0.
    while (m_samples.size() > 2 && m_samples.back().ms - m_samples[1].ms >= kWindowMs)
        m_samples.pop_front();
}

double TransferRate::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return -1;
    const Sample &first = m_samples.front(), &last = m_samples.back();
    const qint64 ms = last.ms - first.ms;
    // Under 250 ms, or with no bytes gained, there is no rate and moving() shows the text without
    // speed; 1,500,000 bytes over 3000 ms gives 500,000 a second.
    if (ms < kShortestMs || last.done <= first.done)
        return -1;
    return double(last.done - first.done) * 1000.0 / double(ms);
}
