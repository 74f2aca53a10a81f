#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QThread;
class QWidget;

// One window per user and display: a later start asks the running program to bring its
// window to the front, and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // A folder no one but this user can put a socket in: a real folder (no link), owned by
    // this user and writable by no one else.
    static bool isPrivateFolder(const QString &path);
    // Where the meeting socket lives: $XDG_RUNTIME_DIR when it is private, else a private
    // folder of our own in the temporary folder, made when missing; empty when neither is.
    static QString socketFolder();
    // The socket every run of this user on this display meets at; empty when there is no
    // private folder for it.
    static QString serverName();
    // True when the process at the other end of a connected local socket runs as this user.
    static bool peerIsThisUser(qintptr socketDescriptor);

    // True when a running program of ours took the request to come to the front; otherwise
    // this run becomes the one that later starts reach.
    bool handOver();
    // The window later starts bring to the front.
    void setWindow(QWidget *window) { m_window = window; }

    // Shows, raises and activates the window, even where the window manager holds back
    // focus from programs that ask for it themselves. On Wayland the activation token the
    // later start was launched with lets the compositor grant it.
    static void bringToFront(QWidget *window, const QByteArray &activationToken = {});

private:
    // On the listening thread.
    void answer();
    void readRequest(QLocalSocket *later);

    QThread *m_listening = nullptr;
    QLocalServer *m_server = nullptr; // lives on the listening thread
    QPointer<QWidget> m_window;
};
