#include "ui/WindowMover.h"

#include "ui/PlatformChoice.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

WindowMover::WindowMover(QWidget *window, QWidget *handle)
    : QObject(window), m_window(window), m_handle(handle)
{
    handle->installEventFilter(this);
}

void WindowMover::start(QMouseEvent *press)
{
    // The window system's own move serves the left button; X11's cannot follow another
    // button, and without a window manager it does nothing, so move by hand then. A Wayland
    // compositor follows any button, and is the only one that can move the window there.
    QWindow *native = m_window->windowHandle();
    if ((press->button() == Qt::LeftButton || PlatformChoice::onWayland()) && native &&
        native->startSystemMove())
        return;
    m_button = press->button();
    m_offset = press->globalPosition().toPoint() - m_window->pos();
}

bool WindowMover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_handle || m_button == Qt::NoButton)
        return false;
    if (event->type() == QEvent::MouseMove) {
        m_window->move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_offset);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == m_button) {
        m_button = Qt::NoButton;
        return true;
    }
    return false;
}
