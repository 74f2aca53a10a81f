#pragma once

#include <QCoreApplication>
#include <QString>

// The texts of the program's message boxes, run-time errors and transfer notes, UTF-8, each
// marked for Qt's translation tools under the context "Messages" and shown through text().
namespace Messages
{

// The upload's own boxes.
constexpr const char *kBoxCaption = QT_TRANSLATE_NOOP("Messages", "Сообщение от Tarlowen");
constexpr const char *kUploaded = QT_TRANSLATE_NOOP("Messages", "Файл успешно закачен.");
constexpr const char *kNotUploaded = QT_TRANSLATE_NOOP("Messages", "Файл не закачан.");
constexpr const char *kNoSpace =
    QT_TRANSLATE_NOOP("Messages", "Не достаточно свободной памяти в телефоне");
constexpr const char *kNotConnected = QT_TRANSLATE_NOOP("Messages", "Телефон не подключен");

// Run-time errors, shown in the application's error box.
constexpr const char *kRangeCheck = QT_TRANSLATE_NOOP("Messages", "Range check error");
constexpr const char *kOutOfMemory = QT_TRANSLATE_NOOP("Messages", "Out of memory");
constexpr const char *kInvalidFilename = QT_TRANSLATE_NOOP("Messages", "Invalid filename");
constexpr const char *kFileNotFound = QT_TRANSLATE_NOOP("Messages", "File not found");
constexpr const char *kTooManyOpenFiles = QT_TRANSLATE_NOOP("Messages", "Too many open files");
constexpr const char *kAccessDenied = QT_TRANSLATE_NOOP("Messages", "File access denied");
//: %1 the system's error number
constexpr const char *kIoError = QT_TRANSLATE_NOOP("Messages", "I/O error %1");
constexpr const char *kReadBeyondEnd = QT_TRANSLATE_NOOP("Messages", "Read beyond end of file");
constexpr const char *kFileGrew = QT_TRANSLATE_NOOP("Messages", "The file grew while it was read");

// Transfers: the hint line and the progress bar.
constexpr const char *kTransferUnderWay =
    QT_TRANSLATE_NOOP("Messages", "A transfer is under way: wait for it, or press Esc to stop it");
constexpr const char *kTransferUnderWayNoStop =
    QT_TRANSLATE_NOOP("Messages", "A transfer is under way: wait for it to end");
constexpr const char *kCannotCancel =
    QT_TRANSLATE_NOOP("Messages", "This phone's library cannot stop a transfer");
constexpr const char *kCancelling = QT_TRANSLATE_NOOP("Messages", "Stopping the upload…");
constexpr const char *kCancelled = QT_TRANSLATE_NOOP("Messages", "Upload cancelled");
//: %1 the file's name; then per cent, speed and time left.
constexpr const char *kUploading = QT_TRANSLATE_NOOP("Messages", "%1: %2%, %3/s, %4 left");
constexpr const char *kUploadingStarting = QT_TRANSLATE_NOOP("Messages", "%1: %2%");
constexpr const char *kUploadingBusy = QT_TRANSLATE_NOOP("Messages", "Uploading %1…");
//: Put before the file's progress when several files go up: "2 of 5".
constexpr const char *kFileOfFiles = QT_TRANSLATE_NOOP("Messages", "%1 of %2");
constexpr const char *kReadingPhone =
    QT_TRANSLATE_NOOP("Messages", "Reading the phone: %1 of %2 files");
constexpr const char *kReadingPhoneUnknown =
    QT_TRANSLATE_NOOP("Messages", "Reading the phone: %1 files");

// The one box after several files, when some did not go.
constexpr const char *kSomeNotUploaded =
    QT_TRANSLATE_NOOP("Messages", "These files were not uploaded:");
//: One line of that box: %1 the file's name, %2 why.
constexpr const char *kNotUploadedLine = QT_TRANSLATE_NOOP("Messages", "%1: %2");
constexpr const char *kWhyRefused = QT_TRANSLATE_NOOP("Messages", "the phone did not take it");
constexpr const char *kWhyUnplugged =
    QT_TRANSLATE_NOOP("Messages", "the phone was disconnected during the upload");
constexpr const char *kWhyCancelled = QT_TRANSLATE_NOOP("Messages", "cancelled");

// Saving off the phone: the row's menu, the dialogs, the progress bar and the closing note.
constexpr const char *kSaveToComputer = QT_TRANSLATE_NOOP("Messages", "Save to computer…");
constexpr const char *kSaveAll = QT_TRANSLATE_NOOP("Messages", "Save all…");
constexpr const char *kDeleteRow = QT_TRANSLATE_NOOP("Messages", "Delete");
constexpr const char *kSaveDialogTitle = QT_TRANSLATE_NOOP("Messages", "Save to computer");
constexpr const char *kSaveAllDialogTitle =
    QT_TRANSLATE_NOOP("Messages", "Save all the files into a folder");
// %1 the file's name; then per cent, speed and time left.
constexpr const char *kSaving = QT_TRANSLATE_NOOP("Messages", "Saving %1: %2%, %3/s, %4 left");
constexpr const char *kSavingStarting = QT_TRANSLATE_NOOP("Messages", "Saving %1: %2%…");
constexpr const char *kSavingBusy = QT_TRANSLATE_NOOP("Messages", "Saving %1…");
constexpr const char *kCancellingSave = QT_TRANSLATE_NOOP("Messages", "Stopping the save…");
constexpr const char *kSaveCancelled = QT_TRANSLATE_NOOP("Messages", "Save cancelled");
// %1 the file's name as it was saved.
constexpr const char *kSaved = QT_TRANSLATE_NOOP("Messages", "Saved %1");
// %1 how many files.
constexpr const char *kSavedFiles = QT_TRANSLATE_NOOP("Messages", "Saved %1 files");
constexpr const char *kNothingToSave =
    QT_TRANSLATE_NOOP("Messages", "There are no files here to save");
// A local file of the same name: %1 its name, %2 its folder.
constexpr const char *kAlreadyThere =
    QT_TRANSLATE_NOOP("Messages", "A file named \"%1\" is already in %2.");
constexpr const char *kReplace = QT_TRANSLATE_NOOP("Messages", "Replace");
constexpr const char *kKeepBoth = QT_TRANSLATE_NOOP("Messages", "Keep both");
constexpr const char *kSkip = QT_TRANSLATE_NOOP("Messages", "Skip");
constexpr const char *kApplyToAll = QT_TRANSLATE_NOOP("Messages", "Apply to all");
// The one box at the end, when some files did not come; its lines are kNotUploadedLine's.
constexpr const char *kSomeNotSaved = QT_TRANSLATE_NOOP("Messages", "These files were not saved:");
constexpr const char *kWhyNotSent = QT_TRANSLATE_NOOP("Messages", "the phone did not send it");
constexpr const char *kWhyUnpluggedSave =
    QT_TRANSLATE_NOOP("Messages", "the phone was disconnected during the save");
constexpr const char *kWhyAppeared =
    QT_TRANSLATE_NOOP("Messages", "a file of that name appeared on the computer meanwhile");
constexpr const char *kWhyDiskFull = QT_TRANSLATE_NOOP("Messages", "the computer's disk is full");

// A text of this file as the person's catalog has it; with no catalog, the text itself.
inline QString text(const char *source)
{
    return QCoreApplication::translate("Messages", source);
}

} // namespace Messages
