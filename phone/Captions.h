#pragma once

#include <QtGlobal>

// The status captions and their prefixes, as the window shows them. Bytes: the summary builds
// its captions from them and the phone's own 8-bit text. Marked for Qt's translation tools
// under the window's context, "Window": the window shows them as its other captions, through
// Layout::text().
namespace Captions
{

constexpr const char *kConnected = QT_TRANSLATE_NOOP("Window", "Connected");
constexpr const char *kDisconnected = QT_TRANSLATE_NOOP("Window", "Disconnect");

// At start some captions differ from what the poll resets them to: the model has two blanks
// where the reset has one, and the version and flex have none where the reset has one.
//: At start, before a phone is seen; two blanks at the end
constexpr const char *kModelAtStart = QT_TRANSLATE_NOOP("Window", "Phone Model:  ");
//: At start, before a phone is seen
constexpr const char *kVersionAtStart = QT_TRANSLATE_NOOP("Window", "Version:");
//: At start, before a phone is seen
constexpr const char *kFlexAtStart = QT_TRANSLATE_NOOP("Window", "Flex:");
//: At start, before a phone is seen
constexpr const char *kMemoryAtStart = QT_TRANSLATE_NOOP("Window", "Free Memory:");

// The prefixes the summary writes its values after, and the poll resets the captions to.
//: The phone's model follows
constexpr const char *kModel = QT_TRANSLATE_NOOP("Window", "Phone Model: ");
//: The phone's firmware version follows
constexpr const char *kVersion = QT_TRANSLATE_NOOP("Window", "Version: ");
//: The phone's flex version follows
constexpr const char *kFlex = QT_TRANSLATE_NOOP("Window", "Flex: ");
//: The number of files on the phone follows
constexpr const char *kCount = QT_TRANSLATE_NOOP("Window", "Count: ");
//: The free kilobytes follow; two blanks, also after a reset
constexpr const char *kMemory = QT_TRANSLATE_NOOP("Window", "Free Memory:  ");
//: After the free kilobytes
constexpr const char *kMemoryUnit = QT_TRANSLATE_NOOP("Window", " kb");

} // namespace Captions
