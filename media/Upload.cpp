#include "media/Upload.h"

#include "media/LocalFile.h"
#include "media/PhoneListing.h"
#include "media/RunError.h"
#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"
#include "phone/PhoneText.h"

#include <QDir>
#include <algorithm>
#include <exception>
#include <vector>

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

namespace
{

// Tells the library to drop the upload under way, then lets go of it.
void abandon()
{
    TransferCalls::cancel();
    File_Close();
}

} // namespace

Sent sendPieces(const QByteArray &target, LocalFile::Reader &file, const TransferCalls::Way &way,
                Control &control)
{
    const int n = file.size();
    control.total = n;
    Sent sent;
    if (!way.keepsOld)
        File_Delete(target.constData());
    bool accepted = true;
    if (way.announcesSize)
        accepted = TransferCalls::bound().setSize(n) == Wire::kSuccess;
    accepted = accepted && File_Create(target.constData(), 0) == Wire::kSuccess;
    if (accepted) {
        // One piece and the zero after it, as the whole-file write has.
        std::vector<char> piece(std::size_t(std::min(n, kPieceBytes)) + 1, '\0');
        try {
            if (n == 0)
                accepted = File_Write(piece.data(), 0, -1) == Wire::kSuccess;
            for (int done = 0; accepted && done < n && !control.cancelled;) {
                const int length = std::min(kPieceBytes, n - done);
                file.read(piece.data(), length);
                piece[std::size_t(length)] = '\0';
                accepted = !control.cancelled &&
                           File_Write(piece.data(), length, length - 1) == Wire::kSuccess;
                if (accepted) {
                    done += length;
                    control.done = done;
                }
            }
            if (accepted && !control.cancelled)
                file.finish();
        } catch (const RunError &) {
            // Nothing half-written stays: the phone drops the upload before the error is shown.
            abandon();
            throw;
        }
        sent.cancelled = control.cancelled;
        if (accepted && !sent.cancelled)
            accepted = File_Close() == Wire::kSuccess;
        else
            abandon();
    }
    sent.listedSize = PhoneListing::listedSize(target);
    sent.complete = accepted && !sent.cancelled && sent.listedSize == std::uint32_t(n);
    return sent;
}

} // namespace Upload
