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

    // The program's own command line, read before any application object exists, so that
    // its answers and errors need no display; Qt's own options are left for Qt.
    static CommandLine fromMain(int argc, char *argv[]);
    // The arguments with Qt's own options (-platform, -style, -reverse and the like) and their
    // values taken out, as QApplication takes them.
    static QStringList withoutQtOptions(const QStringList &arguments);
    // The full command line, once Qt's own options are out of it. A relative folder given to
    // --phone is taken relative to the current folder.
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
