/*
 * A progress bar whose text is the transfer's words, or, for three seconds after showNote, a note
 * that replaces them; the single-shot timer then clears the note and repaints.
 */
#include "ui/ProgressLine.h"

#include <QMouseEvent>
#include <QTimer>

namespace
{
// Long enough to read a sentence.
constexpr int kNoteMs = 3000;
} // namespace

TProgressLine::TProgressLine(QWidget *parent) : QProgressBar(parent), m_noteTimer(new QTimer(this))
{
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    m_noteTimer->setSingleShot(true);
    m_noteTimer->setInterval(kNoteMs);
    connect(m_noteTimer, &QTimer::timeout, this, [this] {
        m_note.clear();
        update();
    });
}

void TProgressLine::showProgress(const QString &words, int percent)
{
    const bool busy = percent < 0;
    // A maximum of 0 means the busy range, so the range is reset only when the mode changes.
    if (busy != (maximum() == 0))
        setRange(0, busy ? 0 : 100);
    if (!busy && percent != value())
        setValue(percent);
    if (words != m_words) {
        m_words = words;
        update();
    }
}

void TProgressLine::showNote(const QString &note)
{
    m_note = note;
    // Restarting the timer gives a second note its full time.
    m_noteTimer->start();
    update();
}

QString TProgressLine::text() const
{
    return m_note.isEmpty() ? m_words : m_note;
}

void TProgressLine::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit clicked();
}
