#include "tests/support/FakePhone.h"
#include "tests/support/LocalFiles.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/Image.h"
#include "ui/Media.h"
#include "ui/ProgressLine.h"

#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

// What only a window system shows: the cut-out corners, the taskbar hint, how our windows stack
// with other programs' and moving by the skin.
namespace
{

// The windows of ours that come up over the main window.
enum class Opened { FileDialog, UploadMessage, ErrorBox };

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

// One property of a window as xprop prints it, or its "not found" line.
QString windowProperty(WId window, const char *name)
{
    return run("xprop", {"-id", QString::number(window), QString::fromLatin1(name)});
}

// The window ids xprop lists after "window id #".
QList<WId> windowIds(const QString &xpropLine)
{
    QList<WId> ids;
    const qsizetype hash = xpropLine.indexOf('#');
    if (hash < 0)
        return ids;
    for (const QString &id : xpropLine.mid(hash + 1).split(',', Qt::SkipEmptyParts))
        ids << WId(id.trimmed().toULongLong(nullptr, 16));
    return ids;
}

WId transientFor(WId window)
{
    return windowIds(windowProperty(window, "WM_TRANSIENT_FOR")).value(0);
}

// Bottom to top, as the window manager stacks its windows.
QList<WId> stacking()
{
    return windowIds(run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
}

bool isAbove(WId upper, WId lower)
{
    const QList<WId> order = stacking();
    return order.contains(lower) && order.indexOf(upper) > order.indexOf(lower);
}

void activate(WId window)
{
    xdotool({"windowactivate", QString::number(window)});
}

// Mapped, and taken over by the window manager if one runs.
bool waitShown(QWidget *window)
{
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    return !windowManagerRunning() || QTest::qWaitFor([window] {
        return windowProperty(window->winId(), "WM_STATE").contains("Normal");
    });
}

// Another program's window, to put in front of ours.
class OtherProgram
{
public:
    ~OtherProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool start()
    {
        const QString title =
            QStringLiteral("other program %1").arg(QCoreApplication::applicationPid());
        m_process.start("xmessage", {"-title", title, "another program"});
        if (!m_process.waitForStarted())
            return false;
        m_id = WId(run("xdotool", {"search", "--sync", "--onlyvisible", "--name", title})
                       .section('\n', 0, 0)
                       .toULongLong());
        return m_id != 0;
    }
    WId id() const { return m_id; }

private:
    QProcess m_process;
    WId m_id = 0;
};

QColor screenPixel(const QPoint &global)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return shot.pixelColor(global);
}

} // namespace

Q_DECLARE_METATYPE(Opened)

class tst_WindowX11 : public QObject, public WindowFixture
{
    Q_OBJECT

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
        QVERIFY(showWindow(Ticks::Running));
        QTest::qWait(300);
    }
    void cleanup() { w.reset(); }

    // A long upload runs off the window's thread: the window goes on painting (here the busy
    // bar, on screen, over the hint line) while the phone holds the write.
    void keepsPaintingDuringALongUpload()
    {
        FakePhone::State &phone = FakePhone::state();
        phone.volume = QByteArray("\0/a", 3);
        phone.freeBytes = 1 << 30;
        w->ReadPhLabClick();
        w->ReadMobile();
        QTemporaryDir dir;
        const QString path = makeLocalFile(QDir(dir.path()), "long.mp4", 1 << 20);
        QVERIFY(!path.isEmpty());
        struct PaintCount : QObject {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                paints += e->type() == QEvent::Paint;
                return false;
            }
        } counter;
        phone.holdWrites = true;
        w->FilesDropped(MediaCategory::Audio, {path});
        QTRY_VERIFY(phone.writeHeld);
        QTRY_VERIFY(w->ProgressLine->isVisible());
        w->ProgressLine->installEventFilter(&counter);
        // The busy bar moves, so it keeps being painted while the write is held.
        QTRY_VERIFY(counter.paints >= 5);
        QVERIFY(phone.writeHeld);
        const QPoint bar = w->ProgressLine->mapToGlobal(w->ProgressLine->rect().center());
        const QColor skin = w->Image1->picture().toImage().pixelColor(w->mapFromGlobal(bar));
        QTRY_VERIFY(screenPixel(bar) != skin);
        ModalDriver driver;
        FakePhone::releaseWrites();
        QTRY_COMPARE(driver.boxes.size(), 1);
        QVERIFY(!w->ProgressLine->isVisible());
    }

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
        QTRY_VERIFY(
            windowProperty(w->winId(), "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"));
        QVERIFY(!windowProperty(w->winId(), "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
    }

    void otherProgramsCanCoverTheWindow()
    {
        if (!windowManagerRunning())
            QSKIP("stacking needs a window manager");
        OtherProgram other;
        QVERIFY(other.start());
        activate(w->winId());
        QTRY_VERIFY(isAbove(w->winId(), other.id()));
        activate(other.id());
        QTRY_VERIFY(isAbove(other.id(), w->winId()));
    }

    void dialogsAreTransientForTheMainWindow_data()
    {
        QTest::addColumn<Opened>("opened");
        QTest::newRow("file dialog") << Opened::FileDialog;
        QTest::newRow("upload message") << Opened::UploadMessage;
        QTest::newRow("error box") << Opened::ErrorBox;
    }
    void dialogsAreTransientForTheMainWindow()
    {
        QFETCH(Opened, opened);
        // Another program has the focus: no window of ours is the active one.
        OtherProgram other;
        if (windowManagerRunning()) {
            QVERIFY(other.start());
            activate(other.id());
            QTRY_VERIFY(!QApplication::activeWindow());
        }

        // Read while it is up: a box's window goes when the box closes.
        struct Seen {
            WId transientFor = 0;
            QString state;
        };
        std::optional<Seen> seen;
        const auto look = [&seen](QWidget *window) {
            if (window && waitShown(window))
                seen = Seen{transientFor(window->winId()),
                            windowProperty(window->winId(), "_NET_WM_STATE")};
        };
        ModalDriver driver;
        QTemporaryDir dir;
        switch (opened) {
        case Opened::FileDialog:
            driver.onDialog = [&look](QFileDialog *dialog) {
                look(dialog);
                dialog->reject();
            };
            w->ShowCategory(MediaCategory::Audio);
            w->LoadLabClick();
            break;
        case Opened::UploadMessage: {
            // No free memory read yet: any file brings the message that it does not fit.
            QFile file(dir.filePath("tone.mp3"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("tone") == 4);
            file.close();
            driver.onDialog = [path = file.fileName()](QFileDialog *dialog) {
                ModalDriver::typeName(dialog, path);
            };
            driver.whileBoxShown = [&look] { look(QApplication::activeModalWidget()); };
            w->ShowCategory(MediaCategory::Audio);
            w->LoadLabClick();
            // The upload ends on its own thread; its box comes once it has.
            QTRY_COMPARE(driver.boxes.size(), 1);
            break;
        }
        case Opened::ErrorBox:
            driver.whileBoxShown = [&look] { look(QApplication::activeModalWidget()); };
            TApplication::showError(QStringLiteral("Out of memory"));
            break;
        }

        QVERIFY(seen);
        QCOMPARE(seen->transientFor, w->winId());
        QVERIFY(!seen->state.contains("_NET_WM_STATE_ABOVE"));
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

PHONEMEDIA_WINDOW_TEST_MAIN(tst_WindowX11)

#include "tst_WindowX11.moc"
