#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

// Which window system the program asks Qt for when the person has not said. X11 gives the
// window what it promises (its place at start, no taskbar button, the shaped outline), so it
// is preferred, XWayland included; Wayland serves where no X server answers.
class PlatformChoice
{
public:
    struct Situation {
        bool chosen = false;     // QT_QPA_PLATFORM set, or a -platform option given
        bool xReachable = false; // DISPLAY set and an X server answers on it
        bool waylandSet = false; // WAYLAND_DISPLAY or WAYLAND_SOCKET set
    };

    // The platform to ask for; none to leave it to Qt: the person chose, or there is no
    // display of either kind and Qt's own message says so.
    static std::optional<QByteArray> choose(const Situation &situation);
    // The situation of this process, from its environment and its arguments.
    static Situation current(const QStringList &arguments);
    // Chooses, and hands the choice to Qt; before the application object is made.
    static void apply(int argc, char *argv[]);
    // Whether the running application is on native Wayland, whoever chose it.
    static bool onWayland();
};
