#include "bench/PaintWaiter.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

PaintWaiter::PaintWaiter(QAbstractItemView *view) : m_view(view)
{
    m_view->viewport()->installEventFilter(this);
}

void PaintWaiter::arm()
{
    m_armed = true;
    m_painted = false;
}

bool PaintWaiter::wait()
{
    if (!m_painted) {
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(60000);
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_armed = false;
    return m_painted;
}

bool PaintWaiter::eventFilter(QObject *watched, QEvent *event)
{
    // Showing a view lays its rows out at once, so its first paint after that draws them.
    if (m_armed && !m_painted && watched == m_view->viewport() && event->type() == QEvent::Paint) {
        m_painted = true;
        // Queued: the loop ends after this paint has finished and reached the screen.
        if (m_loop)
            QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}
