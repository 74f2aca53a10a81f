// The program's options, and which phone it hands the library: the option, then an explicit
// P2K_PHONE, then the config file, then the virtual phone.
#include "phone/PhoneChoice.h"
#include "ui/CommandLine.h"
#include "ui/PlatformChoice.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using PhoneChoice::Choice;
using PhoneChoice::Source;
using Opt = std::optional<QByteArray>;

// QTest columns and QFETCH can only carry types known to the meta-type system, so the optional
// phone and the Source enum are registered here.
Q_DECLARE_METATYPE(Opt)
Q_DECLARE_METATYPE(Source)

class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void precedence_data();
    void precedence();
    void options_data();
    void options();
    void configFile_data();
    void configFile();
    void applyHandsTheChoiceOn_data();
    void applyHandsTheChoiceOn();
    void qtOptionsAreLeftToQt_data();
    void qtOptionsAreLeftToQt();
    void platform_data();
    void platform();
    void realProgram_data();
    void realProgram();

private:
    void writeConfig(const QByteArray &text);

    // One private config home for the whole run; realProgram also hands its path to the child
    // process as the runtime folder.
    QTemporaryDir m_config;
};

// XDG_CONFIG_HOME is pointed at the temporary folder before anything reads the config, so every
// row reads and writes only files this test owns; the check proves that configFile() follows that
// variable.
void tst_CommandLine::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QCOMPARE(PhoneChoice::configFile(), m_config.path() + "/phonemedia/phonemedia.conf");
}

// Runs before every row, so no row sees a phone variable or a config file that an earlier row left
// behind.
void tst_CommandLine::init()
{
    qunsetenv(PhoneChoice::kVariable);
    QFile::remove(PhoneChoice::configFile());
}

void tst_CommandLine::writeConfig(const QByteArray &text)
{
    // The folder must exist first, because opening a file for writing does not create its parents.
    QVERIFY(QDir().mkpath(m_config.path() + "/phonemedia"));
    QFile file(PhoneChoice::configFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile is closed, and its text written out, when it goes out of scope at the end of this
    // method.
    file.write(text);
}

// Each row gives the three possible sources and the expected winner. Without any of them the value
// is empty and the source is Source::Default.
void tst_CommandLine::precedence_data()
{
    QTest::addColumn<Opt>("option");
    QTest::addColumn<Opt>("environment");
    QTest::addColumn<Opt>("configured");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<Source>("source");

    const Opt none;
    const Opt mtp("mtp"), card("/media/me/CARD"), virt("virtual"), empty("");
    QTest::newRow("nothing") << none << none << none << QByteArray() << Source::Default;
    QTest::newRow("option only") << mtp << none << none << QByteArray("mtp") << Source::Option;
    QTest::newRow("environment only")
        << none << card << none << QByteArray("/media/me/CARD") << Source::Environment;
    QTest::newRow("config only") << none << none << mtp << QByteArray("mtp") << Source::ConfigFile;
    QTest::newRow("option beats both")
        << virt << mtp << card << QByteArray("virtual") << Source::Option;
    QTest::newRow("option beats config")
        << card << none << mtp << QByteArray("/media/me/CARD") << Source::Option;
    QTest::newRow("environment beats config")
        << none << card << mtp << QByteArray("/media/me/CARD") << Source::Environment;
    // Set but empty is still said explicitly: the virtual phone, whatever the file keeps.
    QTest::newRow("empty environment beats config")
        << none << empty << mtp << QByteArray() << Source::Environment;
    // An empty option counts as given in the same way, so it wins over a set environment.
    QTest::newRow("empty option beats environment")
        << empty << mtp << none << QByteArray() << Source::Option;
}

void tst_CommandLine::precedence()
{
    QFETCH(Opt, option);
    QFETCH(Opt, environment);
    QFETCH(Opt, configured);
    QFETCH(QByteArray, value);
    QFETCH(Source, source);

    // Choice is compared whole, so both the value and the reported source must match.
    QCOMPARE(PhoneChoice::resolve(option, environment, configured), (Choice{value, source}));
}

void tst_CommandLine::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<Opt>("phone");

    // Relative folders are expected to come back absolute against the folder the test runs in:
    // "card/sub" becomes here + "/card/sub", encoded as file-name bytes.
    const QString here = QDir::currentPath();
    const auto row = [](const char *name, QStringList args, CommandLine::Action action, Opt phone) {
        // The program name goes first, as it does in argv, so the parser has to skip it.
        args.prepend("phonemedia");
        QTest::newRow(name) << args << action << phone;
    };
    using A = CommandLine::Action;
    row("nothing", {}, A::Run, std::nullopt);
    row("mtp", {"--phone=mtp"}, A::Run, Opt("mtp"));
    row("separate value", {"--phone", "mtp"}, A::Run, Opt("mtp"));
    row("virtual", {"--phone=virtual"}, A::Run, Opt("virtual"));
    // The parser rejects an empty phone, even though resolve accepts an empty option as an
    // explicit choice.
    row("empty", {"--phone="}, A::Error, std::nullopt);
    row("empty, separate", {"--phone", ""}, A::Error, std::nullopt);
    row("a card", {"--phone=/media/me/CARD"}, A::Run, Opt("/media/me/CARD"));
    row("a relative folder", {"--phone=card/sub"}, A::Run, QFile::encodeName(here + "/card/sub"));
    // The phone comes back as the UTF-8 bytes of the path, not as text.
    row("a non-ASCII folder", {QString::fromUtf8("--phone=/media/me/Карта")}, A::Run,
        Opt("/media/me/\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0"));
    row("help", {"--help"}, A::Help, std::nullopt);
    row("short help", {"-h"}, A::Help, std::nullopt);
    // Help wins over a valid phone and discards it, so phone() is nullopt.
    row("help beats the rest", {"--phone=mtp", "--help"}, A::Help, std::nullopt);
    row("version", {"--version"}, A::Version, std::nullopt);
    row("unknown option", {"--bogus"}, A::Error, std::nullopt);
    row("phone without a value", {"--phone"}, A::Error, std::nullopt);
    // A trailing plain argument is neither an error nor the phone.
    row("a file is no option", {"--phone=mtp", "ring.mp3"}, A::Run, Opt("mtp"));
}

