#pragma once

#include <optional>
#include <string>
#include <utility>

namespace p2k
{

// Names between a phone or card (UTF-8) and the program (code page 1251). A character 1251 cannot
// spell, a '~' that starts what reads as an escape, a '/', a backslash or a control character
// inside a name, and a byte that is not UTF-8 are written "~HHHH;" (the code point in hex; a
// stray byte b as U+DC00 + b); a name that is empty, "." or ".." is written "~0000;", "~002E;"
// or "~002E;~002E;". So every name the phone holds lists as a path the library's own path check
// accepts and the program can hand back. Any other '~' stands for itself.
namespace PhoneName
{

// A phone name as the program sees it.
std::string toPhone1251(const std::string &utf8);

// Which names fromPhone1251 gives back: Portable refuses the characters an MTP phone or a FAT
// card refuses (" * : < > ? \ |); Any takes every name a POSIX file system can hold.
enum class Names { Portable, Any };

// The phone's name for a name the program gives: escapes decoded, everything else from 1251.
// Nothing for a name that is (or decodes to) empty, "." or "..", holds a '/' or a NUL, or a
// byte 1251 leaves undefined, nor for a name `names` refuses (Portable also refuses control
// characters). A '~' that starts no well-formed escape stands for
// itself.
std::optional<std::string> fromPhone1251(const std::string &cp1251, Names names = Names::Portable);

// The program's side of the escapes, on 1251 text: a '~' that starts what reads as an escape
// ("~" then 4 to 6 hex digits then ";") is written "~007E;", so a name that looks like an
// escape reaches the phone as itself; every other byte stays. unescapeTildes undoes exactly
// that, for showing a listed name as the name it was given.
std::string escapeTildes(const std::string &cp1251);
std::string unescapeTildes(const std::string &cp1251);

// A well-formed escape at `at` ("~" then 4 to 6 hex digits then ";"): the character it stands
// for and its length; nothing for a '~' that starts none and so stands for itself.
std::optional<std::pair<char32_t, std::size_t>> escapeAt(const std::string &cp1251, std::size_t at);

// One byte of code page 1251 as a character; 0 for the one byte (0x98) it leaves undefined.
char32_t from1251(unsigned char byte);
// The 1251 byte of a character, or nothing when the code page cannot spell it.
std::optional<unsigned char> to1251(char32_t c);

} // namespace PhoneName

} // namespace p2k
