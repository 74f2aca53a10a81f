#pragma once

#include <QProgressBar>
#include <QString>

class QTimer;

// The hint line while a transfer runs: a real progress bar, so a screen reader hears a
// progress bar and its value, with the transfer's own words on it. A click on it asks to stop.
class TProgressLine : public QProgressBar
{
    Q_OBJECT

public:
    explicit TProgressLine(QWidget *parent = nullptr);

    // The words and the per cent done; percent < 0 for a transfer that says nothing of how far
    // it has got (a busy bar).
    void showProgress(const QString &words, int percent);
    // A note that stands in for the words for a few seconds, as the hint line would say it.
    void showNote(const QString &note);
    QString note() const { return m_note; }

    QString text() const override;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_words;
    QString m_note;
    QTimer *m_noteTimer;
};
