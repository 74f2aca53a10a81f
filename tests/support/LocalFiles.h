#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// A local file to upload: size bytes of a repeating alphabet, so a short or shifted copy shows.
// Its path, or an empty one when it could not be written.
inline QString makeLocalFile(const QDir &folder, const QString &name, int size)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    if (file.write(bytes) != size)
        return QString();
    return file.fileName();
}
