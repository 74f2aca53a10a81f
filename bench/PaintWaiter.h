#pragma once

#include <QObject>

class QAbstractItemView;
class QEventLoop;

// Runs the event loop until a list view has painted: the paint comes from the event loop, after
// the change that asked for it has returned.
class PaintWaiter : public QObject
{
public:
    explicit PaintWaiter(QAbstractItemView *view);

    // Arms the waiter; paints before this do not count.
    void arm();
    // Returns once the armed paint has been drawn and flushed; false after a minute without.
    bool wait();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView *m_view;
    QEventLoop *m_loop = nullptr; // while waiting
    bool m_armed = false;
    bool m_painted = false;
};
