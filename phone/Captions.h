#pragma once

// The status captions and their prefixes, as the window shows them. Bytes, free of Qt: the
// summary builds its captions from the phone's own 8-bit text.
namespace Captions
{

constexpr const char *kConnected = "Connected";
constexpr const char *kDisconnected = "Disconnect";

// At start some captions differ from what the poll resets them to: the model has two blanks
// where the reset has one, and the version and flex have none where the reset has one.
constexpr const char *kModelAtStart = "Phone Model:  ";
constexpr const char *kVersionAtStart = "Version:";
constexpr const char *kFlexAtStart = "Flex:";
constexpr const char *kMemoryAtStart = "Free Memory:";

// The prefixes the summary writes its values after, and the poll resets the captions to.
constexpr const char *kModel = "Phone Model: ";
constexpr const char *kVersion = "Version: ";
constexpr const char *kFlex = "Flex: ";
constexpr const char *kCount = "Count: ";
constexpr const char *kMemory = "Free Memory:  "; // two blanks, also after a reset
constexpr const char *kMemoryUnit = " kb";

} // namespace Captions
