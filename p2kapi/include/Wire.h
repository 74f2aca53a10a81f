#pragma once

// What the program and the phone library agree on, beyond the calls themselves: the listing
// record, the identity elements, the answers, and the phone's folders. The library, the fake
// library and the tests include this too, so it stays free of Qt.

#include <array>
#include <cstddef>
#include <string_view>

namespace Wire
{

// P2K_GetStatus: a phone is connected and usable. Any other answer means it is not.
constexpr int kStatusConnected = 1;
// File_Delete, File_Create, File_Write, File_Close: the call did what it was asked.
constexpr int kSuccess = 0;

// One listing record as File_List fills it: size and second value little-endian, then the
// full phone path, ended by the first NUL inside its field (a path that fills it has none).
constexpr std::size_t kRecordSize = 512;
constexpr std::size_t kSizeOffset = 0;
constexpr std::size_t kSecondValueOffset = 4;
constexpr std::size_t kPathOffset = 8;
constexpr std::size_t kPathField = kRecordSize - kPathOffset;

// The identity elements Seem_Read answers: element, its two further arguments, the bytes read.
struct IdentityElement {
    int element;
    int record;
    int offset;
    int bytes;
};
constexpr IdentityElement kModel{0x0117, 1, 1, 7}; // four characters, a zero between each
constexpr IdentityElement kFirmware{0x02D2, 1, 4, 16};
constexpr IdentityElement kFlex{0x02D3, 1, 4, 15};

// File_VolInfo's buffer: byte 1 is the volume's separator, byte 2 its letter.
constexpr int kVolumeInfoBytes = 9;
constexpr std::size_t kVolumeSeparatorAt = 1;
constexpr std::size_t kVolumeLetterAt = 2;

// The media folders, as full phone paths with their trailing separator.
constexpr std::string_view kAudioFolder = "/a/mobile/audio/";
constexpr std::string_view kAudioExcluded = "/a/mobile/audio/vavr/"; // never listed
constexpr std::string_view kPictureFolder = "/a/mobile/picture/";
constexpr std::string_view kVideoFolder = "/a/mobile/video/";

// The tone database: two files under the volume prefix ("/a/").
constexpr std::array<std::string_view, 2> kToneDatabases{
    {"mobile/audio/MyToneDB.db", "mobile/audio/TempToneDB.db"}};

} // namespace Wire
