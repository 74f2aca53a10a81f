#include "ui/IconHide.h"

#include <QDialog>
#include <QGuiApplication>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// Runs on a real X server with a window manager: the taskbar hint must land on the main windows
// and come off again exactly, and nothing may keep them above other programs' windows.
namespace
{

using AtomNames = QSet<QByteArray>;

const AtomNames kOffTaskbar{"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};
const QByteArray kAbove("_NET_WM_STATE_ABOVE");

xcb_connection_t *connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char *name)
{
    xcb_connection_t *c = connection();
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

QByteArray atomName(xcb_atom_t a)
{
    xcb_connection_t *c = connection();
    xcb_get_atom_name_reply_t *reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
    QByteArray name;
    if (reply)
        name = QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

xcb_window_t xid(const QWidget &w)
{
    return xcb_window_t(w.windowHandle()->winId());
}

std::vector<xcb_atom_t> atomList(xcb_window_t window, const char *property)
{
    xcb_connection_t *c = connection();
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(property), XCB_ATOM_ATOM, 0, 1024), nullptr);
    std::vector<xcb_atom_t> result;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        result.assign(data, data + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
    }
    std::free(reply);
    return result;
}

xcb_window_t transientFor(const QWidget &w)
{
    xcb_connection_t *c = connection();
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xid(w), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    xcb_window_t result = XCB_WINDOW_NONE;
    if (reply && reply->format == 32 && reply->value_len == 1)
        result = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return result;
}

AtomNames netWmState(const QWidget &w)
{
    AtomNames names;
    for (xcb_atom_t a : atomList(xid(w), "_NET_WM_STATE"))
        names.insert(atomName(a));
    return names;
}

void writeNetWmState(const QWidget &w, const AtomNames &names)
{
    std::vector<xcb_atom_t> atoms;
    for (const QByteArray &name : names)
        atoms.push_back(atom(name.constData()));
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, xid(w), atom("_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    xcb_flush(connection());
}

// The window manager marks a window it has taken over with WM_STATE.
bool managed(const QWidget &w)
{
    xcb_connection_t *c = connection();
    const xcb_atom_t wmState = atom("WM_STATE");
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, xid(w), wmState, wmState, 0, 2), nullptr);
    // NormalState (1) or IconicState (3); WithdrawnState (0) or no property once let go.
    const bool result = reply && reply->format == 32 && reply->value_len > 0 &&
                        *static_cast<const uint32_t *>(xcb_get_property_value(reply)) != 0;
    std::free(reply);
    return result;
}

bool showAndWaitManaged(QWidget &w)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    return QTest::qWaitFor([&w] { return managed(w); });
}

// A window manager that has only just started may drop the first map requests; map a first
// window until it is taken, so the tests start with a working manager.
bool windowManagerReady()
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        QWidget probe;
        probe.show();
        if (QTest::qWaitFor([&probe] { return managed(probe); }, 1000))
            return true;
    }
    return false;
}

} // namespace

class tst_IconHideX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hiddenBeforeFirstShow();
    void restoresExactInitialState_data();
    void restoresExactInitialState();
    void unchangedValueAndSecondInstanceDoNothing();
    void dialogsAreLeftToTheWindowManager_data();
    void dialogsAreLeftToTheWindowManager();
    void closingTheWindowStillEndsTheProgram();

private:
    AtomNames m_plainState; // a normal window's state, seen before any instance exists
};

void tst_IconHideX11::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(windowManagerReady());
    QWidget plain;
    QVERIFY(showAndWaitManaged(plain));
    m_plainState = netWmState(plain);
    QVERIFY(!m_plainState.contains("_NET_WM_STATE_SKIP_TASKBAR"));
}

