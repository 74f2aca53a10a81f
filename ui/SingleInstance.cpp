#include "ui/SingleInstance.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

constexpr int kConnectMs = 1000;
constexpr int kLockMs = 5000;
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

QString SingleInstance::serverName()
{
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    QString display = qEnvironmentVariable(wayland ? "WAYLAND_DISPLAY" : "DISPLAY");
    if (display.isEmpty())
        display = QGuiApplication::platformName();
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
    const QString name =
        QStringLiteral("phonemedia-%1-%2").arg(QString::number(::getuid()), display);
    // The user's own runtime folder: no other user can put a socket of this name there first.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

bool SingleInstance::handOver()
{
    const QString name = serverName();
    // Two starts at once: the second waits until the first listens, then finds it.
    QLockFile lock(name + QStringLiteral(".lock"));
    lock.tryLock(kLockMs);

    QLocalSocket running;
    running.connectToServer(name);
    if (running.waitForConnected(kConnectMs)) {
        running.write("show\n");
        running.waitForBytesWritten(kConnectMs);
        running.disconnectFromServer();
        return true;
    }

    // Nobody answers: a socket left behind by a run that crashed is in the way.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
    m_server->listen(name);
    return false;
}

void SingleInstance::answer()
{
    while (QLocalSocket *later = m_server->nextPendingConnection()) {
        if (later->state() == QLocalSocket::UnconnectedState)
            later->deleteLater();
        else
            connect(later, &QLocalSocket::disconnected, later, &QObject::deleteLater);
        if (m_window)
            bringToFront(m_window);
    }
}

void SingleInstance::bringToFront(QWidget *window)
{
    window->show();
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
    requestActive(window);
}
