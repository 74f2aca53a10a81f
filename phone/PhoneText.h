#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Phone text is 8-bit Windows-1251. It stays bytes in the program's data and is decoded
// only where it is shown.
namespace PhoneText
{

QString decode(const QByteArray &bytes);
QString decode(const char *data, int length);
QChar decodeByte(unsigned char byte);

// One name of a phone path as a local file's name: code page 1251 decoded, and the library's
// "~HHHH;" escapes back to the characters they stand for. What a local name cannot hold (a '/',
// a NUL, a stray byte) is replaced, and a name that would be empty, "." or ".." becomes
// underscores, so the name never leaves the folder it is put in.
QString localName(const QByteArray &phoneName);

// The phone's bytes for a local text, or nothing when a character has no 1251 form.
std::optional<QByteArray> encode(const QString &text);

// A file's name, as encode and decode, with the library's "~HHHH;" escapes in mind: a local
// name that looks like an escape reaches the phone as itself and shows as itself once listed.
std::optional<QByteArray> encodeName(const QString &name);
QString decodeName(const char *data, int length);

} // namespace PhoneText
