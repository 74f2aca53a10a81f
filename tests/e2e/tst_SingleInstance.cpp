#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <filesystem>

// Starting the shipped program while it runs brings its window to the front instead of a
// second one.
namespace
{

QString runTool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QStringList ourWindows()
{
    const QString found = runTool({"search", "--onlyvisible", "--name", "^phonemedia$"});
    return found.isEmpty() ? QStringList() : found.split('\n');
}

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir image, runtime;
    QProcessEnvironment env;

    QString startAndWaitForWindow(QProcess &program)
    {
        program.setProcessEnvironment(env);
        program.start(PHONEMEDIA, {});
        if (!program.waitForStarted())
            return QString();
        QString window;
        for (int i = 0; i < 100 && window.isEmpty(); ++i) {
            window =
                runTool({"search", "--onlyvisible", "--pid", QString::number(program.processId())})
                    .section('\n', 0, 0);
            if (window.isEmpty())
                QTest::qWait(100);
        }
        return window;
    }

private slots:
    void initTestCase()
    {
        env = QProcessEnvironment::systemEnvironment();
        env.insert("P2K_PHONE_DIR", image.path());
        // Our own runtime folder: the meeting socket of an earlier run cannot be in the way.
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        QProcess reset;
        reset.setProcessEnvironment(env);
        reset.start(PHONECTL, {"reset"});
        QVERIFY(reset.waitForFinished(10000));
        QCOMPARE(reset.exitCode(), 0);
    }
    void cleanupTestCase()
    {
        // The sample phone has names in its own code page, which QDir cannot spell to remove.
        std::filesystem::remove_all(QFile::encodeName(image.path()).toStdString());
    }

    void aSecondStartBringsTheFirstWindowToTheFront()
    {
        QProcess first;
        const QString window = startAndWaitForWindow(first);
        QVERIFY2(!window.isEmpty(), "the program's window never showed");

        // Another program's window takes the focus and covers ours.
        QWidget other;
        other.setWindowTitle("another program");
        other.setGeometry(0, 0, 1280, 1024);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // As a person's click on it would, through the window manager.
        runTool({"windowactivate", "--sync", QString::number(other.winId())});
        QTRY_COMPARE(runTool({"getactivewindow"}), QString::number(other.winId()));

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(PHONEMEDIA, {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QTRY_COMPARE(runTool({"getactivewindow"}), window);
        QCOMPARE(ourWindows(), QStringList({window}));
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(5000));
    }

    // A run that crashed leaves its socket behind; the next start must not take it for a
    // running program.
    void aSocketLeftByACrashDoesNotStopTheNextStart()
    {
        QProcess crashed;
        QVERIFY(!startAndWaitForWindow(crashed).isEmpty());
        crashed.kill();
        QVERIFY(crashed.waitForFinished(5000));
        QVERIFY(!QDir(runtime.path()).entryList(QDir::System).isEmpty());
        QTRY_VERIFY(ourWindows().isEmpty());

        QProcess next;
        const QString window = startAndWaitForWindow(next);
        QVERIFY2(!window.isEmpty(), "the program did not start after a crashed run");
        QCOMPARE(next.state(), QProcess::Running);

        // And it is the one a further start now finds.
        QProcess further;
        further.setProcessEnvironment(env);
        further.start(PHONEMEDIA, {});
        QVERIFY(further.waitForFinished(10000));
        QCOMPARE(further.exitCode(), 0);
        QCOMPARE(ourWindows(), QStringList({window}));

        next.terminate();
        QVERIFY(next.waitForFinished(5000));
    }
};

QTEST_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
