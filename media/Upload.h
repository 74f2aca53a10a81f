#pragma once

#include "media/Categories.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace Upload
{

// Phone memory that must stay free after an upload, in kilobytes.
constexpr double kReserveKb = 50;

// The chosen file's name without its folders.
QString localName(const QString &chosenPath);

// Whether a file of entrySize bytes (-1 for none) leaves the reserve free.
bool spaceRuleAllows(double freeKb, qint64 entrySize);

// The phone's bytes for a local file name, or nothing when the phone's 8-bit code page has no
// form for one of its characters. A name that reads as the library's "~HHHH;" escape keeps its
// '~' escaped, so the file lands under the name it has here.
std::optional<QByteArray> phoneName(const QString &localName);

QByteArray targetPath(MediaCategory category, const QByteArray &phoneName);

// What the phone holds after a transfer: whether it took the whole file, and the size it now
// lists under the target path (nothing when the phone no longer lists it).
struct Sent {
    bool complete = false;
    std::optional<std::uint32_t> listedSize;
};

// Replaces the phone file at target with buffer (n bytes of an n + 1 byte buffer ending in
// zero), then reads the listing back: only a transfer the phone confirms and lists with
// exactly n bytes is complete.
Sent send(const QByteArray &target, const QByteArray &buffer);

} // namespace Upload
