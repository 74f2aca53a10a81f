// Plugs, unplugs, shows and resets the virtual phone, so a person can watch the program
// react to a phone coming and going; for any other phone, shows what the library sees.
#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"
#include "p2kapi/virtual/PhoneConfig.h"
#include "p2kapi/virtual/PhoneImage.h"
#include "p2kapi/virtual/SamplePhone.h"
#include "phone/PhoneChoice.h"
#include "phone/StatusText.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace p2k::vphone;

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

// On stdout when asked for with --help, on stderr after a mistake.
void printUsage(std::ostream &out)
{
    out << "usage: phonectl [--phone=PHONE] [--wait=SECONDS] <command>\n"
           "       phonectl --help | --version\n\n";
    for (const CommandName &c : kCommands)
        out << "  " << c.name << std::string(8 - std::strlen(c.name), ' ') << c.help << '\n';
    out << "\nThe phone image is $P2K_PHONE_DIR, or "
           "${XDG_DATA_HOME:-~/.local/share}/phonemedia/phone.\n"
           "--phone chooses the phone as phonemedia does: \"virtual\" (the default), "
           "\"mtp\" or\na memory card's folder; without it, $P2K_PHONE, then the "
           "config file's \"phone\" key.\nFor any phone but the virtual one, only status "
           "works: it shows what the library sees,\nwaiting up to --wait seconds "
           "(default 3) for the phone to connect.\n";
}

int usage()
{
    printUsage(std::cerr);
    return kExitUsage;
}

int emptyPhone()
{
    std::cerr << "phonectl: " << PhoneChoice::kEmptyOptionText << "\nTry 'phonectl --help'.\n";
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

// Connection notices from the library, which may come from its own thread.
std::mutex g_mutex;
std::condition_variable g_connected;
bool g_notice = false;

void onConnect()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_notice = true;
    }
    g_connected.notify_all();
}

std::string identity(std::string p2k::Identity::*which)
{
    const p2k::IdentityField &field = p2k::identityField(which);
    const Wire::IdentityElement &e = field.where;
    std::array<char, p2k::kIdentityRecordBytes> buffer{};
    if (Seem_Read(e.element, e.record, e.offset, e.bytes, buffer.data()) != Wire::kSuccess)
        return "?";
    std::string text;
    for (std::size_t i = 0; i < std::size_t(e.bytes) && buffer[i]; i += field.stride)
        text += buffer[i];
    return text;
}

// Status of a phone only the library reaches, as the program would see it.
int libraryStatus(const std::string &phone, const char *source, int waitSeconds)
{
    P2K_Init(onConnect);
    if (P2K_GetStatus() != Wire::kStatusConnected) {
        // A phone may take a while to be opened and read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        std::unique_lock<std::mutex> lock(g_mutex);
        while (P2K_GetStatus() != Wire::kStatusConnected &&
               std::chrono::steady_clock::now() < deadline)
            g_connected.wait_for(lock, std::chrono::milliseconds(100), [] { return g_notice; });
    }
    const bool connected = P2K_GetStatus() == Wire::kStatusConnected;
    std::cout << "phone:     " << phone << " (" << source << ")\n"
              << "connected: " << (connected ? "yes" : "no") << '\n';
    if (!connected) {
        const std::optional<QByteArray> reason = StatusText::read();
        std::cout << "reason:    " << (reason ? reason->toStdString() : "the library does not say")
                  << '\n';
        return 0;
    }
    std::array<unsigned char, Wire::kVolumeInfoBytes> volume{};
    const int free = File_VolInfo(volume.data(), int(volume.size()));
    std::cout << "model:     " << identity(&p2k::Identity::model) << '\n'
              << "firmware:  " << identity(&p2k::Identity::firmware) << '\n'
              << "flex:      " << identity(&p2k::Identity::flex) << '\n'
              << "files:     " << File_Count() << '\n'
              << "free:      " << free << " bytes\n";
    return 0;
}

const char *sourceName(PhoneChoice::Source source)
{
    switch (source) {
    case PhoneChoice::Source::Option:
        return "from --phone";
    case PhoneChoice::Source::Environment:
        return "from P2K_PHONE";
    case PhoneChoice::Source::ConfigFile:
        return "from the config file";
    case PhoneChoice::Source::Default:
        break;
    }
    return "the default";
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<QByteArray> option;
    int waitSeconds = 3;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return 0;
        }
        if (arg == "--version" || arg == "-v") {
            std::cout << "phonectl " << PHONEMEDIA_VERSION << '\n';
            return 0;
        }
        if (arg.rfind("--phone=", 0) == 0 || (arg == "--phone" && i + 1 < argc)) {
            const std::string value = arg == "--phone" ? std::string(argv[++i]) : arg.substr(8);
            // An empty value is a slip, not a choice of the virtual phone.
            if (value.empty())
                return emptyPhone();
            option = PhoneChoice::fromOption(QString::fromLocal8Bit(value.c_str()));
        } else if (arg.rfind("--wait=", 0) == 0) {
            try {
                waitSeconds = std::stoi(arg.substr(7));
            } catch (...) {
                return usage();
            }
            if (waitSeconds < 0)
                return usage();
        } else {
            words.push_back(arg);
        }
    }
    if (words.size() != 1)
        return usage();
    const CommandName *command = nullptr;
    for (const CommandName &c : kCommands) {
        if (words.front() == c.name)
            command = &c;
    }
    if (!command)
        return usage();

    // The same choice the program makes, handed to the library the same way.
    const PhoneChoice::Choice choice = PhoneChoice::apply(option);
    const std::string phone = choice.value.toStdString();
    if (!phone.empty() && phone != "virtual") {
        if (command->command != Command::Status)
            return error(std::string(command->name) +
                         " works on the virtual phone only; the phone " + "is " + phone + " (" +
                         sourceName(choice.source) + ")");
        return libraryStatus(phone, sourceName(choice.source), waitSeconds);
    }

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
