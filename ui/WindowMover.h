#pragma once

#include <QObject>
#include <QPoint>

class QMouseEvent;
class QWidget;

// Moves a window while a mouse button held down on its handle is down, with any button.
class WindowMover : public QObject
{
public:
    WindowMover(QWidget *window, QWidget *handle);

    // A button went down on the handle.
    void start(QMouseEvent *press);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QWidget *m_handle;
    // A move by hand, where the window system does not move the window for us.
    Qt::MouseButton m_button = Qt::NoButton;
    QPoint m_offset;
};
