#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

// Starts the shipped program on the virtual phone, as a user would, and reads the screen. The
// program and phonectl are the build's, or other copies of them (an installed or unpacked
// package) named by $PHONEMEDIA_PROGRAM and $PHONEMEDIA_PHONECTL.
namespace
{

QString toolPath(const char *variable, const char *builtIn)
{
    const QString path = qEnvironmentVariable(variable);
    return path.isEmpty() ? QString::fromUtf8(builtIn) : path;
}

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QString runTool(const QStringList &args)
{
    return run("xdotool", args);
}

// The list's lines of navy text: rows of pixels with navy in them, grouped into lines.
int navyLines(const QImage &window)
{
    const QRect list(8 + 3, 78 + 3, 279 - 6 - 16,
                     159 - 6); // inside the frame, left of a scroll bar
    int lines = 0;
    bool inLine = false;
    for (int y = list.top(); y <= list.bottom(); ++y) {
        bool navy = false;
        for (int x = list.left(); x <= list.right() && !navy; ++x) {
            const QColor c = window.pixelColor(x, y);
            navy = c.blue() - c.red() >= 40 && c.blue() - c.green() >= 40;
        }
        if (navy && !inLine)
            ++lines;
        inLine = navy;
    }
    return lines;
}

} // namespace

// The program started on a fresh sample phone, until its window shows.
class RunningProgram
{
public:
    RunningProgram()
    {
        m_env.insert("P2K_PHONE_DIR", m_image.path());
        QProcess reset;
        reset.setProcessEnvironment(m_env);
        reset.start(toolPath("PHONEMEDIA_PHONECTL", PHONECTL), {"reset"});
        if (!reset.waitForFinished(10000) || reset.exitStatus() != QProcess::NormalExit ||
            reset.exitCode() != 0) {
            m_problem = "phonectl reset failed: " + reset.readAllStandardError();
            return;
        }
        m_program.setProcessEnvironment(m_env);
        m_program.start(toolPath("PHONEMEDIA_PROGRAM", PHONEMEDIA), {});
        if (!m_program.waitForStarted()) {
            m_problem = "the program did not start: " + m_program.errorString().toLocal8Bit();
            return;
        }
        for (int i = 0; i < 100 && m_window.isEmpty(); ++i) {
            m_window = runTool({"search", "--onlyvisible", "--pid",
                                QString::number(m_program.processId())})
                           .section('\n', 0, 0);
            if (m_window.isEmpty())
                QTest::qWait(100);
        }
        if (m_window.isEmpty())
            m_problem = "the program's window never showed: " + m_program.readAllStandardError();
    }
    ~RunningProgram()
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.terminate();
            m_program.waitForFinished(5000);
        }
        // The sample phone has names in its own code page, which QDir cannot spell to remove.
        std::filesystem::remove_all(QFile::encodeName(m_image.path()).toStdString());
    }

    // The xdotool id of the program's window, empty when it never showed; then why.
    const QString &window() const { return m_window; }
    const char *problem() const { return m_problem.constData(); }
    QString imagePath(const QString &relative) const { return m_image.filePath(relative); }
    bool quit()
    {
        m_program.terminate();
        return m_program.waitForFinished(5000);
    }

private:
    QTemporaryDir m_image;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QProcess m_program;
    QString m_window;
    QByteArray m_problem;
};

class tst_Program : public QObject
{
    Q_OBJECT

private slots:
    void readPhoneShowsTheSampleAudioFolder()
    {
        RunningProgram program;
        QVERIFY2(!program.window().isEmpty(), program.problem());

        int audioFiles = 0;
        QDirIterator it(program.imagePath("a/mobile/audio"), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            if (!it.next().contains("/a/mobile/audio/vavr/"))
                ++audioFiles;
        QVERIFY(audioFiles > 0);
        const int visibleRows = (159 - 6) / 13;
        QTest::qWait(1500); // connection poll and summary

        int x = 0, y = 0;
        for (const QString &line :
             runTool({"getwindowgeometry", "--shell", program.window()}).split('\n')) {
            if (line.startsWith("X="))
                x = line.mid(2).toInt();
            if (line.startsWith("Y="))
                y = line.mid(2).toInt();
        }
        const auto grab = [&] {
            return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 438, 364).toImage();
        };
        QCOMPARE(navyLines(grab()), 0); // the intro text covers the list area

        runTool({"mousemove", QString::number(x + 360), QString::number(y + 166), "click", "1"});
        QTRY_COMPARE(navyLines(grab()), qMin(audioFiles, visibleRows));

        QVERIFY(program.quit());
    }

    // The desktop matches the window to its launcher by class and shows the window's own icon.
    void windowCarriesTheIconAndTheApplicationId()
    {
        RunningProgram program;
        QVERIFY2(!program.window().isEmpty(), program.problem());

        const QString wmClass = run("xprop", {"-id", program.window(), "WM_CLASS"});
        QCOMPARE(wmClass,
                 QStringLiteral("WM_CLASS(STRING) = \"phonemedia\", \"" PHONEMEDIA_APP_ID "\""));
        const QString icon = run("xprop", {"-id", program.window(), "_NET_WM_ICON"});
        for (const int size : {16, 32, 48, 64})
            QVERIFY2(icon.contains(QStringLiteral("Icon (%1 x %1)").arg(size)),
                     qPrintable(icon.left(200)));
    }
};

QTEST_MAIN(tst_Program)
#include "tst_Program.moc"
