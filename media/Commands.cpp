/*
 * Carries out the commands that change the phone and turns what the phone library answers into an
 * Outcome. An upload checks the name and the free space, reads the local file, checks the
 * connection again and sends the file in pieces or as one buffer. showUpload then makes a
 * CategoryModel match the size the phone lists afterwards.
 */
#include "media/Commands.h"

#include "media/CategoryModel.h"
#include "media/LocalFile.h"
#include "media/Messages.h"
#include "media/RunError.h"
#include "media/Upload.h"
#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"
#include "phone/ConnectionWatch.h"

namespace Commands
{

UploadResult upload(MediaCategory category, const QString &chosenPath, double freeKb)
{
    // Uses the way TransferCalls::way gives and a Control that no other code holds.
    Upload::Control control;
    return upload(category, chosenPath, freeKb, TransferCalls::way(), control);
}

UploadResult upload(MediaCategory category, const QString &chosenPath, double freeKb,
                    const TransferCalls::Way &way, Upload::Control &control)
{
    UploadResult result;
    const auto phoneName = Upload::phoneName(Upload::localName(chosenPath));
    // The phone stores 8-bit names; a name it cannot spell would land under a mangled one.
    if (!phoneName)
        throw RunError(Messages::text(Messages::kInvalidFilename));
    result.phoneName = *phoneName;

    // Space is checked before any file is opened; entrySize gives -1 for a path it cannot stat,
    // and spaceRuleAllows decides what that means.
    if (!Upload::spaceRuleAllows(freeKb, LocalFile::entrySize(chosenPath))) {
        result.outcome = Outcome::NoSpace;
        return result;
    }
    const QByteArray target = Upload::targetPath(category, *phoneName);
    Upload::Sent sent;
    if (way.pieces) {
        LocalFile::Reader file(chosenPath);
        // The phone may have gone while the file was being chosen.
        if (!ConnectionWatch::phoneConnected()) {
            result.outcome = Outcome::NotConnected;
            return result;
        }
        sent = Upload::sendPieces(target, file, way, control);
    } else {
        const QByteArray buffer = LocalFile::readWhole(chosenPath);
        if (!ConnectionWatch::phoneConnected()) {
            result.outcome = Outcome::NotConnected;
            return result;
        }
        // When the file goes up whole, progress jumps from zero to the full size, and only if the
        // send completes.
        control.total = buffer.size();
        sent = Upload::send(target, buffer);
        if (sent.complete)
            control.done = buffer.size();
    }
    result.outcome = sent.cancelled  ? Outcome::Cancelled
                     : sent.complete ? Outcome::Done
                                     : Outcome::Failed;
    result.listedSize = sent.listedSize;
    return result;
}

void showUpload(const UploadResult &result, CategoryModel &entries)
{
    // NotConnected and NoSpace leave the phone untouched, so the list stays as it is.
    if (result.outcome != Outcome::Done && result.outcome != Outcome::Failed &&
        result.outcome != Outcome::Cancelled)
        return;
    const int existing = entries.indexOfName(result.phoneName);
    // No listed size means the phone now holds no file of that name, so its row goes; if there was
    // no row, existing is -1 and removeAt does nothing.
    if (!result.listedSize)
        entries.removeAt(existing);
    else if (existing >= 0)
        entries.setSize(existing, *result.listedSize);
    else
        entries.append({result.phoneName, *result.listedSize, 0});
}

Outcome deleteFile(const QByteArray &path)
{
    return File_Delete(path.constData()) == Wire::kSuccess ? Outcome::Done : Outcome::Failed;
}

Outcome refreshToneDatabase(const QByteArray &volumePrefix)
{
    if (!ConnectionWatch::phoneConnected())
        return Outcome::NotConnected;
    for (const std::string_view database : Wire::kToneDatabases) {
        const QByteArray path = volumePrefix + QByteArray(database.data(), int(database.size()));
        if (deleteFile(path) != Outcome::Done)
            return Outcome::Failed;
    }
    P2K_Restart();
    return Outcome::Done;
}

void restartPhone()
{
    P2K_Restart();
}

} // namespace Commands
