/*
 * Stress tests for the phone library's connection callback. A PhoneStorm runs kCallers threads
 * that keep calling the connect procedure the fake library holds once a window has been made with
 * connectDuringInit set. Meanwhile the tests create and destroy windows, poll the connection
 * label, and shut the whole program down. busyWindow makes both timers fire as often as the event
 * loop allows, so polls and summary reads overlap the calls. The shutdown case runs in a child
 * process started with --exit-under-fire, and the parent checks only that the child ended normally
 * with code 0.
 */
#include "tests/support/FakePhone.h"
#include "tests/support/PhoneStorm.h"
#include "ui/Application.h"
#include "ui/Media.h"
#include "ui/XPLabel.h"

#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <memory>
#include <thread>

namespace
{

// Number of threads each PhoneStorm runs against the connect procedure.
constexpr int kCallers = 4;
// Enough notices that every window, poll and summary read meets some.
constexpr long long kStormCalls = kCallers * 5000;
// Two minutes, used for the QTRY wait on the storm and for the child process to finish.
constexpr int kStormTimeoutMs = 120000;
// main looks for this argument before anything else. The parent passes it when it starts this same
// executable as a child.
const char kExitUnderFire[] = "--exit-under-fire";

// A window whose poll and summary tick run as often as the event loop lets them.
std::unique_ptr<TOne> busyWindow()
{
    auto window = std::make_unique<TOne>();
    window->Timer1->setInterval(0);
    window->Timer2->setInterval(1);
    window->show();
    return window;
}

// The child process: the program runs and ends, application object and all, while the
// library's threads keep calling.
int exitUnderFire(int argc, char **argv)
{
    // Set before the application and window exist, so the fake library has a connect procedure to
    // hand to the storm.
    FakePhone::state().connectDuringInit = true;
    TApplication app(argc, argv);
    auto window = busyWindow();
    // Never deleted: its threads outlive main().
    auto *storm = new PhoneStorm(FakePhone::state().connectProc, kCallers);
    // Checks every 10 ms and closes the window once the storm has made kStormCalls calls, so exec
    // can return while the threads are still calling.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, window.get(), [&] {
        if (storm->calls() >= kStormCalls)
            window->close();
    });
    watch.start(10);
    const int code = app.exec();
    // The window goes and the storm is abandoned before app is destroyed at return, so the
    // application object ends with calls still arriving.
    window.reset();
    storm->abandon();
    return code;
}

} // namespace

class tst_ConnectionStress : public QObject
{
    Q_OBJECT

private slots:
    void init() { FakePhone::reset(); }

    // The first window exists only to obtain the connect procedure. The loop opens and closes at
    // least five windows and keeps going until 20000 calls have been made.
    void windowsComeAndGoUnderFire()
    {
        FakePhone::state().connectDuringInit = true;
        auto first = busyWindow();
        const PhoneStorm::ConnectProc proc = FakePhone::state().connectProc;
        QVERIFY(proc);
        first.reset();

        PhoneStorm storm(proc, kCallers);
        for (int windows = 0; windows < 5 || storm.calls() < kStormCalls; ++windows) {
            auto window = busyWindow();
            // A new window must not replace the procedure the threads are calling.
            QVERIFY(FakePhone::state().connectProc == proc);
            // One must equal the live window and be null again after reset.
            QCOMPARE(One, window.get());
            // 5 ms of event processing lets both timers fire while calls arrive.
            QTest::qWait(5);
            window.reset();
            QCOMPARE(One, nullptr);
        }
        storm.stop();
    }

    void connLabEndsAsTheLastPollSetIt_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("caption");
        QTest::newRow("unplugged") << 0 << "Disconnect";
        QTest::newRow("plugged in") << 1 << "Connected";
    }
    void connLabEndsAsTheLastPollSetIt()
    {
        QFETCH(int, status);
        QFETCH(QString, caption);
        auto window = busyWindow();
        const PhoneStorm::ConnectProc proc = FakePhone::state().connectProc;
        {
            // The storm is destroyed at the end of this block, after at least kStormCalls calls.
            PhoneStorm storm(proc, kCallers);
            QTRY_VERIFY_WITH_TIMEOUT(storm.calls() >= kStormCalls, kStormTimeoutMs);
        }
        // The library's last notice is still queued when the poll looks at the phone.
        std::thread(proc).join();
        // With both timers stopped, no later poll can overwrite the caption; Timer1Timer then runs
        // once, by hand, with the row's status.
        window->Timer1->stop();
        window->Timer2->stop();
        FakePhone::state().status = status;
        window->Timer1Timer();
        // Delivers the queued notice after the poll. The caption must still be the one the poll
        // set.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(window->ConnLab->Caption(), caption);
    }

    // A crash in the child gives a non-normal exit status, and a hang fails the two-minute wait.
    void theProgramEndsCleanlyWhileTheLibraryCalls()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kExitUnderFire)});
        QVERIFY(child.waitForFinished(kStormTimeoutMs));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char *argv[])
{
    // Checked before TApplication or QTest parse the arguments, so the child never runs the test
    // slots.
    if (argc > 1 && std::strcmp(argv[1], kExitUnderFire) == 0)
        return exitUnderFire(argc, argv);
    TApplication app(argc, argv);
    tst_ConnectionStress test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ConnectionStress.moc"
