#pragma once

#include "media/Categories.h"
#include "media/Commands.h"
#include "media/TransferControl.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

// Saving phone files onto the computer. Nothing here writes to the phone: a save only reads.
namespace Save
{

// Where the save dialog opens before anything has been saved: the person's Music, Pictures or
// Videos folder by category (the home folder when the system names none).
QString defaultFolder(MediaCategory category);

// A category entry's name below its folder as a path below a local folder: every name of it
// decoded for the computer (PhoneText::localName), so no part can climb out.
QString relativePath(const QByteArray &entryName);

// "name (n).ext" for "name.ext"; a name whose only dot leads it has no extension.
QString numberedName(const QString &path, int n);

// One file to save: the phone path it is read from and the local file it becomes.
struct Item {
    QByteArray phonePath;
    QString target;
    bool replace = false;        // the person chose to replace a local file of that name
    long long expectedSize = -1; // as the listing gives it, for progress
};

// What the person answers for a local file of the same name.
enum class Clash { Replace, KeepBoth, Skip };
struct Answer {
    Clash clash = Clash::Skip;
    bool forAll = false; // the same for every later clash of this save
};
// Asked on a clash with an existing local file; the argument is the target's path.
using AskClash = std::function<Answer(const QString &target)>;

// The files of one save with their targets settled: never an existing local file without the
// person's answer; "Keep both" takes the first free numbered name; two files of the save that
// come to the same name are kept both without asking. Skipped files are left out.
std::vector<Item> plan(std::vector<Item> wanted, const AskClash &ask);

// How one save went.
struct Result {
    Commands::Outcome outcome = Commands::Outcome::Failed;
    QString why; // for a failure that is not the phone's: the local error
};

// Reads the phone file into a temporary file beside the target (made afresh, never an existing
// one), flushes it to the disk and only then gives it the target's name; a cancel (through
// control, or P2K_Cancel) or a failure removes the temporary file, so nothing half-written
// stays. An existing target is replaced only when the item says so. Runs on any thread.
Result saveFile(const Item &item, TransferControl &control);

} // namespace Save
