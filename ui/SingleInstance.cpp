#include "ui/SingleInstance.h"

#include "ui/PlatformChoice.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int kConnectMs = 1000;
constexpr int kLockMs = 5000;
// How long a later start waits for the running program's answer before it runs by itself.
constexpr int kAnswerMs = 5000;
constexpr qint64 kLongestRequest = 4096;
// The exchange: a later start asks "show", with its activation token when it has one, and
// the running program answers at once; its window comes to the front when the UI thread can.
constexpr char kShow[] = "show";
constexpr char kShown[] = "shown\n";

// A token is passed on as it came, but only one that cannot break the one-line request.
QByteArray activationToken(const QByteArray &candidate)
{
    const bool printable =
        std::all_of(candidate.begin(), candidate.end(), [](char c) { return c > ' ' && c < 0x7F; });
    return printable ? candidate : QByteArray();
}

// Asks the program listening on name to show its window; true when it answers as ours does.
bool askRunning(const QString &name)
{
    QLocalSocket running;
    running.connectToServer(name);
    if (!running.waitForConnected(kConnectMs))
        return false;
    // Only a program of this user is ours to hand over to.
    if (!SingleInstance::peerIsThisUser(running.socketDescriptor()))
        return false;
    QByteArray request = kShow;
    const QByteArray token = activationToken(qgetenv("XDG_ACTIVATION_TOKEN"));
    if (!token.isEmpty())
        request += ' ' + token;
    running.write(request + '\n');
    const QDeadlineTimer deadline(kAnswerMs);
    while (!running.canReadLine()) {
        if (deadline.hasExpired() || running.bytesAvailable() > kLongestRequest ||
            !running.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return running.readLine(kLongestRequest) == kShown;
}

constexpr uint32_t kSourcePager = 2;

// A user's own request to see a window, as a pager makes it: window managers that hold back
// focus from programs asking for themselves grant this one.
void requestActive(QWidget *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    const auto id = xcb_window_t(window->winId());
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    std::free(tree);
    const char name[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = atom->atom;
    message.data.data32[0] = kSourcePager;
    message.data.data32[1] = XCB_CURRENT_TIME;
    std::free(atom);
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(c);
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
}

SingleInstance::~SingleInstance()
{
    if (m_listening) {
        m_listening->quit();
        m_listening->wait();
    }
}

bool SingleInstance::isPrivateFolder(const QString &path)
{
    struct stat info {
    };
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString SingleInstance::socketFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime))
        return runtime;
    // Made by us, or found already ours: a folder another user made first is never used.
    const QString own =
        QDir(QDir::tempPath()).filePath(QStringLiteral("phonemedia-%1").arg(::geteuid()));
    ::mkdir(QFile::encodeName(own).constData(), S_IRWXU);
    return isPrivateFolder(own) ? own : QString();
}

QString SingleInstance::serverName()
{
    const QString folder = socketFolder();
    if (folder.isEmpty())
        return QString();
    QString display =
        qEnvironmentVariable(PlatformChoice::onWayland() ? "WAYLAND_DISPLAY" : "DISPLAY");
    if (display.isEmpty())
        display = QGuiApplication::platformName();
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
    return QDir(folder).filePath(
        QStringLiteral("phonemedia-%1-%2").arg(QString::number(::getuid()), display));
}

bool SingleInstance::peerIsThisUser(qintptr socketDescriptor)
{
    struct ucred peer {
    };
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return size == sizeof peer && peer.uid == ::geteuid();
}

bool SingleInstance::handOver()
{
    const QString name = serverName();
    // Without a private folder there is no meeting place another user could not take first:
    // this run goes on by itself.
    if (name.isEmpty())
        return false;
    // Two starts at once: the second waits until the first listens, then finds it.
    QLockFile lock(name + QStringLiteral(".lock"));
    lock.tryLock(kLockMs);
    if (askRunning(name))
        return true;

    // Nobody answers as ours would: a socket left behind by a run that crashed, or one that
    // is not ours, is in the way; the folder is ours, so this run takes the name over.
    QLocalServer::removeServer(name);
    // Later starts are answered on a thread of their own: a window busy with a long command
    // still tells them at once that it runs, so they never open a second one.
    m_listening = new QThread(this);
    m_server = new QLocalServer;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->moveToThread(m_listening);
    connect(m_listening, &QThread::finished, m_server, &QObject::deleteLater);
    connect(m_server, &QLocalServer::newConnection, m_server, [this] { answer(); });
    m_listening->start();
    QMetaObject::invokeMethod(
        m_server, [this, name] { m_server->listen(name); }, Qt::BlockingQueuedConnection);
    return false;
}

void SingleInstance::answer()
{
    while (QLocalSocket *later = m_server->nextPendingConnection()) {
        connect(later, &QLocalSocket::disconnected, later, &QObject::deleteLater);
        if (later->state() != QLocalSocket::ConnectedState ||
            !peerIsThisUser(later->socketDescriptor())) {
            later->abort();
            later->deleteLater();
            continue;
        }
        connect(later, &QLocalSocket::readyRead, later, [this, later] { readRequest(later); });
        readRequest(later);
    }
}

void SingleInstance::readRequest(QLocalSocket *later)
{
    if (!later->canReadLine()) {
        if (later->bytesAvailable() > kLongestRequest)
            later->abort();
        return;
    }
    const QByteArray line = later->readLine(kLongestRequest).trimmed();
    const QList<QByteArray> words = line.split(' ');
    if (words.value(0) != kShow) {
        later->abort();
        return;
    }
    later->write(kShown);
    later->disconnectFromServer();
    // The window is touched on the UI thread only.
    const QByteArray token = activationToken(words.value(1));
    QMetaObject::invokeMethod(
        this,
        [this, token] {
            if (m_window)
                bringToFront(m_window, token);
        },
        Qt::QueuedConnection);
}

void SingleInstance::bringToFront(QWidget *window, const QByteArray &activationToken)
{
    // Qt 6.4 hands the compositor the token it finds here when the window asks to be active.
    if (PlatformChoice::onWayland() && !activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    window->show();
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
    // A compositor without xdg-activation grants nothing; the window at least asks for notice.
    if (PlatformChoice::onWayland())
        QApplication::alert(window);
    requestActive(window);
}
