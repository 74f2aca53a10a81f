/*
 * Turns the raw program arguments into one of four outcomes: run, with an optional phone choice,
 * help, version or a usage error. fromMain decodes argv from the local encoding, strips Qt's own
 * options through withoutQtOptions, then hands the rest to parse. parse checks in a fixed order: a
 * parse failure first, then help, version and --phone. finish prints the stored text to stderr for
 * an error and to stdout otherwise, and gives the exit code.
 */
#include "ui/CommandLine.h"

#include "phone/PhoneChoice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace
{

// Exit code for a bad command line; finish gives it only for Action::Error, 0 for help and
// version.
constexpr int kExitUsage = 2;

// The last part of argv[0], so "/usr/bin/phonemedia" gives "phonemedia"; the fixed name only when
// there are no arguments at all.
QString programName(const QStringList &arguments)
{
    return arguments.isEmpty() ? QStringLiteral("phonemedia")
                               : QFileInfo(arguments.first()).fileName();
}

QString versionText(const QStringList &arguments)
{
    return programName(arguments) + QLatin1Char(' ') + QStringLiteral(PHONEMEDIA_VERSION) +
           QLatin1Char('\n');
}

// Two lines: the program name before the parser's error, then a pointer to --help under the same
// name.
QString usageError(const QStringList &arguments, const QString &error)
{
    return programName(arguments) + QStringLiteral(": ") + error + QStringLiteral("\nTry '") +
           programName(arguments) + QStringLiteral(" --help'.\n");
}

// The options QGuiApplication, QApplication and the X11 platform take out of the command line.
struct QtOption {
    const char *name;
    bool takesValue;
};
// Names are without dashes; takesValue means that, with no "=", the next argument is the option's
// value and is dropped with it.
constexpr std::array<QtOption, 22> kQtOptions{{
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},
    {"qwindowtitle", true},    {"title", true},
    {"qwindowicon", true},     {"icon", true},
    {"display", true},         {"name", true},
    {"visual", true},          {"session", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},    {"testability", false},
    {"nograb", false},         {"dograb", false},
}};

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and quit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and quit.")};
    QCommandLineOption phone{
        QStringLiteral("phone"),
        QStringLiteral("The phone to edit: \"virtual\" (the default), \"mtp\" (a phone on "
                       "USB) or the folder a memory card is mounted at. Without it, "
                       "$P2K_PHONE, then the \"phone\" key of %1.")
            .arg(PhoneChoice::configFile()),
        QStringLiteral("phone")};

    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Edits the audio, picture and video folders of a phone."));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(phone);
    }

    // QCommandLineParser names the program only once an application object exists.
    QString helpText(const QStringList &arguments)
    {
        QString text = parser.helpText();
        const QString placeholder = QStringLiteral("<executable_name>");
        text.replace(placeholder, programName(arguments));
        return text;
    }
};

} // namespace

CommandLine CommandLine::fromMain(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return parse(withoutQtOptions(arguments));
}

QStringList CommandLine::withoutQtOptions(const QStringList &arguments)
{
    // argv[0] is always kept and never tested as an option.
    QStringList kept = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // Whatever follows a "--" is never Qt's.
        if (arg == QLatin1String("--")) {
            kept += arguments.mid(i);
            break;
        }
        // Qt takes "--platform" as it takes "-platform", and "-style=fusion" as "-style fusion".
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0)
            name.truncate(equals);
        const auto qt = std::find_if(kQtOptions.begin(), kQtOptions.end(), [&](const QtOption &o) {
            return name == QLatin1String(o.name);
        });
        // Kept: anything not starting with a dash, options Qt does not know, and a value given
        // with "=" to a flag that takes none, such as "-reverse=1".
        if (!arg.startsWith(QLatin1Char('-')) || qt == kQtOptions.end() ||
            (equals >= 0 && !qt->takesValue)) {
            kept += arg;
            continue;
        }
        // "-style fusion" drops both arguments; "-style=fusion" drops only itself. A value-taking
        // option at the very end simply ends the loop.
        if (qt->takesValue && equals < 0)
            ++i;
    }
    return kept;
}

CommandLine CommandLine::parse(const QStringList &arguments)
{
    Parser p;
    CommandLine line;
    // The order decides ties: "--version --help" prints help, and an unknown option is an error
    // even beside --help.
    if (!p.parser.parse(arguments)) {
        line.m_action = Action::Error;
        line.m_text = usageError(arguments, p.parser.errorText());
        return line;
    }
    if (p.parser.isSet(p.help)) {
        line.m_action = Action::Help;
        line.m_text = p.helpText(arguments);
        return line;
    }
    if (p.parser.isSet(p.version)) {
        line.m_action = Action::Version;
        line.m_text = versionText(arguments);
        return line;
    }
    if (p.parser.isSet(p.phone)) {
        const QString value = p.parser.value(p.phone);
        // An empty value is a slip, not a choice of the virtual phone.
        if (value.isEmpty()) {
            line.m_action = Action::Error;
            line.m_text = usageError(arguments, QString::fromUtf8(PhoneChoice::kEmptyOptionText));
            return line;
        }
        // Only a given, non-empty value fills m_phone; without --phone it stays empty, so the
        // caller can fall back to its other sources.
        line.m_phone = PhoneChoice::fromOption(value);
    }
    return line;
}

int CommandLine::finish() const
{
    // Encoded back to the local encoding, as the arguments were read; the flush puts the text out
    // before the exit code is returned.
    const QByteArray bytes = m_text.toLocal8Bit();
    std::FILE *stream = m_action == Action::Error ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
    return m_action == Action::Error ? kExitUsage : 0;
}
