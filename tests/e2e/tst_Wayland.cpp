// The shipped program on a real Wayland compositor: Debian's weston, headless with its pixman
// renderer, or nested in the test's X server where a drag needs a pointer to drive. Screenshots
// come from weston's own screenshot tool, which its --debug switch allows.
#include "ui/Layout.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <vector>

namespace
{

constexpr QRgb kBackground = 0xff00ff00;
constexpr int kStartMs = 60000;
constexpr int kOutputWidth = 1024;
constexpr int kOutputHeight = 768;
// A point of the test's X screen (tests/run-x11.sh: 1280x1024) outside the nested weston.
constexpr QPoint kScreenCorner(1279, 1023);

enum class Backend { Headless, NestedInX };

QColor keyColor()
{
    const quint32 bgr = Layout::kKeyColor;
    return QColor(int(bgr & 0xff), int(bgr >> 8 & 0xff), int(bgr >> 16 & 0xff));
}

// Pink in any blend: red and blue both well above green, as no pixel of the skin is.
bool pinkish(QRgb pixel)
{
    return qRed(pixel) > qGreen(pixel) + 25 && qBlue(pixel) > qGreen(pixel) + 25;
}

int countPixels(const QImage &shot, bool (*match)(QRgb))
{
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            count += match(shot.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// The program's window in a screenshot: rows and columns that are mostly not background. A
// pointer drawn by the compositor is too small to count.
QRect windowIn(const QImage &shot)
{
    constexpr int kMinimum = 100;
    std::vector<int> rows(std::size_t(shot.height())), columns(std::size_t(shot.width()));
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (shot.pixel(x, y) != kBackground) {
                ++rows[std::size_t(y)];
                ++columns[std::size_t(x)];
            }
        }
    }
    QRect box;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (rows[std::size_t(y)] > kMinimum && columns[std::size_t(x)] > kMinimum)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

QString runTool(const QString &tool, const QStringList &args)
{
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(20000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// One weston with a private runtime folder, a plain background and no panel.
class Weston
{
public:
    ~Weston()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }

    bool start(Backend backend, int scale)
    {
        QFile config(m_runtime.filePath("weston.ini"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("[core]\nidle-time=0\n"
                     "[shell]\nbackground-color=0xff00ff00\npanel-position=none\n"
                     "locking=false\nanimation=none\nstartup-animation=none\n");
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{backend == Backend::Headless ? "--backend=headless-backend.so"
                                                      : "--backend=x11-backend.so",
                         "--use-pixman",
                         "--debug",
                         "--socket=" + socket(),
                         "--config=" + config.fileName(),
                         QString("--width=%1").arg(kOutputWidth),
                         QString("--height=%1").arg(kOutputHeight),
                         QString("--scale=%1").arg(scale)};
        m_process.start("weston", args);
        if (!m_process.waitForStarted())
            return false;
        const QString path = m_runtime.filePath(socket());
        for (int i = 0; i < 1200 && m_process.state() == QProcess::Running; ++i) {
            if (QFileInfo(path).exists())
                return true;
            m_process.waitForFinished(50);
        }
        return false;
    }

    QString socket() const { return QStringLiteral("wayland-test"); }
    QString runtime() const { return m_runtime.path(); }
    QString log() { return QString::fromLocal8Bit(m_process.readAll()); }

    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WAYLAND_DISPLAY", socket());
        env.insert("XDG_RUNTIME_DIR", runtime());
        return env;
    }

    QImage screenshot()
    {
        QTemporaryDir folder;
        QProcess shooter;
        shooter.setProcessEnvironment(clientEnvironment());
        shooter.setWorkingDirectory(folder.path());
        shooter.start("weston-screenshooter", {});
        if (!shooter.waitForFinished(20000) || shooter.exitCode() != 0)
            return QImage();
        const QStringList files = QDir(folder.path()).entryList({"*.png"});
        if (files.size() != 1)
            return QImage();
        return QImage(folder.filePath(files.first())).convertToFormat(QImage::Format_RGB32);
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
};

} // namespace

class tst_Wayland : public QObject
{
    Q_OBJECT

    QTemporaryDir m_image;

    // The program as a person starts it on a Wayland desktop without X: no platform chosen.
    QProcessEnvironment programEnvironment(const Weston &weston) const
    {
        QProcessEnvironment env = weston.clientEnvironment();
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("P2K_PHONE_DIR", m_image.path());
        return env;
    }

    // Waits until the window shows whole, at its size on that scale.
    QRect waitForWindow(Weston &weston, qreal scale, QImage *shot)
    {
        const QSize expected =
            (QSizeF(Layout::kWindow.width, Layout::kWindow.height) * scale).toSize();
        QRect box;
        const auto whole = [&] {
            *shot = weston.screenshot();
            box = windowIn(*shot);
            return qAbs(box.width() - expected.width()) <= 1 &&
                   qAbs(box.height() - expected.height()) <= 1;
        };
        for (QDeadlineTimer deadline(kStartMs); !deadline.hasExpired() && !whole();)
            QTest::qWait(50);
        return whole() ? box : QRect();
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("weston").isEmpty())
            QSKIP("weston is not installed (tools/install-deps.sh installs it)");
        Weston probe;
        if (!probe.start(Backend::Headless, 1))
            QSKIP(qPrintable("weston cannot start here: " + probe.log()));
        QProcess reset;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("P2K_PHONE_DIR", m_image.path());
        reset.setProcessEnvironment(env);
        reset.start(PHONECTL, {"reset"});
        QVERIFY(reset.waitForFinished(10000));
        QCOMPARE(reset.exitCode(), 0);
    }
    void cleanupTestCase()
    {
        // The sample phone has names in its own code page, which QDir cannot spell to remove.
        std::filesystem::remove_all(QFile::encodeName(m_image.path()).toStdString());
    }

    void startsQuietlyWithClearCorners_data()
    {
        QTest::addColumn<int>("outputScale");   // weston's own
        QTest::addColumn<QByteArray>("factor"); // QT_SCALE_FACTOR, empty for none
        QTest::addColumn<qreal>("scale");       // what the window ends up at

        QTest::newRow("1x") << 1 << QByteArray() << 1.0;
        QTest::newRow("1.5x") << 1 << QByteArray("1.5") << 1.5;
        QTest::newRow("2x output") << 2 << QByteArray() << 2.0;
    }
    void startsQuietlyWithClearCorners()
    {
        QFETCH(int, outputScale);
        QFETCH(QByteArray, factor);
        QFETCH(qreal, scale);

        Weston weston;
        QVERIFY2(weston.start(Backend::Headless, outputScale), qPrintable(weston.log()));
        QProcess program;
        QProcessEnvironment env = programEnvironment(weston);
        if (!factor.isEmpty())
            env.insert("QT_SCALE_FACTOR", factor);
        program.setProcessEnvironment(env);
        program.start(PHONEMEDIA, {});
        QVERIFY(program.waitForStarted());

        QImage shot;
        const QRect box = waitForWindow(weston, scale, &shot);
        QVERIFY2(!box.isEmpty(), "the window never showed whole on weston");
        QCOMPARE(countPixels(shot, [](QRgb p) { return p == keyColor().rgb(); }), 0);
        QCOMPARE(countPixels(shot, pinkish), 0);
        // The cut-out corners show what lies behind the window.
        for (const QPoint &corner :
             {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
            QCOMPARE(shot.pixel(corner), kBackground);

        QCOMPARE(program.state(), QProcess::Running);
        QCOMPARE(program.readAllStandardError(), QByteArray());
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
    }

    void aSecondStartHandsOverAndExits()
    {
        Weston weston;
        QVERIFY2(weston.start(Backend::Headless, 1), qPrintable(weston.log()));
        QProcess first;
        first.setProcessEnvironment(programEnvironment(weston));
        first.start(PHONEMEDIA, {});
        QImage shot;
        QVERIFY2(!waitForWindow(weston, 1, &shot).isEmpty(), "the window never showed");

        // As a launcher starts it: with the token the compositor gave for this start.
        QProcess second;
        QProcessEnvironment env = programEnvironment(weston);
        env.insert("XDG_ACTIVATION_TOKEN", "token-of-this-start");
        second.setProcessEnvironment(env);
        second.start(PHONEMEDIA, {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardError(), QByteArray());

        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(first.readAllStandardError(), QByteArray());
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    // Both an X server and a Wayland compositor answer, as on a Wayland desktop with XWayland.
    void aChoiceOfWindowSystem_data()
    {
        QTest::addColumn<QString>("variable"); // QT_QPA_PLATFORM, "<unset>" for none
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("session"); // XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP
        QTest::addColumn<bool>("onX");

        const QString unset = "<unset>";
        QTest::newRow("none chosen: X") << unset << QStringList() << QByteArray() << true;
        QTest::newRow("none chosen in a GNOME Wayland session: X, quietly")
            << unset << QStringList() << QByteArray("wayland GNOME") << true;
        QTest::newRow("none chosen in a KDE Wayland session: X")
            << unset << QStringList() << QByteArray("wayland KDE") << true;
        QTest::newRow("the variable chooses Wayland")
            << "wayland" << QStringList() << QByteArray("wayland KDE") << false;
        QTest::newRow("the option chooses Wayland")
            << unset << QStringList{"-platform", "wayland"} << QByteArray() << false;
        QTest::newRow("the option chooses X")
            << unset << QStringList{"-platform", "xcb"} << QByteArray("wayland KDE") << true;
    }
    void aChoiceOfWindowSystem()
    {
        QFETCH(QString, variable);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, session);
        QFETCH(bool, onX);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server beside weston (tests/run-x11.sh gives one)");

        Weston weston;
        QVERIFY2(weston.start(Backend::Headless, 1), qPrintable(weston.log()));
        QProcessEnvironment env = weston.clientEnvironment();
        env.insert("P2K_PHONE_DIR", m_image.path());
        env.remove("QT_QPA_PLATFORM");
        if (variable != "<unset>")
            env.insert("QT_QPA_PLATFORM", variable);
        if (!session.isEmpty()) {
            env.insert("XDG_SESSION_TYPE", session.split(' ').value(0));
            env.insert("XDG_CURRENT_DESKTOP", session.split(' ').value(1));
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(PHONEMEDIA, args);
        QVERIFY(program.waitForStarted());

        if (onX) {
            QString window;
            for (QDeadlineTimer deadline(kStartMs); window.isEmpty() && !deadline.hasExpired();)
                window = runTool("xdotool", {"search", "--onlyvisible", "--pid",
                                             QString::number(program.processId())});
            QVERIFY2(!window.isEmpty(), "the window never showed on X");
        } else {
            QImage shot;
            QVERIFY2(!waitForWindow(weston, 1, &shot).isEmpty(),
                     "the window never showed on weston");
        }
        QCOMPARE(program.state(), QProcess::Running);
        QCOMPARE(program.readAllStandardError(), QByteArray());
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
    }

    // The compositor moves the window for any button; weston nested in the test's X server
    // takes the pointer from there.
    void dragWithAnyButtonMovesTheWindow_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << 1;
        QTest::newRow("middle") << 2;
        QTest::newRow("right") << 3;
    }
    void dragWithAnyButtonMovesTheWindow()
    {
        QFETCH(int, button);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server to nest weston in (tests/run-x11.sh gives one)");

        Weston weston;
        QVERIFY2(weston.start(Backend::NestedInX, 1), qPrintable(weston.log()));
        const QString output =
            runTool("xdotool", {"search", "--sync", "--class", "^Weston Compositor$"})
                .section('\n', 0, 0);
        QVERIFY(!output.isEmpty());
        QProcess program;
        program.setProcessEnvironment(programEnvironment(weston));
        program.start(PHONEMEDIA, {});
        QImage shot;
        const QRect start = waitForWindow(weston, 1, &shot);
        QVERIFY2(!start.isEmpty(), "the window never showed");

        const QPoint grip = start.topLeft() + QPoint(200, 20); // the title strip of the skin
        const QPoint drop = grip + QPoint(60, 40);
        const auto pointerTo = [&](const QPoint &p) {
            runTool("xdotool", {"mousemove", "--window", output, QString::number(p.x()),
                                QString::number(p.y())});
        };
        // Nested weston follows the X pointer by its motion, from where it last came in: come
        // in afresh, straight to the grip, so both agree where it is.
        runTool("xdotool", {"mousemove", "--sync", QString::number(kScreenCorner.x()),
                            QString::number(kScreenCorner.y())});
        pointerTo(grip);
        runTool("xdotool", {"mousedown", QString::number(button)});
        // The compositor's move starts once the program asks; until then, motion is the
        // pointer's alone. Each nudge reaches the move once it is on, wherever it started.
        const auto moved = [&] {
            pointerTo(drop + QPoint(0, 1));
            pointerTo(drop);
            return windowIn(weston.screenshot()).topLeft() == start.topLeft() + QPoint(60, 40);
        };
        bool there = false;
        for (QDeadlineTimer deadline(kStartMs); !deadline.hasExpired() && !there;)
            there = moved();
        runTool("xdotool", {"mouseup", QString::number(button)});
        QVERIFY2(there, "the window did not follow the drag");

        QCOMPARE(program.readAllStandardError(), QByteArray());
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(tst_Wayland)
#include "tst_Wayland.moc"