void tst_IconHideX11::hiddenBeforeFirstShow()
{
    // As in the program: the component comes with the window, which is shown afterwards.
    QWidget window;
    TIconHide hide(&window);
    QVERIFY(hide.Hidden());
    QVERIFY(showAndWaitManaged(window));
    QTRY_VERIFY(netWmState(window).contains(kOffTaskbar));
    // Off the taskbar, but an ordinary window that other programs' windows may cover.
    QVERIFY(!netWmState(window).contains(kAbove));

    // Still a normal window that takes focus and ends the program when closed.
    QCOMPARE(window.windowType(), Qt::Window);
    QVERIFY(window.testAttribute(Qt::WA_QuitOnClose));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // The window manager forgets the hint when the window is unmapped; it comes back on show.
    window.hide();
    QVERIFY(QTest::qWaitFor([&window] { return !managed(window); }));
    QVERIFY(showAndWaitManaged(window));
    QTRY_VERIFY(netWmState(window).contains(kOffTaskbar));

    hide.setHidden(false);
    QTRY_COMPARE(netWmState(window), m_plainState);
}

void tst_IconHideX11::restoresExactInitialState_data()
{
    QTest::addColumn<bool>("stayOnTop");
    QTest::newRow("normal window") << false;
    QTest::newRow("window kept on top") << true;
}

void tst_IconHideX11::restoresExactInitialState()
{
    QFETCH(bool, stayOnTop);
    TIconHide hide;
    hide.setHidden(false);

    QWidget window;
    if (stayOnTop)
        window.setWindowFlag(Qt::WindowStaysOnTopHint);
    QVERIFY(showAndWaitManaged(window));
    const AtomNames initial = netWmState(window);
    QCOMPARE(initial.contains("_NET_WM_STATE_ABOVE"), stayOnTop);

    // Twice, so the second round starts from a state the first one produced.
    for (int round = 0; round < 2; ++round) {
        hide.setHidden(true);
        QTRY_COMPARE(netWmState(window), initial | kOffTaskbar);
        QVERIFY(window.isVisible());
        hide.setHidden(false);
        QTRY_COMPARE(netWmState(window), initial);
    }
}

void tst_IconHideX11::unchangedValueAndSecondInstanceDoNothing()
{
    TIconHide first;
    QWidget window;
    QVERIFY(showAndWaitManaged(window));
    QTRY_VERIFY(netWmState(window).contains(kOffTaskbar));

    // Withdrawn, the window's state is plain client data: anything rewriting it would show.
    window.hide();
    QVERIFY(QTest::qWaitFor([&window] { return !managed(window); }));
    const AtomNames marker{"_NET_WM_STATE_STICKY"};
    writeNetWmState(window, marker);

    first.setHidden(true);
    TIconHide second;
    QVERIFY(second.Hidden());
    QCOMPARE(netWmState(window), marker);
}

void tst_IconHideX11::dialogsAreLeftToTheWindowManager_data()
{
    QTest::addColumn<bool>("owned");
    QTest::newRow("dialog over a window") << true;
    QTest::newRow("dialog without a window") << false;
}

void tst_IconHideX11::dialogsAreLeftToTheWindowManager()
{
    QFETCH(bool, owned);
    QWidget window;
    TIconHide hide(&window);
    QVERIFY(showAndWaitManaged(window));
    QTRY_VERIFY(netWmState(window).contains(kOffTaskbar));

    // Shown while the flag is on: the moment a new window would be marked.
    QDialog dialog(owned ? &window : nullptr);
    QVERIFY(showAndWaitManaged(dialog));
    if (owned) {
        // Transient for its window, it has no taskbar entry of its own to hide.
        QCOMPARE(transientFor(dialog), xid(window));
        QVERIFY(!netWmState(dialog).intersects(kOffTaskbar));
    } else {
        // Nothing to stand under, so it would get an entry of its own.
        QTRY_VERIFY(netWmState(dialog).contains(kOffTaskbar));
    }
    QVERIFY(!netWmState(dialog).contains(kAbove));
}

void tst_IconHideX11::closingTheWindowStillEndsTheProgram()
{
    QWidget window;
    TIconHide hide(&window);
    QVERIFY(showAndWaitManaged(window));
    QTRY_VERIFY(netWmState(window).contains(kOffTaskbar));

    QTimer::singleShot(0, &window, &QWidget::close);
    // Only reached if closing the window did not end the event loop.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(tst_IconHideX11)
#include "tst_IconHideX11.moc"
