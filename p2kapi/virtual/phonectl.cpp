// Plugs, unplugs, shows and resets the virtual phone, so a person can watch the program
// react to a phone coming and going; for any other phone, shows what the library sees. Any
// phone's file can be copied off it through the library, as the program saves one.
#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/common/PhoneName.h"
#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"
#include "p2kapi/virtual/PhoneConfig.h"
#include "p2kapi/virtual/PhoneImage.h"
#include "p2kapi/virtual/SamplePhone.h"
#include "phone/PhoneChoice.h"
#include "phone/StatusText.h"

#include <array>
#include <cerrno>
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

enum class Command { Plug, Unplug, Status, Reset, Get };

// arguments counts the words that must follow the command's name; main rejects a command line with
// any other count.
struct CommandName {
    const char *name;
    Command command;
    std::size_t arguments;
    const char *help;
};

// The get help's second line starts with ten blanks so it lines up under the first line's help
// text, which usage prints after two blanks and an eight-wide name column.
constexpr std::array<CommandName, 5> kCommands{{
    {"plug", Command::Plug, 0, "connect the phone"},
    {"unplug", Command::Unplug, 0, "disconnect the phone"},
    {"status", Command::Status, 0, "show the device, its connection, files and free space"},
    {"reset", Command::Reset, 0, "make the image the sample phone again"},
    {"get", Command::Get, 2,
     "PHONEPATH FILE: copy a phone file (its path in UTF-8, such as\n"
     "          /a/mobile/audio/ring.mp3) to FILE through the library"},
}};

// 1 reports a command that failed; 2 reports a command line that could not be understood.
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

int usage()
{
    std::cerr << "usage: phonectl [--phone=PHONE] [--wait=SECONDS] <command>\n\n";
    // Each name is padded to eight columns, so no command's name may exceed eight characters or
    // the blank count underflows; "status" gets two blanks.
    for (const CommandName &c : kCommands)
        std::cerr << "  " << c.name << std::string(8 - std::strlen(c.name), ' ') << c.help << '\n';
    std::cerr << "\nThe phone image is $P2K_PHONE_DIR, or "
                 "${XDG_DATA_HOME:-~/.local/share}/phonemedia/phone.\n"
                 "--phone chooses the phone as phonemedia does: \"virtual\" (the default), "
                 "\"mtp\" or\na memory card's folder; without it, $P2K_PHONE, then the "
                 "config file's \"phone\" key.\nFor any phone but the virtual one, only status "
                 "and get work: they go through the library,\nwaiting up to --wait seconds "
                 "(default 3) for the phone to connect.\n";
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
    // Only the default image is made when missing; an image named by $P2K_PHONE_DIR that does not
    // exist is reported below instead of created.
    if (isDefault && !image.exists() && !SamplePhone::write(image.root(), why))
        return std::nullopt;
    // Starts as Missing so that when the image is absent and config() is never called, iniProblem
    // still has a state to explain.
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
    // Free space comes from phone.ini's capacity less what these files use, the same figures the
    // library reports.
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
// Set by onConnect and never cleared; once it is true, wait_for returns at once and the loop goes
// back to asking the status.
bool g_notice = false;

void onConnect()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_notice = true;
    }
    g_connected.notify_all();
}

// which picks the Identity member, and identityField maps it to where the library keeps it; for
// example, with a stride of 2 and 8 bytes, bytes 0, 2, 4 and 6 are kept, stopping at the first
// zero byte. A failed read shows as "?".
std::string identity(std::string p2k::Identity::*which)
{
    const p2k::IdentityField &field = p2k::identityField(which);
    const Wire::IdentityElement &e = field.where;
    // Zeroed, so a field shorter than the buffer still ends in a NUL for the loop below.
    std::array<char, p2k::kIdentityRecordBytes> buffer{};
    if (Seem_Read(e.element, e.record, e.offset, e.bytes, buffer.data()) != Wire::kSuccess)
        return "?";
    std::string text;
    for (std::size_t i = 0; i < std::size_t(e.bytes) && buffer[i]; i += field.stride)
        text += buffer[i];
    return text;
}

// The library's phone, once it is connected or the wait is over; whether it is connected.
bool libraryConnected(int waitSeconds)
{
    // Registers onConnect before asking, so a notice that comes while the status is checked still
    // wakes the wait.
    P2K_Init(onConnect);
    if (P2K_GetStatus() != Wire::kStatusConnected) {
        // A phone may take a while to be opened and read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        std::unique_lock<std::mutex> lock(g_mutex);
        while (P2K_GetStatus() != Wire::kStatusConnected &&
               std::chrono::steady_clock::now() < deadline)
            g_connected.wait_for(lock, std::chrono::milliseconds(100), [] { return g_notice; });
    }
    // Asked once more, since the loop may have ended at the deadline just as the phone connected.
    return P2K_GetStatus() == Wire::kStatusConnected;
}