void tst_CommandLine::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(Opt, phone);

    const CommandLine line = CommandLine::parse(arguments);
    QCOMPARE(line.action(), action);
    QCOMPARE(line.phone(), phone);
    // Every error text must point the person to "phonemedia --help"; QVERIFY2 prints the whole
    // text if it does not.
    if (action == CommandLine::Action::Error)
        QVERIFY2(line.text().contains("phonemedia --help"), qPrintable(line.text()));
    if (action == CommandLine::Action::Help)
        QVERIFY(line.text().contains("--phone <phone>"));
}

// Each row pairs the raw arguments with what is left for our own parser after Qt's options, and
// the values they take, are removed.
void tst_CommandLine::qtOptionsAreLeftToQt_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ours");

    QTest::newRow("none") << QStringList{"--phone=mtp"} << QStringList{"--phone=mtp"};
    QTest::newRow("platform and its value")
        << QStringList{"-platform", "xcb", "--phone=mtp"} << QStringList{"--phone=mtp"};
    QTest::newRow("double dash, as Qt takes it")
        << QStringList{"--platform", "wayland", "--bogus"} << QStringList{"--bogus"};
    QTest::newRow("joined value") << QStringList{"-style=fusion", "-h"} << QStringList{"-h"};
    QTest::newRow("a flag takes no value")
        << QStringList{"-reverse", "ring.mp3"} << QStringList{"ring.mp3"};
    QTest::newRow("display and geometry")
        << QStringList{"-display", ":5", "-geometry", "10x10", "--version"}
        << QStringList{"--version"};
    // Not Qt's, so our own parser reports them.
    QTest::newRow("unknown stays")
        << QStringList{"-platformx", "--bogus=1"} << QStringList{"-platformx", "--bogus=1"};
    // Nothing after "--" is removed, even when it looks like a Qt option.
    QTest::newRow("after --") << QStringList{"--", "-platform", "xcb"}
                              << QStringList{"--", "-platform", "xcb"};
    // -title takes the next argument as its value even though it starts with dashes, so "--help"
    // goes with it and nothing of ours remains.
    QTest::newRow("a value that looks like an option")
        << QStringList{"-title", "--help"} << QStringList{};
}

void tst_CommandLine::qtOptionsAreLeftToQt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ours);

    // Both lists get the program name, which withoutQtOptions must keep in front.
    arguments.prepend("phonemedia");
    ours.prepend("phonemedia");
    QCOMPARE(CommandLine::withoutQtOptions(arguments), ours);
}

// When chosen is set, no platform is returned, whatever displays exist. Otherwise X wins over
// Wayland when both are present, Wayland alone gives "wayland", and with neither nothing is
// returned, so Qt itself reports the missing display.
void tst_CommandLine::platform_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<bool>("x");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<QByteArray>("platform"); // empty: left to Qt

    QTest::newRow("X11 desktop") << false << true << false << QByteArray("xcb");
    QTest::newRow("Wayland desktop with XWayland") << false << true << true << QByteArray("xcb");
    QTest::newRow("Wayland only") << false << false << true << QByteArray("wayland");
    QTest::newRow("no display: Qt says so") << false << false << false << QByteArray();
    QTest::newRow("chosen on a Wayland desktop") << true << true << true << QByteArray();
    QTest::newRow("chosen without X") << true << false << true << QByteArray();
}

void tst_CommandLine::platform()
{
    QFETCH(bool, chosen);
    QFETCH(bool, x);
    QFETCH(bool, wayland);
    QFETCH(QByteArray, platform);

    const std::optional<QByteArray> choice = PlatformChoice::choose({chosen, x, wayland});
    // value_or turns nullopt into an empty array, so an empty expected platform means that choose
    // returned nothing.
    QCOMPARE(choice.value_or(QByteArray()), platform);
}

