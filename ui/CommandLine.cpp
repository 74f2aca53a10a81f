#include "ui/CommandLine.h"

#include "phone/PhoneChoice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace
{

constexpr int kExitUsage = 2;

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

std::optional<int> CommandLine::answerEarly(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    Parser p;
    // Qt's own options are unknown here; they do not stop --help from being answered.
    p.parser.parse(arguments);
    CommandLine line;
    if (p.parser.isSet(p.help)) {
        line.m_action = Action::Help;
        line.m_text = p.helpText(arguments);
    } else if (p.parser.isSet(p.version)) {
        line.m_action = Action::Version;
        line.m_text = versionText(arguments);
    } else {
        return std::nullopt;
    }
    return line.finish();
}

CommandLine CommandLine::parse(const QStringList &arguments)
{
    Parser p;
    CommandLine line;
    if (!p.parser.parse(arguments)) {
        line.m_action = Action::Error;
        line.m_text = programName(arguments) + QStringLiteral(": ") + p.parser.errorText() +
                      QStringLiteral("\nTry '") + programName(arguments) +
                      QStringLiteral(" --help'.\n");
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
        line.m_phone = PhoneChoice::fromOption(p.parser.value(p.phone));
    }
    return line;
}

int CommandLine::finish() const
{
    const QByteArray bytes = m_text.toLocal8Bit();
    std::FILE *stream = m_action == Action::Error ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
    return m_action == Action::Error ? kExitUsage : 0;
}
