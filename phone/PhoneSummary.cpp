/*
 * Builds the status-label summary from the phone library: read() checks the connection, then reads
 * the model, firmware and flex identity elements, the file count and the volume info, turning each
 * into a caption through the static helpers. The helpers take plain bytes and numbers, so each
 * caption rule can be checked without a phone. The volume prefix is taken from m_volume right
 * after File_VolInfo has filled it.
 */
#include "phone/PhoneSummary.h"

#include "phone/Captions.h"
#include "phone/ConnectionWatch.h"
#include "p2kapi/include/P2kApi.h"

#include <cstdint>
#include <vector>

// Takes every other byte, starting at the first, and stops at the first zero among them; for
// example bytes A,0,B,0,0,... give kModel followed by "AB".
QByteArray PhoneSummaryReader::modelCaption(const unsigned char (&m)[kModelBytes])
{
    QByteArray caption(Captions::kModel);
    // The model is four characters stored with a zero between each.
    for (int i = 0; i < kModelBytes; i += 2) {
        if (m[i] == 0)
            break;
        caption.append(char(m[i]));
    }
    return caption;
}

// Zeros are skipped rather than ending the text: bytes 1,0,2 give the prefix and then "12".
QByteArray PhoneSummaryReader::nonZeroCaption(const char *prefix, const unsigned char *bytes,
                                              int length)
{
    QByteArray caption(prefix);
    for (int i = 0; i < length; ++i)
        if (bytes[i] != 0)
            caption.append(char(bytes[i]));
    return caption;
}

QByteArray PhoneSummaryReader::countCaption(int count)
{
    return QByteArray(Captions::kCount) + QByteArray::number(count);
}

// The division is done on ints before the conversion, so 2047 bytes give 1.0 and 1023 give 0.0.
double PhoneSummaryReader::freeKilobytes(int freeBytes)
{
    return double(freeBytes / 1024);
}

QByteArray PhoneSummaryReader::memoryCaption(double freeKb)
{
    // The cast drops any fraction, though freeKilobytes only yields whole numbers.
    return QByteArray(Captions::kMemory) + QByteArray::number(qint64(freeKb)) +
           Captions::kMemoryUnit;
}

QByteArray PhoneSummaryReader::readNonZero(const char *prefix, const Wire::IdentityElement &e)
{
    // Zeroed first: bytes the library leaves unwritten count as zero.
    std::vector<unsigned char> bytes(std::size_t(e.bytes), 0);
    Seem_Read(e.element, e.record, e.offset, e.bytes, bytes.data());
    return nonZeroCaption(prefix, bytes.data(), e.bytes);
}

bool PhoneSummaryReader::read(PhoneSummary &out)
{
    if (!ConnectionWatch::phoneConnected())
        return false;

    const Wire::IdentityElement &m = Wire::kModel;
    unsigned char model[kModelBytes] = {};
    Seem_Read(m.element, m.record, m.offset, m.bytes, model);
    out.model = modelCaption(model);
    out.version = readNonZero(Captions::kVersion, Wire::kFirmware);
    out.flex = readNonZero(Captions::kFlex, Wire::kFlex);

    out.count = countCaption(File_Count());

    const int freeBytes = File_VolInfo(m_volume.data(), kVolumeBytes);
    // memory is built from freeKb, so the two always show the same number.
    out.freeKb = freeKilobytes(freeBytes);
    out.memory = memoryCaption(out.freeKb);

    // Separator, volume letter, separator, taken as they are: zero bytes still make a prefix.
    const char separator = char(m_volume[Wire::kVolumeSeparatorAt]);
    const char prefix[3] = {separator, char(m_volume[Wire::kVolumeLetterAt]), separator};
    out.volumePrefix = QByteArray(prefix, 3);
    return true;
}
