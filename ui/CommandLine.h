#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The program's options: --phone, --help and --version.
class CommandLine
{
public:
    enum class Action { Run, Help, Version, Error };

    // Answers --help and --version before any application object exists, so they work
    // without a display; anything else, Qt's own options included, is left for later.
    static std::optional<int> answerEarly(int argc, char *argv[]);
    // The full command line, once Qt has taken its own options out of it. A relative folder
    // given to --phone is taken relative to the current folder.
    static CommandLine parse(const QStringList &arguments);

    Action action() const { return m_action; }
    // The --phone value as the library takes it; nothing when the option is not given.
    const std::optional<QByteArray> &phone() const { return m_phone; }
    // The help text, the version or the error, as printed.
    const QString &text() const { return m_text; }
    // Prints the text where it belongs and gives the exit code; for any action but Run.
    int finish() const;

private:
    Action m_action = Action::Run;
    std::optional<QByteArray> m_phone;
    QString m_text;
};
