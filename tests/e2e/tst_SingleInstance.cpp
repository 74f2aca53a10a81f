#include "ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr uid_t kNobody = 65534;

bool isRoot()
{
    return ::geteuid() == 0;
}

// The socket's name in a folder, as the program names it on this display.
QString socketIn(const QString &folder)
{
    QString display = qEnvironmentVariable("DISPLAY");
    display.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
    return folder + QString("/phonemedia-%1-%2").arg(::getuid()).arg(display);
}

QStringList socketsIn(const QString &folder)
{
    return QDir(folder)
        .entryList({"phonemedia-*"}, QDir::System)
        .filter(QRegularExpression("\\d-[^.]*$"));
}

// A process of another user listening at path: it binds as root, then gives up root to listen,
// and answers every request as the program would.
class ForeignListener
{
public:
    explicit ForeignListener(const QString &path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            serve(QFile::encodeName(path), ready[1]);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        m_listening = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool listening() const { return m_listening; }

private:
    // Only system calls here: the child of a threaded process.
    static void serve(const QByteArray &path, int ready)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        // The credentials a client sees are those of the listen() call.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        if (::write(ready, "r", 1) != 1)
            ::_exit(1);
        for (;;) {
            const int later = ::accept(fd, nullptr, nullptr);
            char line[256];
            // Whatever the client asks, it gets our answer.
            if (::read(later, line, sizeof line) >= 0 && ::write(later, "shown\n", 6) != 6)
                ::_exit(1);
            ::close(later);
        }
    }