// Status of a phone only the library reaches, as the program would see it.
int libraryStatus(const std::string &phone, const char *source, int waitSeconds)
{
    const bool connected = libraryConnected(waitSeconds);
    std::cout << "phone:     " << phone << " (" << source << ")\n"
              << "connected: " << (connected ? "yes" : "no") << '\n';
    // Not being connected is a valid answer for status, so it still exits with 0 after giving the
    // library's reason.
    if (!connected) {
        const std::optional<QByteArray> reason = StatusText::read();
        std::cout << "reason:    " << (reason ? reason->toStdString() : "the library does not say")
                  << '\n';
        return 0;
    }
    std::array<unsigned char, Wire::kVolumeInfoBytes> volume{};
    // Returns the free bytes and fills the volume record, which is then left unused.
    const int free = File_VolInfo(volume.data(), int(volume.size()));
    std::cout << "model:     " << identity(&p2k::Identity::model) << '\n'
              << "firmware:  " << identity(&p2k::Identity::firmware) << '\n'
              << "flex:      " << identity(&p2k::Identity::flex) << '\n'
              << "files:     " << File_Count() << '\n'
              << "free:      " << free << " bytes\n";
    return 0;
}

// The phone's path for a path typed in UTF-8: each name spelt as the listing spells it.
std::string phonePath(const std::string &typed)
{
    std::string path;
    std::size_t start = 0;
    // Using <= lets the name after the last '/' be converted; for "/a/b", the pieces are "", "a"
    // and "b", giving "/" + name a + "/" + name b. A trailing '/' is kept, and an empty path stays
    // empty.
    while (start <= typed.size()) {
        const std::size_t end = std::min(typed.find('/', start), typed.size());
        if (start > 0)
            path += '/';
        // The empty name before the first '/' stays empty rather than an escape.
        if (end > start)
            path += p2k::PhoneName::toPhone1251(typed.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

// Returns 0 only when every byte reached the file, 1 otherwise.
int P2K_CALL writePiece(void *file, const void *data, int bytes)
{
    const auto n = std::size_t(bytes);
    return std::fwrite(data, 1, n, static_cast<std::FILE *>(file)) == n ? 0 : 1;
}

// Copies a phone file to a local one through File_Read; nothing stays of a copy that failed.
int libraryGet(const std::string &typed, const std::string &target, int waitSeconds)
{
    if (!libraryConnected(waitSeconds))
        return error("no phone is connected");
    // "wb" truncates any existing file of that name, which is why a failed copy removes it rather
    // than leaving a partial file.
    std::FILE *out = std::fopen(target.c_str(), "wb");
    if (!out)
        return error("cannot write " + target + ": " + std::strerror(errno));
    const int read = File_Read(phonePath(typed).c_str(), &writePiece, out);
    // Closed before the result is judged, so data that fails to flush on close also counts as a
    // failed copy.
    const bool closed = std::fclose(out) == 0;
    if (read != Wire::kSuccess || !closed) {
        std::remove(target.c_str());
        return error(read != Wire::kSuccess ? "cannot read " + typed + " from the phone"
                                            : "cannot write " + target);
    }
    std::cout << "copied " << typed << " to " << target << '\n';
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
        // rfind at position 0 tests only for the prefix; "--phone" with no following word falls
        // through into the command words and so ends in usage.
        if (arg.rfind("--phone=", 0) == 0) {
            option = PhoneChoice::fromOption(QString::fromLocal8Bit(arg.substr(8).c_str()));
        } else if (arg == "--phone" && i + 1 < argc) {
            option = PhoneChoice::fromOption(QString::fromLocal8Bit(argv[++i]));
        } else if (arg.rfind("--wait=", 0) == 0) {
            try {
                // stoi takes leading digits, so "--wait=5s" means 5 seconds; text with no number,
                // or one out of range, throws and shows usage.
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
    const CommandName *command = nullptr;
    for (const CommandName &c : kCommands) {
        // With no words, no command matches and usage follows; get needs exactly three words: its
        // name, the phone path and the local file.
        if (!words.empty() && words.front() == c.name)
            command = &c;
    }
    if (!command || words.size() != 1 + command->arguments)
        return usage();

    // The same choice the program makes, handed to the library the same way.
    const PhoneChoice::Choice choice = PhoneChoice::apply(option);
    const std::string phone = choice.value.toStdString();
    // get runs before the phone check, so it reads through the library from any phone, the virtual
    // one included.
    if (command->command == Command::Get)
        return libraryGet(words[1], words[2], waitSeconds);
    // An empty choice counts as the virtual phone, as "virtual" does.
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

    // Handled before ensureImage, so an image whose phone.ini cannot be read can still be reset.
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
        // VirtualPhone reads phone.ini on each call and its watcher polls, so a running program
        // sees the phone come or go without restarting.
        if (!image.setIniValue("connected", plug ? "1" : "0", &why))
            return error(why);
        std::cout << (plug ? "plugged in\n" : "unplugged\n");
        return 0;
    }
    case Command::Status:
        printStatus(image, *config);
        return 0;
    // Both were handled above; they are listed so the switch names every command.
    case Command::Reset:
    case Command::Get:
        break;
    }
    return 0;
}
