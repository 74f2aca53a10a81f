#pragma once

// The texts of the program's message boxes and run-time errors, UTF-8.
namespace Messages
{

// The upload's own boxes.
constexpr const char *kBoxCaption = "Сообщение от Tarlowen";
constexpr const char *kUploaded = "Файл успешно закачен.";
constexpr const char *kNotUploaded = "Файл не закачан.";
constexpr const char *kNoSpace = "Не достаточно свободной памяти в телефоне";
constexpr const char *kNotConnected = "Телефон не подключен";

// Run-time errors, shown in the application's error box.
constexpr const char *kRangeCheck = "Range check error";
constexpr const char *kOutOfMemory = "Out of memory";
constexpr const char *kInvalidFilename = "Invalid filename";

} // namespace Messages
