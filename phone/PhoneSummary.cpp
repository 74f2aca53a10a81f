#include "phone/PhoneSummary.h"

#include "phone/P2kApi.h"

#include <cstdint>

namespace
{
constexpr int kModelElement = 0x0117;
constexpr int kVersionElement = 0x02D2;
constexpr int kFlexElement = 0x02D3;
} // namespace

QByteArray PhoneSummaryReader::modelCaption(const unsigned char (&m)[kModelBytes])
{
    QByteArray caption("Phone Model: ");
    // The model is four characters stored with a zero between each.
    for (int i = 0; i < kModelBytes; i += 2) {
        if (m[i] == 0)
            break;
        caption.append(char(m[i]));
    }
    return caption;
}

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
    return QByteArray("Count: ") + QByteArray::number(count);
}

double PhoneSummaryReader::freeKilobytes(int freeBytes)
{
    return double(freeBytes / 1024);
}

QByteArray PhoneSummaryReader::memoryCaption(double freeKb)
{
    return QByteArray("Free Memory:  ") + QByteArray::number(qint64(freeKb)) + " kb";
}

bool PhoneSummaryReader::read(PhoneSummary &out)
{
    if (P2K_GetStatus() != 1)
        return false;

    unsigned char model[kModelBytes] = {};
    Seem_Read(kModelElement, 1, 1, kModelBytes, model);
    out.model = modelCaption(model);

    unsigned char version[kVersionBytes] = {};
    Seem_Read(kVersionElement, 1, 4, kVersionBytes, version);
    out.version = nonZeroCaption("Version: ", version, kVersionBytes);

    unsigned char flex[kFlexBytes] = {};
    Seem_Read(kFlexElement, 1, 4, kFlexBytes, flex);
    out.flex = nonZeroCaption("Flex: ", flex, kFlexBytes);

    out.count = countCaption(File_Count());

    const int freeBytes = File_VolInfo(m_volume.data(), kVolumeBytes);
    out.freeKb = freeKilobytes(freeBytes);
    out.memory = memoryCaption(out.freeKb);

    // Separator, volume letter, separator, taken as they are: zero bytes still make a prefix.
    const char prefix[3] = {char(m_volume[1]), char(m_volume[2]), char(m_volume[1])};
    out.volumePrefix = QByteArray(prefix, 3);
    return true;
}
