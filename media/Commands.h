#pragma once

#include "media/Categories.h"
#include "media/Upload.h"
#include "phone/TransferCalls.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

class CategoryModel;

// The commands that change the phone, without a window: each asks the library, checks what
// it answered and says how it went. The window only shows the outcome.
namespace Commands
{

enum class Outcome {
    Done,         // the phone did it, and confirms it
    NotConnected, // no phone to do it on
    NoSpace,      // the upload would leave less than the reserve free
    Failed,       // the phone refused or did not confirm it
    Cancelled,    // stopped on request; the phone keeps what it had
};

struct UploadResult {
    Outcome outcome = Outcome::Failed;
    QByteArray phoneName; // the name the file has on the phone
    // The size the phone lists under that name afterwards; nothing when it lists none.
    std::optional<std::uint32_t> listedSize;
};

// Copies the chosen local file into the category's folder, replacing a phone file of that
// name, when freeKb leaves the reserve free. Throws RunError for a name the phone cannot spell
// and for a local file that cannot be read; the phone is not touched then.
UploadResult upload(MediaCategory category, const QString &chosenPath, double freeKb);
// The same, the way the library allows, steered and watched through control; may run on any
// thread but the library's only other caller must then make no call the library cannot take
// at the same time.
UploadResult upload(MediaCategory category, const QString &chosenPath, double freeKb,
                    const TransferCalls::Way &way, Upload::Control &control);

// Makes the category's entry of the uploaded name show what the phone now holds.
void showUpload(const UploadResult &result, CategoryModel &entries);

// Deletes one phone file: Done when the library deleted it.
Outcome deleteFile(const QByteArray &path);

// Deletes the two tone-database files under the volume prefix and restarts the phone; stops
// at the first file the library does not delete.
Outcome refreshToneDatabase(const QByteArray &volumePrefix);

// Restarts the phone, whether or not one is connected.
void restartPhone();

} // namespace Commands
