#include "p2kapi/common/PhoneName.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace p2k::PhoneName
{

namespace
{

// Code page 1251's upper half; 0 where the code page leaves a byte undefined.
constexpr std::array<char32_t, 128> kUpperHalf{{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, //
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, //
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, //
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, //
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, //
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, //
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, //
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, //
}};

constexpr char kEscape = '~';
// Stray bytes go to the low surrogates, which no UTF-8 text can hold.
constexpr char32_t kStrayByteBase = 0xDC00;
constexpr std::string_view kNotPortable = "\"*:<>?\\|";

void appendEscape(std::string &out, char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "~%04X;", unsigned(c));
    out += text;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// One UTF-8 sequence at `at`: the code point and its length, or nothing when it is not one
// (overlong, a surrogate, beyond U+10FFFF, cut short).
std::optional<std::pair<char32_t, std::size_t>> utf8At(const std::string &s, std::size_t at)
{
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80)
        return std::make_pair(char32_t(b0), std::size_t(1));
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > s.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    return std::make_pair(c, length);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Whether a '~' at `at` would be read as an escape: the one test both directions apply.
bool startsEscape(const std::string &s, std::size_t at)
{
    return s[at] == kEscape && escapeAt(s, at).has_value();
}

constexpr std::string_view kEscapedTilde = "~007E;";

} // namespace

std::optional<std::pair<char32_t, std::size_t>> escapeAt(const std::string &s, std::size_t at)
{
    char32_t c = 0;
    std::size_t i = at + 1;
    for (; i < s.size() && i - at - 1 < 6; ++i) {
        const int digit = hexValue(s[i]);
        if (digit < 0)
            break;
        c = c * 16 + char32_t(digit);
    }
    const std::size_t digits = i - at - 1;
    if (digits < 4 || i >= s.size() || s[i] != ';' || c > 0x10FFFF)
        return std::nullopt;
    return std::make_pair(c, i + 1 - at);
}

char32_t from1251(unsigned char byte)
{
    return byte < 0x80 ? char32_t(byte) : kUpperHalf[byte - 0x80];
}

std::optional<unsigned char> to1251(char32_t c)
{
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < kUpperHalf.size(); ++i)
        if (kUpperHalf[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// Whether a character the code page can spell still has to be escaped in a phone path: what
// would end or split the path, control bytes, and the backslash the library's path check
// refuses. (A '~' is escaped only where it starts what reads as an escape.)
bool mustEscape(char32_t c)
{
    return c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
}

std::string toPhone1251(const std::string &utf8)
{
    // Names that would read as no name, or as a step in the path.
    if (utf8.empty())
        return "~0000;";
    if (utf8 == "." || utf8 == "..")
        return utf8.size() == 1 ? "~002E;" : "~002E;~002E;";
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto decoded = utf8At(utf8, at);
        if (!decoded) {
            appendEscape(out, kStrayByteBase + static_cast<unsigned char>(utf8[at]));
            ++at;
            continue;
        }
        const char32_t c = decoded->first;
        // Hex digits and ';' are never escaped, so an escape here reads the same in the output.
        const bool lookalike = startsEscape(utf8, at);
        at += decoded->second;
        const auto byte = to1251(c);
        if (!byte || mustEscape(c) || lookalike)
            appendEscape(out, c);
        else
            out += char(*byte);
    }
    return out;
}

std::string escapeTildes(const std::string &cp1251)
{
    std::string out;
    out.reserve(cp1251.size());
    for (std::size_t at = 0; at < cp1251.size(); ++at) {
        if (startsEscape(cp1251, at))
            out += kEscapedTilde;
        else
            out += cp1251[at];
    }
    return out;
}

std::string unescapeTildes(const std::string &cp1251)
{
    std::string out;
    out.reserve(cp1251.size());
    for (std::size_t at = 0; at < cp1251.size();) {
        const std::size_t next = at + kEscapedTilde.size();
        // "~007E;" that escapeTildes wrote: the '~' it stands for starts an escape again.
        if (cp1251.compare(at, kEscapedTilde.size(), kEscapedTilde) == 0 && next < cp1251.size() &&
            escapeAt(std::string(1, kEscape) + cp1251.substr(next, 8), 0)) {
            out += kEscape;
            at = next;
        } else {
            out += cp1251[at++];
        }
    }
    return out;
}

std::optional<std::string> fromPhone1251(const std::string &cp1251, Names names)
{
    if (cp1251.empty() || cp1251 == "." || cp1251 == "..")
        return std::nullopt;
    std::string out;
    out.reserve(cp1251.size() * 2);
    for (std::size_t at = 0; at < cp1251.size();) {
        const auto b = static_cast<unsigned char>(cp1251[at]);
        char32_t c = b;
        std::size_t length = 1;
        if (b == kEscape) {
            if (const auto escape = escapeAt(cp1251, at)) {
                c = escape->first;
                length = escape->second;
            }
        } else if (b >= 0x80) {
            c = kUpperHalf[b - 0x80];
            if (c == 0)
                return std::nullopt;
        }
        at += length;
        if (c >= kStrayByteBase + 0x80 && c <= kStrayByteBase + 0xFF) {
            out += char(c - kStrayByteBase);
            continue;
        }
        if (c == 0 || c == '/' || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        if (names == Names::Portable && c < 0x80 &&
            (c < 0x20 || c == 0x7F || kNotPortable.find(char(c)) != std::string_view::npos))
            return std::nullopt;
        appendUtf8(out, c);
    }
    // Escaped or not, these are no file's name.
    if (out == "." || out == "..")
        return std::nullopt;
    return out;
}

} // namespace p2k::PhoneName
