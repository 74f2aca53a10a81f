#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Which phone the library reaches, and handing that choice to it. The library reads one
// environment variable, P2K_PHONE, when it starts: "virtual" (or nothing) for the virtual
// phone, "mtp" for a phone on USB, or an absolute folder for a mounted memory card.
namespace PhoneChoice
{

constexpr const char *kVariable = "P2K_PHONE";
// The key of the program's config file that keeps the choice for a launcher.
constexpr const char *kConfigKey = "phone";

// Said on stderr, with an exit code of 2, for a --phone option given an empty value.
constexpr const char *kEmptyOptionText =
    "--phone needs a value: \"virtual\", \"mtp\" or the folder a memory card is mounted at";

enum class Source { Option, Environment, ConfigFile, Default };

struct Choice {
    QByteArray value; // empty for the virtual phone
    Source source = Source::Default;

    bool operator==(const Choice &o) const { return value == o.value && source == o.source; }
};

// The command-line option wins over an explicit P2K_PHONE, which wins over the config file;
// with none of them the library picks the virtual phone.
Choice resolve(const std::optional<QByteArray> &option,
               const std::optional<QByteArray> &environment,
               const std::optional<QByteArray> &configured);

// A --phone value as the library takes it: a relative folder is made absolute against the
// current folder, since the library cannot know which folder the person meant.
QByteArray fromOption(const QString &value);

// ${XDG_CONFIG_HOME:-~/.config}/phonemedia/phonemedia.conf, in QSettings' ini format.
QString configFile();
// The config file's phone key, when it has one.
std::optional<QByteArray> configured();
// P2K_PHONE, when it is set at all (set but empty means the virtual phone).
std::optional<QByteArray> environment();

// Resolves and hands the result to the library; must come before the library's first call.
Choice apply(const std::optional<QByteArray> &option);

} // namespace PhoneChoice
