#pragma once

#include <QByteArray>
#include <QString>

// Reading a local file for upload, with errors in the words the error box shows.
namespace LocalFile
{

// Size from the file's directory entry, whatever kind of entry it is; -1 when there is none.
qint64 entrySize(const QString &path);

// The whole file, n bytes, in a buffer of n + 1 whose last byte is zero (QByteArray keeps
// one). Opened for reading only. Throws RunError with the message for the failure.
QByteArray readWhole(const QString &path);

// Message for a system error code met while opening, measuring, reading or closing.
QString errorMessage(int code);

// The message for a failed open: a missing file and a missing folder on the way are the same
// code here, so tell them apart by looking at the folder.
QString openErrorMessage(const QString &path, int code);

} // namespace LocalFile
