#pragma once

#include <QObject>
#include <QPointer>

class QLocalServer;
class QWidget;

// One window per user and display: a later start asks the running program to bring its
// window to the front, and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);

    // The socket every run of this user on this display meets at.
    static QString serverName();

    // True when a running program took the request to come to the front; otherwise this run
    // becomes the one that later starts reach.
    bool handOver();
    // The window later starts bring to the front.
    void setWindow(QWidget *window) { m_window = window; }

    // Shows, raises and activates the window, even where the window manager holds back
    // focus from programs that ask for it themselves.
    static void bringToFront(QWidget *window);

private:
    void answer();

    QLocalServer *m_server = nullptr;
    QPointer<QWidget> m_window;
};
