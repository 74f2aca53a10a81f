#pragma once

#include <optional>
#include <string>

namespace p2k::mtp
{

// Names between the phone (UTF-8) and the program (code page 1251). A character 1251 cannot
// spell, the escape character '~' itself, a '/' inside a name and a byte that is not UTF-8 are
// written "~HHHH;" (the code point in hex; a stray byte b as U+DC00 + b), so every name the
// phone holds lists as a path the program can hand back.
namespace PhoneName
{

// A phone name as the program sees it.
std::string toPhone1251(const std::string &utf8);

// The phone's name for a name the program gives: escapes decoded, everything else from 1251.
// Nothing for a name the phone refuses (empty, ".", "..", a '/', a NUL or one of " * : < > ? \ |)
// or a byte 1251 leaves undefined. A '~' that starts no well-formed escape stands for itself.
std::optional<std::string> fromPhone1251(const std::string &cp1251);

} // namespace PhoneName

} // namespace p2k::mtp
