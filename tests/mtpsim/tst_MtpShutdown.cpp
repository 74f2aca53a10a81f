// The library's end never waits on the phone: a process that uses it with P2K_PHONE=mtp ends at
// once when it returns from main, whatever the simulated phone does, and ends cleanly.
#include "SimulatedPhone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

using mtpsim::SimulatedPhone;

namespace
{

// Where the phone stops answering before the process ends.
enum class Stall { AtOpen, Walk, WalkLetGo, Release };

// The process is gone within this long of being told to end; far more than the library needs
// (a moment for a phone that answers its release), yet a wait on libmtp's 20 s would show.
constexpr qint64 kEndMs = 5000;
constexpr int kWaitMs = 40000;

} // namespace

Q_DECLARE_METATYPE(Stall)

class tst_MtpShutdown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void endsAtOnce_data();
    void endsAtOnce();

private:
    // The child's answer to "status".
    QByteArray status(QProcess &child);

    std::unique_ptr<SimulatedPhone> m_phone;
};

void tst_MtpShutdown::initTestCase()
{
    m_phone = std::make_unique<SimulatedPhone>();
    m_phone->withDevice(
        [](mtpsim::MtpDevice &d) { return d.addFile("/Ringtones/ring.mp3", mtpsim::Bytes{'r'}); });
}

void tst_MtpShutdown::cleanup()
{
    m_phone->unplug();
    m_phone->answerAgain();
}

QByteArray tst_MtpShutdown::status(QProcess &child)
{
    child.write("status\n");
    if (!child.waitForReadyRead(kWaitMs))
        return {};
    return child.readLine().trimmed();
}

void tst_MtpShutdown::endsAtOnce_data()
{
    QTest::addColumn<Stall>("stall");
    QTest::newRow("stall at open") << Stall::AtOpen;
    QTest::newRow("stalled walk") << Stall::Walk;
    QTest::newRow("let go, libmtp still waiting") << Stall::WalkLetGo;
    QTest::newRow("connected, release unanswered") << Stall::Release;
}

void tst_MtpShutdown::endsAtOnce()
{
    QFETCH(Stall, stall);
    if (stall == Stall::AtOpen)
        m_phone->stallAt(mtpsim::ptp::op::OpenSession);
    else if (stall != Stall::Release)
        m_phone->stallAt(mtpsim::ptp::op::GetObjectHandles);
    m_phone->plug();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("P2K_PHONE"), QStringLiteral("mtp"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(LIBRARY_CHILD_PATH), {});
    QVERIFY(child.waitForStarted());

    if (stall == Stall::Release) {
        QTRY_COMPARE_WITH_TIMEOUT(status(child), QByteArray("1"), kWaitMs);
        m_phone->stallAt(mtpsim::ptp::op::CloseSession);
    } else if (stall == Stall::WalkLetGo) {
        QTRY_VERIFY_WITH_TIMEOUT(status(child).contains("stopped answering"), kWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_phone->stalled(), kWaitMs);
    }

    QElapsedTimer took;
    took.start();
    child.write("exit\n");
    QVERIFY(child.waitForFinished(kWaitMs));
    qDebug("ended %lld ms after it was told to", took.elapsed());
    QVERIFY2(took.elapsed() < kEndMs, QByteArray::number(took.elapsed()).constData());
    const QByteArray errors = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, errors.constData());
    if (stall == Stall::WalkLetGo)
        QVERIFY(errors.contains("p2kapi: The phone stopped answering (a folder listing)"));
    if (stall == Stall::Release)
        QVERIFY(m_phone->stalled());
}

int main(int argc, char **argv)
{
    SimulatedPhone::ensurePreloaded(argv);
    QCoreApplication app(argc, argv);
    tst_MtpShutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MtpShutdown.moc"
