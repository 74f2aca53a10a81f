/*
 * Turns phone.ini text into a PhoneConfig and back, and edits single keys in place. parse and
 * setIniValue both run every line through keyValue, so they agree on what a setting is: a trimmed
 * line that is not a comment or section header, split at its first '='. parse keeps the last value
 * given for each known key and ignores any other key. toIni writes every field in a form parse
 * reads back.
 */
#include "p2kapi/virtual/PhoneConfig.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

namespace p2k::vphone
{

namespace
{

std::string trim(const std::string &s)
{
    // Only space, tab and CR count as blanks; getline has already dropped the newline, and the CR
    // covers files with CRLF line ends.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::string lower(std::string s)
{
    // This changes ASCII letters only, byte by byte, so the result does not depend on the locale
    // and bytes above 0x7F pass through unchanged.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return s;
}

template <typename T> std::optional<T> number(const std::string &s)
{
    T value{};
    const char *end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value);
    // The whole string must be the number: "12" gives 12, while "12ms", "", "+5" and, for unsigned
    // types, "-1" give nothing.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

bool isTrue(const std::string &value)
{
    const std::string v = lower(value);
    return v == "1" || v == "yes" || v == "true" || v == "on";
}

// Splits a line into key and value; nothing for comments, sections and blank lines.
std::optional<std::pair<std::string, std::string>> keyValue(const std::string &line)
{
    const std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[')
        return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    // Splitting at the first '=' lets the value hold more of them: "Flex = A=B" gives key "flex"
    // and value "A=B". Keys are lowercased, values keep their case.
    return std::make_pair(lower(trim(t.substr(0, eq))), trim(t.substr(eq + 1)));
}

} // namespace

PhoneConfig PhoneConfig::sample()
{
    PhoneConfig c;
    c.model = "PM-1";
    c.firmware = "R1.00.00_DEMO";
    c.flex = "DEMO_FLEX_01";
    c.capacity = 5 * 1024 * 1024;
    c.volume = kDefaultVolume;
    c.connected = true;
    c.restartMs = kDefaultRestartMs;
    return c;
}

PhoneConfig PhoneConfig::parse(const std::string &text)
{
    PhoneConfig c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto kv = keyValue(line);
        if (!kv)
            continue;
        const auto &[key, value] = *kv;
        if (key == "model") {
            c.model = value.substr(0, kModelMax);
        } else if (key == "firmware") {
            c.firmware = value.substr(0, kFirmwareMax);
        } else if (key == "flex") {
            c.flex = value.substr(0, kFlexMax);
        } else if (key == "capacity") {
            c.capacity = number<std::uint64_t>(value).value_or(0);
        } else if (key == "volume") {
            const std::string v = lower(value);
            // Only a single letter is a volume: "B" gives 'b', while "bc" or "1" fall back to the
            // default.
            c.volume = v.size() == 1 && v[0] >= 'a' && v[0] <= 'z' ? v[0] : kDefaultVolume;
        } else if (key == "connected") {
            c.connected = isTrue(value);
        } else if (key == "restart_ms") {
            const auto ms = number<int>(value);
            // Out-of-range times are pinned to the limits: "-5" gives 0 and "900000" gives
            // kMaxRestartMs. Text that is not a number gives the default.
            c.restartMs = ms ? std::clamp(*ms, 0, kMaxRestartMs) : kDefaultRestartMs;
        }
    }
    return c;
}

std::string PhoneConfig::toIni() const
{
    std::ostringstream out;
    out << "; The virtual phone. Edits take effect while the program runs:\n"
        << "; connected=0 unplugs the phone, connected=1 plugs it back in.\n"
        << "[phone]\n"
        << "model=" << model << '\n'
        << "firmware=" << firmware << '\n'
        << "flex=" << flex << '\n'
        << "; Bytes the volume holds; free space is this less the files on it.\n"
        << "capacity=" << capacity << '\n'
        << "volume=" << volume << '\n'
        << "connected=" << (connected ? 1 : 0) << '\n'
        << "; How long a restart keeps the phone offline.\n"
        << "restart_ms=" << restartMs << '\n';
    return out.str();
}

std::string setIniValue(const std::string &text, const std::string &key, const std::string &value)
{
    std::istringstream in(text);
    std::string out;
    std::string line;
    bool replaced = false;
    while (std::getline(in, line)) {
        const auto kv = keyValue(line);
        // keyValue lowercases keys, so key must be passed in lower case to match. Later lines with
        // the same key are dropped, leaving one value in the file.
        if (kv && kv->first == key) {
            if (replaced)
                continue;
            line = key + '=' + value;
            replaced = true;
        }
        out += line;
        out += '\n';
    }
    // With no match, the key goes at the very end, inside whatever section the file ends in. Every
    // output line, the last included, ends in a newline.
    if (!replaced)
        out += key + '=' + value + '\n';
    return out;
}

} // namespace p2k::vphone
