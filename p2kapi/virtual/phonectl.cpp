// Plugs, unplugs, shows and resets the virtual phone, so a person can watch the program
// react to a phone coming and going.
#include "p2kapi/virtual/PhoneConfig.h"
#include "p2kapi/virtual/PhoneImage.h"
#include "p2kapi/virtual/SamplePhone.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

using namespace vphone;

namespace
{

enum class Command { Plug, Unplug, Status, Reset };

struct CommandName {
    const char *name;
    Command command;
    const char *help;
};

constexpr std::array<CommandName, 4> kCommands{{
    {"plug", Command::Plug, "connect the phone"},
    {"unplug", Command::Unplug, "disconnect the phone"},
    {"status", Command::Status, "show the device, its connection, files and free space"},
    {"reset", Command::Reset, "make the image the sample phone again"},
}};

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

int usage()
{
    std::cerr << "usage: phonectl <command>\n\n";
    for (const CommandName &c : kCommands)
        std::cerr << "  " << c.name << std::string(8 - std::strlen(c.name), ' ') << c.help << '\n';
    std::cerr << "\nThe phone image is $P2K_PHONE_DIR, or "
                 "${XDG_DATA_HOME:-~/.local/share}/phonemedia/phone.\n";
    return kExitUsage;
}

int error(const std::string &message)
{
    std::cerr << "phonectl: " << message << '\n';
    return kExitError;
}

// The default image appears on first use, exactly as the library makes it. Only a plain,
// small phone.ini is read; anything else is reported, never waited on.
std::optional<PhoneConfig> ensureImage(const PhoneImage &image, bool isDefault, std::string *why)
{
    if (isDefault && !image.exists() && !SamplePhone::write(image.root(), why))
        return std::nullopt;
    IniState state = IniState::Missing;
    std::optional<PhoneConfig> config;
    if (image.exists())
        config = image.config(&state);
    if (!config)
        *why = image.iniProblem(state);
    return config;
}

void printStatus(const PhoneImage &image, const PhoneConfig &config)
{
    const auto files = image.list(config.volume);
    const auto used = PhoneImage::usedBytes(files);
    std::cout << "image:     " << image.root().string() << '\n'
              << "model:     " << config.model << '\n'
              << "firmware:  " << config.firmware << '\n'
              << "flex:      " << config.flex << '\n'
              << "volume:    /" << config.volume << '\n'
              << "capacity:  " << config.capacity << " bytes\n"
              << "connected: " << (config.connected ? "yes" : "no") << '\n'
              << "files:     " << files.size() << '\n'
              << "free:      " << PhoneImage::freeBytes(config.capacity, used) << " bytes\n"
              << "restart:   " << config.restartMs << " ms\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return usage();
    const CommandName *command = nullptr;
    for (const CommandName &c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0)
            command = &c;
    }
    if (!command)
        return usage();

    bool isDefault = false;
    const PhoneImage image(PhoneImage::resolveRoot(&isDefault));
    std::string why;

    if (command->command == Command::Reset) {
        if (!SamplePhone::reset(image.root(), &why))
            return error(why);
        std::cout << "reset " << image.root().string() << " to the sample phone\n";
        return 0;
    }

    const std::optional<PhoneConfig> config = ensureImage(image, isDefault, &why);
    if (!config)
        return error(why);

    switch (command->command) {
    case Command::Plug:
    case Command::Unplug: {
        const bool plug = command->command == Command::Plug;
        if (!image.setIniValue("connected", plug ? "1" : "0", &why))
            return error(why);
        std::cout << (plug ? "plugged in\n" : "unplugged\n");
        return 0;
    }
    case Command::Status:
        printStatus(image, *config);
        return 0;
    case Command::Reset:
        break;
    }
    return 0;
}
