#include "media/Upload.h"

#include "phone/PhoneText.h"

#include <QDir>

namespace Upload
{

QString localName(const QString &chosenPath)
{
    const QString path = QDir::fromNativeSeparators(chosenPath);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool spaceRuleAllows(double freeKb, qint64 entrySize)
{
    return freeKb >= double(entrySize) / 1024.0 + kReserveKb;
}

std::optional<QByteArray> phoneName(const QString &localName)
{
    return PhoneText::encode(localName);
}

QByteArray targetPath(MediaCategory category, const QByteArray &phoneName)
{
    return categoryFolder(category) + phoneName;
}

} // namespace Upload
