/*
 * Installs itself as an application-wide event filter on construction and removes itself on
 * destruction, counting paint events sent to widgets without ever filtering one out.
 */
#include "bench/PaintCounter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

PaintCounter::PaintCounter()
{
    QCoreApplication::instance()->installEventFilter(this);
}

PaintCounter::~PaintCounter()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool PaintCounter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched->isWidgetType())
        ++m_count;
    return QObject::eventFilter(watched, event);
}
