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

// A local file read in pieces, for an upload that streams: never mapped, since a file that
// shrinks while mapped would kill the program. Every failure throws RunError with its message.
class Reader
{
public:
    // Opens the file for reading only and takes its length n.
    explicit Reader(const QString &path);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    int size() const { return m_size; }
    // Exactly bytes more bytes into data; a file that has shrunk fails ("Read beyond end of file").
    void read(char *data, int bytes);
    // After the last piece: a file that has grown since it was opened fails, then it is closed.
    void finish();
    // Closes the file without looking for more bytes.
    void close();

private:
    int m_fd = -1;
    int m_size = 0;
};

// Message for a system error code met while opening, measuring, reading or closing.
QString errorMessage(int code);

// The message for a failed open: a missing file and a missing folder on the way are the same
// code here, so tell them apart by looking at the folder.
QString openErrorMessage(const QString &path, int code);

} // namespace LocalFile
