#pragma once

#include "media/Categories.h"
#include "media/TransferControl.h"
#include "phone/TransferCalls.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

namespace LocalFile
{
class Reader;
}

namespace Upload
{

// Bytes read and handed to the library at a time when it takes the file in pieces.
constexpr int kPieceBytes = 4 << 20;

// An upload's progress and stop: done counts the bytes the library has taken.
using Control = TransferControl;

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
    bool cancelled = false;
    std::optional<std::uint32_t> listedSize;
};

// Replaces the phone file at target with buffer (n bytes of an n + 1 byte buffer ending in
// zero), then reads the listing back: only a transfer the phone confirms and lists with
// exactly n bytes is complete.
Sent send(const QByteArray &target, const QByteArray &buffer);

// Replaces the phone file at target with the local file, piece by piece, as way allows: the
// size announced first, no delete when the library keeps the old file until the new one is
// whole. A cancel, a refused piece or a local file that fails to read or changes size stops
// it, and the library is told to drop what it took before the file is closed. A local file
// error is thrown (RunError) once the phone has let go.
Sent sendPieces(const QByteArray &target, LocalFile::Reader &file, const TransferCalls::Way &way,
                Control &control);

} // namespace Upload