void tst_CommandLine::configFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Opt>("phone");

    QTest::newRow("no file") << QByteArray("<none>") << Opt();
    QTest::newRow("no key") << QByteArray("[folders]\naudio=Tones\n") << Opt();
    QTest::newRow("mtp") << QByteArray("[General]\nphone=mtp\n") << Opt("mtp");
    QTest::newRow("a card, with the folder map")
        << QByteArray("[General]\nphone=/media/me/CARD\n\n[folders]\naudio=Tones\n")
        << Opt("/media/me/CARD");
    // A comma in the value must not split it.
    QTest::newRow("a comma in the folder")
        << QByteArray("[General]\nphone=/media/me/A,B\n") << Opt("/media/me/A,B");
    // The surrounding quotes are removed and the space inside is kept.
    QTest::newRow("quoted") << QByteArray("[General]\nphone=\"/media/me/My Card\"\n")
                            << Opt("/media/me/My Card");
    // Only the key in the General group counts; the same key in another group is ignored.
    QTest::newRow("in another group") << QByteArray("[folders]\nphone=mtp\n") << Opt();
}

void tst_CommandLine::configFile()
{
    QFETCH(QByteArray, text);
    QFETCH(Opt, phone);

    if (text != "<none>")
        writeConfig(text);
    QCOMPARE(PhoneChoice::configured(), phone);
}

// apply writes the winning choice into P2K_PHONE for the library. With nothing chosen the variable
// stays unset, because an empty value would be an explicit choice of the virtual phone.
void tst_CommandLine::applyHandsTheChoiceOn_data()
{
    QTest::addColumn<Opt>("option");
    QTest::addColumn<Opt>("environment");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<Opt>("variable"); // P2K_PHONE afterwards

    const QByteArray configMtp = "[General]\nphone=mtp\n";
    QTest::newRow("nothing: left unset") << Opt() << Opt() << QByteArray() << Opt();
    QTest::newRow("config") << Opt() << Opt() << configMtp << Opt("mtp");
    QTest::newRow("environment kept")
        << Opt() << Opt("/media/me/CARD") << configMtp << Opt("/media/me/CARD");
    QTest::newRow("option replaces environment")
        << Opt("virtual") << Opt("/media/me/CARD") << configMtp << Opt("virtual");
}

void tst_CommandLine::applyHandsTheChoiceOn()
{
    QFETCH(Opt, option);
    QFETCH(Opt, environment);
    QFETCH(QByteArray, config);
    QFETCH(Opt, variable);

    // init cleared the variable, so only rows that name an environment have one.
    if (environment)
        qputenv(PhoneChoice::kVariable, *environment);
    if (!config.isEmpty())
        writeConfig(config);
    PhoneChoice::apply(option);
    QCOMPARE(PhoneChoice::environment(), variable);
}

// Runs the built program itself. out must appear in its standard output; a non-empty err must
// appear in standard error, and an empty one means standard error must stay empty. Every usage
// error exits with 2, help and version with 0.
void tst_CommandLine::realProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("--phone <phone>")
                          << QByteArray();
    // The version line is exactly the program name, the build's version and a newline.
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QByteArray("phonemedia " PHONEMEDIA_VERSION "\n") << QByteArray();
    // Qt's options before --help are not reported as unknown.
    QTest::newRow("help among Qt's options") << QStringList{"-platform", "offscreen", "--help"} << 0
                                             << QByteArray("Usage: phonemedia") << QByteArray();
    QTest::newRow("unknown option") << QStringList{"-platform", "offscreen", "--bogus"} << 2
                                    << QByteArray() << QByteArray("Unknown option 'bogus'");
    // Read before any display is opened: no platform, no display, still the usage error.
    QTest::newRow("unknown option, nothing else")
        << QStringList{"--bogus"} << 2 << QByteArray() << QByteArray("Unknown option 'bogus'");
    QTest::newRow("unknown option after a Qt option with a value")
        << QStringList{"-style", "fusion", "--bogus"} << 2 << QByteArray()
        << QByteArray("Unknown option 'bogus'");
    QTest::newRow("empty phone") << QStringList{"--phone="} << 2 << QByteArray()
                                 << QByteArray("--phone needs a value");
    QTest::newRow("empty phone, separate")
        << QStringList{"--phone", ""} << 2 << QByteArray() << QByteArray("--phone needs a value");
}

void tst_CommandLine::realProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QProcess program;
    // No display at all: the answers must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    // The child still gets a runtime folder, the temporary one, because rows without an error text
    // require standard error to be exactly empty.
    env.insert("XDG_RUNTIME_DIR", m_config.path());
    program.setProcessEnvironment(env);
    program.start(PHONEMEDIA_PATH, arguments);
    // A hung program fails the row after 20 seconds instead of blocking the run.
    QVERIFY(program.waitForFinished(20000));
    // A crash fails here, before the exit code is looked at.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QByteArray stdOut = program.readAllStandardOutput();
    const QByteArray stdErr = program.readAllStandardError();
    // An empty expected out is contained in any output, so those rows accept whatever standard
    // output holds.
    QVERIFY2(stdOut.contains(out), stdOut.constData());
    if (err.isEmpty())
        QCOMPARE(stdErr, QByteArray());
    else
        QVERIFY2(stdErr.contains(err), stdErr.constData());
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"
