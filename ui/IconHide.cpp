#include "ui/IconHide.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// One flag for the whole program, read and written by every instance (UI thread only).
bool s_hidden = false;

// The window-manager states that keep a window off the taskbar and the pager, as bits. Nothing
// more: the window stays an ordinary one that other programs' windows may cover.
enum StateBit : unsigned { SkipTaskbar = 1u, SkipPager = 2u };
constexpr unsigned kHiddenStates = SkipTaskbar | SkipPager;
constexpr std::array<const char *, 2> kStateNames{
    {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}};
constexpr std::array<unsigned, 2> kStateBits{{SkipTaskbar, SkipPager}};

constexpr uint32_t kNetWmStateRemove = 0;
constexpr uint32_t kNetWmStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

// Only X11 has a taskbar hint; on Wayland or offscreen there is nothing to set, so we do nothing.
xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

struct Atoms {
    xcb_atom_t netWmState = XCB_ATOM_NONE;
    std::array<xcb_atom_t, kStateNames.size()> states{};
};

const Atoms &atoms(xcb_connection_t *c)
{
    static xcb_connection_t *cachedFor = nullptr;
    static Atoms cached;
    if (cachedFor != c) {
        cached.netWmState = internAtom(c, "_NET_WM_STATE");
        for (std::size_t i = 0; i < kStateNames.size(); ++i)
            cached.states[i] = internAtom(c, kStateNames[i]);
        cachedFor = c;
    }
    return cached;
}

std::vector<xcb_atom_t> readNetWmState(xcb_connection_t *c, xcb_window_t window)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, atoms(c).netWmState, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr);
    std::vector<xcb_atom_t> result;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        result.assign(data, data + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
    }
    std::free(reply);
    return result;
}

unsigned stateBits(xcb_connection_t *c, const std::vector<xcb_atom_t> &state)
{
    unsigned bits = 0;
    for (std::size_t i = 0; i < kStateBits.size(); ++i) {
        for (xcb_atom_t atom : state) {
            if (atom == atoms(c).states[i])
                bits |= kStateBits[i];
        }
    }
    return bits;
}

// A withdrawn window's state is ours to write; the other atoms in it stay as they are.
void writeUnmapped(xcb_connection_t *c, xcb_window_t window, unsigned bits)
{
    std::vector<xcb_atom_t> state = readNetWmState(c, window);
    for (std::size_t i = 0; i < kStateBits.size(); ++i) {
        const xcb_atom_t atom = atoms(c).states[i];
        std::vector<xcb_atom_t> kept;
        for (xcb_atom_t a : state) {
            if (a != atom)
                kept.push_back(a);
        }
        state.swap(kept);
        if (bits & kStateBits[i])
            state.push_back(atom);
    }
    if (state.empty()) {
        xcb_delete_property(c, window, atoms(c).netWmState);
    } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms(c).netWmState, XCB_ATOM_ATOM,
                            32, uint32_t(state.size()), state.data());
    }
}

// A mapped window's state belongs to the window manager; ask it through the root window.
void requestMapped(xcb_connection_t *c, xcb_window_t window, unsigned bits)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    std::free(tree);
    for (std::size_t i = 0; i < kStateBits.size(); ++i) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atoms(c).netWmState;
        message.data.data32[0] = (bits & kStateBits[i]) ? kNetWmStateAdd : kNetWmStateRemove;
        message.data.data32[1] = atoms(c).states[i];
        message.data.data32[3] = kSourceApplication;
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    }
}

// A window the taskbar would list. Qt makes a dialog-like window with a parent transient for
// that parent (WM_TRANSIENT_FOR), which already keeps it off the taskbar.
bool isTaskbarWindow(const QWidget *widget, const QWindow *window)
{
    switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Desktop:
        return false;
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
    case Qt::SplashScreen:
        return window->transientParent() == nullptr;
    default:
        return true;
    }
}

// Watches the program's windows: the hint is lost when a window is unmapped, and windows shown
// after the flag was set need it too. It remembers each window's own states from before we
// touched it, so turning the flag off restores exactly those.
class WindowWatcher : public QObject
{
public:
    explicit WindowWatcher(QObject *parent) : QObject(parent) {}

    void apply(QWidget *widget)
    {
        if (!widget->isWindow())
            return;
        QWindow *window = widget->windowHandle();
        if (!window || !window->handle())
            return; // not created yet; its Show brings it back here
        xcb_connection_t *c = x11Connection();
        if (!c)
            return;
        const xcb_window_t id = xcb_window_t(window->winId());
        // A window may gain its transient parent after we first saw it; then it goes back.
        const bool hide = s_hidden && isTaskbarWindow(widget, window);

        auto initial = m_initial.find(widget);
        if (initial == m_initial.end()) {
            if (!hide)
                return; // never touched, so still in its initial state
            initial = m_initial.insert(widget, stateBits(c, readNetWmState(c, id)));
            connect(widget, &QObject::destroyed, this,
                    [this, widget] { m_initial.remove(widget); });
        }

        const unsigned wanted = hide ? (initial.value() | kHiddenStates) : initial.value();
        if (window->isVisible())
            requestMapped(c, id, wanted);
        else
            writeUnmapped(c, id, wanted);
        xcb_flush(c);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show arrives before the window is mapped, the moment to set the hint directly.
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
            if (watched->isWidgetType())
                apply(static_cast<QWidget *>(watched));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QHash<const QWidget *, unsigned> m_initial;
};

QPointer<WindowWatcher> s_watcher;

WindowWatcher *watcher()
{
    if (!s_watcher && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        s_watcher = new WindowWatcher(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(s_watcher);
    }
    return s_watcher;
}

} // namespace

TIconHide::TIconHide(QObject *parent) : QObject(parent)
{
    watcher();
    setHidden(true);
}

TIconHide::~TIconHide() = default;

bool TIconHide::Hidden() const
{
    return s_hidden;
}

void TIconHide::setHidden(bool hidden)
{
    if (hidden == s_hidden)
        return;
    s_hidden = hidden;
    if (WindowWatcher *w = watcher()) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            w->apply(window);
    }
}
