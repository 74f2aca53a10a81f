#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

// Starts the shipped program on the virtual phone, as a user would, and reads the screen.
namespace
{

QString runTool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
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

class tst_Program : public QObject
{
    Q_OBJECT

private slots:
    void readPhoneShowsTheSampleAudioFolder()
    {
        QTemporaryDir image;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("P2K_PHONE_DIR", image.path());
        QProcess reset;
        reset.setProcessEnvironment(env);
        reset.start(PHONECTL, {"reset"});
        QVERIFY(reset.waitForFinished(10000));
        QCOMPARE(reset.exitCode(), 0);

        int audioFiles = 0;
        QDirIterator it(image.filePath("a/mobile/audio"), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            if (!it.next().contains("/a/mobile/audio/vavr/"))
                ++audioFiles;
        QVERIFY(audioFiles > 0);
        const int visibleRows = (159 - 6) / 13;

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(PHONEMEDIA, {});
        QVERIFY(program.waitForStarted());
        QString window;
        for (int i = 0; i < 100 && window.isEmpty(); ++i) {
            window =
                runTool({"search", "--onlyvisible", "--pid", QString::number(program.processId())})
                    .section('\n', 0, 0);
            if (window.isEmpty())
                QTest::qWait(100);
        }
        QVERIFY2(!window.isEmpty(), "the program's window never showed");
        QTest::qWait(1500); // connection poll and summary

        int x = 0, y = 0;
        for (const QString &line : runTool({"getwindowgeometry", "--shell", window}).split('\n')) {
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

        program.terminate();
        QVERIFY(program.waitForFinished(5000));
        // The sample phone has names in its own code page, which QDir cannot spell to remove.
        std::filesystem::remove_all(QFile::encodeName(image.path()).toStdString());
    }
};

QTEST_MAIN(tst_Program)
#include "tst_Program.moc"
