// The phone summary from whatever the library writes into its buffers.
// Input: a status byte, the free bytes and the file count (little-endian 32-bit each), then
// five fields of one length byte and that many bytes: model, firmware, flex, and the volume
// bytes of two reads in a row. The library writes at most the buffer's size of each field.

#include "fuzz/FuzzCheck.h"
#include "phone/PhoneSummary.h"
#include "phone/PhoneText.h"
#include "tests/support/FakePhone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_left(size) {}

    std::int32_t int32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(byte()) << (8 * i);
        return std::int32_t(v);
    }
    std::uint8_t byte()
    {
        if (m_left == 0)
            return 0;
        --m_left;
        return *m_data++;
    }
    QByteArray field()
    {
        const std::size_t n = std::min<std::size_t>(byte(), m_left);
        const QByteArray bytes(reinterpret_cast<const char *>(m_data), int(n));
        m_data += n;
        m_left -= n;
        return bytes;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_left;
};

// What a buffer of this size holds after the library wrote these bytes into it.
QByteArray written(QByteArray buffer, const QByteArray &bytes)
{
    const int n = std::min(buffer.size(), bytes.size());
    std::memcpy(buffer.data(), bytes.constData(), std::size_t(n));
    return buffer;
}

QByteArray withoutZeros(QByteArray bytes)
{
    bytes.replace(QByteArray(1, '\0'), QByteArray());
    return bytes;
}

QByteArray prefixOf(const QByteArray &volume)
{
    const char bytes[3] = {volume[1], volume[2], volume[1]};
    return QByteArray(bytes, 3);
}

// Shown text is the same bytes again, one character each, wherever 1251 defines them all.
void checkShownForm(const QByteArray &caption)
{
    const QString shown = PhoneText::decode(caption);
    check(shown.size() == caption.size(), "one character per byte");
    if (!shown.contains(QChar::ReplacementCharacter))
        check(PhoneText::encode(shown) == caption, "shown text encodes back to its bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    FakePhone::reset();
    auto &phone = FakePhone::state();
    phone.status = std::int8_t(in.byte());
    phone.freeBytes = in.int32();
    phone.useCountOverride = true;
    phone.countOverride = in.int32();
    phone.model = in.field();
    phone.firmware = in.field();
    phone.flex = in.field();
    const QByteArray firstVolume = in.field();
    const QByteArray secondVolume = in.field();
    phone.volume = firstVolume;

    PhoneSummaryReader reader;
    PhoneSummary summary;
    summary.model = "untouched";
    summary.volumePrefix = "untouched";
    if (!reader.read(summary)) {
        check(phone.status != 1, "connected phone gave no summary");
        check(summary.model == "untouched" && summary.volumePrefix == "untouched",
              "summary changed without a phone");
        check(phone.calls.isEmpty(), "the phone was asked without being connected");
        return 0;
    }
    check(phone.status == 1, "summary read without a phone");

    // The model's four characters sit at every other byte and end at the first zero.
    const QByteArray model =
        written(QByteArray(PhoneSummaryReader::kModelBytes, '\0'), phone.model);
    QByteArray modelText;
    for (int i = 0; i < model.size() && model[i] != 0; i += 2)
        modelText += model[i];
    check(summary.model == "Phone Model: " + modelText, "model caption");
    check(summary.version ==
              "Version: " + withoutZeros(written(QByteArray(16, '\0'), phone.firmware)),
          "version caption");
    check(summary.flex == "Flex: " + withoutZeros(written(QByteArray(15, '\0'), phone.flex)),
          "flex caption");
    check(summary.count == QByteArray("Count: ") + std::to_string(phone.countOverride).c_str(),
          "count caption");
    const double kb = std::trunc(double(phone.freeBytes) / 1024.0);
    check(summary.freeKb == kb, "free kilobytes, cut toward zero");
    check(summary.memory ==
              QByteArray("Free Memory:  ") + std::to_string(std::int64_t(kb)).c_str() + " kb",
          "memory caption");
    for (const QByteArray *caption : {&summary.model, &summary.version, &summary.flex})
        checkShownForm(*caption);

    // The volume buffer outlives a read: bytes the second read leaves alone keep the first's.
    const QByteArray firstBuffer = written(QByteArray(9, '\0'), firstVolume);
    check(summary.volumePrefix == prefixOf(firstBuffer), "prefix: separator, letter, separator");
    phone.volume = secondVolume;
    check(reader.read(summary), "second read");
    check(summary.volumePrefix == prefixOf(written(firstBuffer, secondVolume)),
          "prefix after a second read");
    return 0;
}
