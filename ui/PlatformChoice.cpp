/*
 * Picks the Qt platform plugin before the application object exists. current gathers the
 * environment and the arguments into a Situation, choose turns that into a plugin name or none,
 * and apply writes the name to QT_QPA_PLATFORM. onWayland reads the outcome afterwards.
 */
#include "ui/PlatformChoice.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace
{

bool xServerAnswers()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // A null display name makes xcb use DISPLAY; the connection is closed whether or not it
    // failed.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return answers;
}

bool platformOptionGiven(const QStringList &arguments)
{
    for (const QString &arg : arguments) {
        for (const char *form : {"-platform", "--platform"}) {
            const QLatin1String option(form);
            // Matches the option standing alone, with its value in the next argument, or joined as
            // -platform=name.
            if (arg == option || arg.startsWith(option + QLatin1Char('=')))
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<QByteArray> PlatformChoice::choose(const Situation &situation)
{
    if (situation.chosen)
        return std::nullopt;
    // X comes before Wayland, so a session that offers both, as under XWayland, gets xcb.
    if (situation.xReachable)
        return QByteArray("xcb");
    if (situation.waylandSet)
        return QByteArray("wayland");
    return std::nullopt;
}

PlatformChoice::Situation PlatformChoice::current(const QStringList &arguments)
{
    Situation s;
    s.chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || platformOptionGiven(arguments);
    // Only asked when it matters: connecting costs a round trip to the server.
    s.xReachable = !s.chosen && xServerAnswers();
    s.waylandSet = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                   !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET");
    return s;
}

void PlatformChoice::apply(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Through the variable Qt reads first: it silences Qt's own guess from the session type.
    if (const std::optional<QByteArray> platform = choose(current(arguments)))
        qputenv("QT_QPA_PLATFORM", *platform);
}

bool PlatformChoice::onWayland()
{
    // startsWith also covers the other Wayland plugin names, such as wayland-egl.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
