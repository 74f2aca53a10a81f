#include "tests/fake/FakePhone.h"
#include "ui/Application.h"
#include "ui/Image.h"
#include "ui/Media.h"

#include <QProcess>
#include <QScreen>
#include <QTest>
#include <memory>

// What only a window system shows: the cut-out corners, the taskbar hint and moving by the skin.
namespace
{

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void xdotool(const QStringList &args)
{
    run("xdotool", args);
}

bool windowManagerRunning()
{
    return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
}

QColor screenPixel(const QPoint &global)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return shot.pixelColor(global);
}

} // namespace

class WindowX11Test : public QObject
{
    Q_OBJECT

    std::unique_ptr<TOne> w;

    // Where the window really is on the screen, as the X server says.
    QPoint framePos()
    {
        const QString out =
            run("xdotool", {"getwindowgeometry", "--shell", QString::number(w->winId())});
        int x = 0, y = 0;
        for (const QString &line : out.split('\n')) {
            if (line.startsWith("X="))
                x = line.mid(2).toInt();
            if (line.startsWith("Y="))
                y = line.mid(2).toInt();
        }
        return {x, y};
    }

private slots:
    void init()
    {
        FakePhone::reset();
        w = std::make_unique<TOne>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::qWait(300);
    }
    void cleanup() { w.reset(); }

    void cornersAreCutOut()
    {
        const QPoint origin = framePos();
        const QColor key(0xF9, 0xBF, 0xED);
        QCOMPARE(w->Image1->picture().toImage().pixelColor(0, 0), key);
        QTRY_VERIFY(screenPixel(origin + QPoint(1, 1)) != key);
        QVERIFY(screenPixel(origin + QPoint(436, 362)) != key);
        // Inside, the skin is drawn as it is.
        const QPoint inside(200, 300);
        QCOMPARE(screenPixel(origin + inside), w->Image1->picture().toImage().pixelColor(inside));
    }

    void windowIsOffTheTaskbar()
    {
        if (!windowManagerRunning())
            QSKIP("the taskbar hint needs a window manager");
        QTRY_VERIFY(run("xprop", {"-id", QString::number(w->winId()), "_NET_WM_STATE"})
                        .contains("_NET_WM_STATE_SKIP_TASKBAR"));
    }

    void dragWithAnyButtonMovesTheWindow_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << 1;
        QTest::newRow("right") << 3;
        QTest::newRow("middle") << 2;
    }
    void dragWithAnyButtonMovesTheWindow()
    {
        QFETCH(int, button);
        const QPoint start = framePos();
        const QPoint grip = start + QPoint(200, 20); // the title strip of the skin
        xdotool({"mousemove", QString::number(grip.x()), QString::number(grip.y())});
        QTest::qWait(100);
        xdotool({"mousedown", QString::number(button)});
        QTest::qWait(100);
        for (int step = 1; step <= 5; ++step) {
            xdotool({"mousemove", QString::number(grip.x() + 12 * step),
                     QString::number(grip.y() + 8 * step)});
            QTest::qWait(50);
        }
        QTRY_COMPARE(framePos(), start + QPoint(60, 40));
        xdotool({"mouseup", QString::number(button)});
        QTest::qWait(200);
        // Released: the window stays where it is when the mouse goes on.
        xdotool({"mousemove", QString::number(grip.x() + 150), QString::number(grip.y() + 150)});
        QTest::qWait(300);
        QCOMPARE(framePos(), start + QPoint(60, 40));
    }
};

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    WindowX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowX11.moc"