    pid_t m_pid = -1;
    bool m_listening = false;
};

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir image, runtime;
    QProcessEnvironment env;

    QString startAndWaitForWindow(QProcess &program) { return startAndWaitForWindow(program, env); }
    QString startAndWaitForWindow(QProcess &program, const QProcessEnvironment &with)
    {
        program.setProcessEnvironment(with);
        program.start(PHONEMEDIA, {});
        if (!program.waitForStarted())
            return QString();
        QString window;
        // A start that waits on a silent program first takes that wait in its stride.
        for (int i = 0; i < 300 && window.isEmpty(); ++i) {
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

    void init()
    {
        // Each case leaves the runtime folder as it found it: private and empty.
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        for (const QString &name : QDir(runtime.path()).entryList(QDir::System | QDir::Files))
            QFile::remove(runtime.filePath(name));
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

    // Something listens where the program meets its earlier runs but does not answer as the
    // program would: this start must not end without a window.
    void aListenerThatIsNotOursDoesNotStopTheStart_data()
    {
        QTest::addColumn<QByteArray>("answer"); // "<silent>": says nothing, "<close>": hangs up
        QTest::newRow("silent") << QByteArray("<silent>");
        QTest::newRow("hangs up") << QByteArray("<close>");
        QTest::newRow("another answer") << QByteArray("ok\n");
        QTest::newRow("an endless line") << QByteArray(64 * 1024, 'x');
    }
    void aListenerThatIsNotOursDoesNotStopTheStart()
    {
        QFETCH(QByteArray, answer);
        QLocalServer squatter;
        QVERIFY(squatter.listen(socketIn(runtime.path())));
        QList<QLocalSocket *> held;
        connect(&squatter, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *c = squatter.nextPendingConnection()) {
                if (answer == "<close>")
                    c->abort();
                else if (answer != "<silent>")
                    c->write(answer);
                held << c;
            }
        });

        QProcess program;
        QVERIFY2(!startAndWaitForWindow(program).isEmpty(), "the program ended without a window");
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }

    // The same, by a process of another user that answers exactly as the program would: its
    // credentials give it away.
    void aListenerOfAnotherUserIsNotHandedOver()
    {
        if (!isRoot())
            QSKIP("needs root to run a listener as another user");
        ForeignListener squatter(socketIn(runtime.path()));
        QVERIFY(squatter.listening());

        QProcess program;
        QVERIFY2(!startAndWaitForWindow(program).isEmpty(),
                 "the program handed over to another user's process");
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }

    // The socket lies only in a folder that is this user's alone; the runtime folder is used
    // only when it is, else a folder of the program's own in the temporary folder.
    void theSocketOnlyInAPrivateFolder_data()
    {
        QTest::addColumn<QString>("runtimeKind");  // what XDG_RUNTIME_DIR is
        QTest::addColumn<QString>("fallbackKind"); // what the fallback folder is beforehand
        QTest::addColumn<bool>("fallbackUsed");    // else: no socket anywhere, the run alone

        QTest::newRow("runtime unset") << "unset"
                                       << "missing" << true;
        QTest::newRow("runtime writable by all") << "0777"
                                                 << "missing" << true;
        QTest::newRow("runtime writable by the group") << "0770"
                                                       << "missing" << true;
        QTest::newRow("runtime a link to a private folder") << "link"
                                                            << "missing" << true;
        QTest::newRow("runtime another user's") << "foreign"
                                                << "missing" << true;
        QTest::newRow("fallback already ours") << "unset"
                                               << "0700" << true;
        QTest::newRow("fallback writable by all") << "unset"
                                                  << "0777" << false;
        QTest::newRow("fallback a link") << "unset"
                                         << "link" << false;
        QTest::newRow("fallback another user's") << "unset"
                                                 << "foreign" << false;
    }
    void theSocketOnlyInAPrivateFolder()
    {
        QFETCH(QString, runtimeKind);
        QFETCH(QString, fallbackKind);
        QFETCH(bool, fallbackUsed);
        if ((runtimeKind == "foreign" || fallbackKind == "foreign") && !isRoot())
            QSKIP("needs root to give a folder to another user");

        QTemporaryDir scratch, elsewhere;
        const QString runtimeDir = scratch.filePath("runtime");
        const QString tmp = scratch.filePath("tmp");
        const QString fallback = tmp + QString("/phonemedia-%1").arg(::geteuid());
        QVERIFY(QDir().mkpath(tmp));
        const auto make = [&](const QString &path, const QString &kind) {
            if (kind == "missing" || kind == "unset")
                return true;
            if (kind == "link")
                return QFile::link(elsewhere.path(), path);
            if (!QDir().mkdir(path))
                return false;
            const mode_t mode = kind == "foreign" ? 0700 : mode_t(kind.toInt(nullptr, 8));
            return ::chmod(QFile::encodeName(path), mode) == 0 &&
                   (kind != "foreign" || ::chown(QFile::encodeName(path), kNobody, kNobody) == 0);
        };
        QVERIFY(make(runtimeDir, runtimeKind));
        QVERIFY(make(fallback, fallbackKind));

        QProcessEnvironment with = env;
        if (runtimeKind == "unset")
            with.remove("XDG_RUNTIME_DIR");
        else
            with.insert("XDG_RUNTIME_DIR", runtimeDir);
        with.insert("TMPDIR", tmp);

        QProcess first;
        const QString window = startAndWaitForWindow(first, with);
        QVERIFY2(!window.isEmpty(), "the program's window never showed");
        if (runtimeKind != "unset" && runtimeKind != "missing")
            QCOMPARE(socketsIn(runtimeDir), QStringList());
        QCOMPARE(socketsIn(elsewhere.path()), QStringList());
        if (fallbackUsed) {
            QCOMPARE(socketsIn(fallback).size(), 1);
            QFileInfo folder(fallback);
            QCOMPARE(folder.ownerId(), ::geteuid());
            QCOMPARE(folder.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther),
                     QFileDevice::Permissions());
            // And a later start finds the first there.
            QProcess second;
            second.setProcessEnvironment(with);
            second.start(PHONEMEDIA, {});
            QVERIFY(second.waitForFinished(10000));
            QCOMPARE(second.exitCode(), 0);
            QCOMPARE(ourWindows(), QStringList({window}));
        } else if (fallbackKind != "link") {
            QCOMPARE(socketsIn(fallback), QStringList());
        }
        first.terminate();
        QVERIFY(first.waitForFinished(5000));
    }

    void peerCredentials()
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        QVERIFY(SingleInstance::peerIsThisUser(pair[0]));
        ::close(pair[0]);
        ::close(pair[1]);
        // Not a socket at all: nobody is known to be there.
        QVERIFY(!SingleInstance::peerIsThisUser(-1));
        if (!isRoot())
            return;
        // A connection made by another user's process.
        QTemporaryDir open;
        QVERIFY(::chmod(QFile::encodeName(open.path()), 0755) == 0);
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY(server.listen(open.filePath("peer")));
        const QByteArray path = QFile::encodeName(server.fullServerName());
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                ::_exit(1);
            // Held open until the test is done with it; what it reads does not matter.
            char byte;
            ::_exit(::read(fd, &byte, 1) < 0 ? 1 : 0);
        }
        QVERIFY(server.waitForNewConnection(10000));
        QLocalSocket *foreign = server.nextPendingConnection();
        QVERIFY(!SingleInstance::peerIsThisUser(foreign->socketDescriptor()));
        foreign->abort();
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

QTEST_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
