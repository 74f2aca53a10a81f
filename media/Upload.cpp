#include "media/Upload.h"

#include "media/PhoneListing.h"
#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"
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
    return PhoneText::encodeName(localName);
}

QByteArray targetPath(MediaCategory category, const QByteArray &phoneName)
{
    return categoryFolder(category) + phoneName;
}

Sent send(const QByteArray &target, const QByteArray &buffer)
{
    const int n = int(buffer.size());
    File_Delete(target.constData());
    bool accepted = File_Create(target.constData(), 0) == Wire::kSuccess;
    if (accepted) {
        accepted = File_Write(buffer.constData(), n, n - 1) == Wire::kSuccess;
        // Closed even after a refused write, so the library lets go of the half-made file.
        accepted = File_Close() == Wire::kSuccess && accepted;
    }
    Sent sent;
    // A library may answer 0 and still have stored nothing; what it lists is what it holds.
    sent.listedSize = PhoneListing::listedSize(target);
    sent.complete = accepted && sent.listedSize == std::uint32_t(n);
    return sent;
}

} // namespace Upload
