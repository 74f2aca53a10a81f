/*
 * Decides which phone to use from three sources in order: the command-line option, the environment
 * variable, then the config file's key. fromOption turns a relative folder into an absolute one,
 * and configured reads the key from the phonemedia config file. apply resolves the choice and
 * writes it back into the environment variable.
 */
#include "phone/PhoneChoice.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace PhoneChoice
{

Choice resolve(const std::optional<QByteArray> &option,
               const std::optional<QByteArray> &environment,
               const std::optional<QByteArray> &configured)
{
    if (option)
        return {*option, Source::Option};
    if (environment)
        return {*environment, Source::Environment};
    if (configured)
        return {*configured, Source::ConfigFile};
    return {};
}

QByteArray fromOption(const QString &value)
{
    // The words "virtual" and "mtp" and an empty value pass unchanged; with the current folder
    // /tmp, "cards" becomes "/tmp/cards".
    const bool word =
        value.isEmpty() || value == QLatin1String("virtual") || value == QLatin1String("mtp");
    return QFile::encodeName(
        word || QDir::isAbsolutePath(value) ? value : QDir::current().absoluteFilePath(value));
}

QString configFile()
{
    // The same file the library reads its folder map from.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/phonemedia/phonemedia.conf");
}

std::optional<QByteArray> configured()
{
    const QSettings settings(configFile(), QSettings::IniFormat);
    const QVariant value = settings.value(QLatin1String(kConfigKey));
    if (!value.isValid())
        return std::nullopt;
    // QSettings reads an unquoted value with a comma as a list; a folder may hold commas.
    const QString text = value.typeId() == QMetaType::QStringList
                             ? value.toStringList().join(QLatin1Char(','))
                             : value.toString();
    return QFile::encodeName(text.trimmed());
}

std::optional<QByteArray> environment()
{
    if (!qEnvironmentVariableIsSet(kVariable))
        return std::nullopt;
    return qgetenv(kVariable);
}

Choice apply(const std::optional<QByteArray> &option)
{
    const Choice choice = resolve(option, environment(), configured());
    // A choice from the environment is already there and the default has nothing to set, so only
    // an option or config value is written.
    if (choice.source != Source::Default && choice.source != Source::Environment)
        qputenv(kVariable, choice.value);
    return choice;
}

} // namespace PhoneChoice
