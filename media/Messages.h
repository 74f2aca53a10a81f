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

// A text of this file as the person's catalog has it; with no catalog, the text itself.
inline QString text(const char *source)
{
    return QCoreApplication::translate("Messages", source);
}

} // namespace Messages
