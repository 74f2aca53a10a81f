#pragma once

#include <QObject>
#include <atomic>

// Follows whether a phone is connected: the library's connection notice, which may come from
// any of its threads, and the poll. One watch at a time hears the library; the newest wins.
class ConnectionWatch : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionWatch(QObject *parent = nullptr);
    ~ConnectionWatch() override;

    // Hands the library the connection procedure; the library may call it at once.
    void start();
    // Asks the library. A notice still queued from before this poll is older news than the
    // answer, and is dropped.
    bool poll();

    // Whether the library reports a phone connected and usable.
    static bool phoneConnected();

signals:
    // The library's notice, on this object's thread.
    void connected();

private:
    static void procedure();

    std::atomic<quint64> m_polls{0};
};
