/*
 * Helpers shared by transports for Seem_Read and File_VolInfo. readIdentity builds the 64-byte
 * settings record of the requested element from an Identity and copies the asked-for window of it;
 * writeVolumeInfo zeroes the volume buffer and writes the separator and letter.
 */
#include "p2kapi/common/PhoneBackend.h"

#include <algorithm>
#include <cstring>

namespace p2k
{

int readIdentity(const Identity &identity, int element, int record, int offset, int bytes,
                 void *buffer)
{
    // The window must lie inside the record: offset 60 with 4 bytes passes, 60 with 5 fails;
    // subtracting instead of adding keeps offset + bytes from overflowing.
    if (!buffer || offset < 0 || bytes <= 0 || offset > kIdentityRecordBytes ||
        bytes > kIdentityRecordBytes - offset)
        return kFailed;
    const auto field =
        std::find_if(kIdentityFields.begin(), kIdentityFields.end(), [&](const IdentityField &f) {
            return f.where.element == element && f.where.record == record;
        });
    if (field == kIdentityFields.end())
        return kFailed;
    std::array<unsigned char, kIdentityRecordBytes> data{};
    const std::string &text = identity.*(field->text);
    // Each character lands stride bytes after the last, so the model's stride of 2 leaves a zero
    // after each.
    for (std::size_t i = 0; i < std::min(text.size(), field->maxChars); ++i)
        data[std::size_t(field->where.offset) + i * field->stride] =
            static_cast<unsigned char>(text[i]);
    std::memcpy(buffer, data.data() + offset, std::size_t(bytes));
    return kOk;
}

void writeVolumeInfo(void *buffer, int size, char volume)
{
    if (!buffer || size <= 0)
        return;
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::memset(bytes, 0, std::size_t(std::min(size, Wire::kVolumeInfoBytes)));
    // A buffer too short to reach the letter stays all zero.
    if (size > int(Wire::kVolumeLetterAt)) {
        bytes[Wire::kVolumeSeparatorAt] = '/';
        bytes[Wire::kVolumeLetterAt] = static_cast<unsigned char>(volume);
    }
}

} // namespace p2k
