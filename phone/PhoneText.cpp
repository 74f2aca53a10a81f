#include "phone/PhoneText.h"

#include <QHash>
#include <array>
#include <iconv.h>

namespace
{

// Each of the 256 bytes decoded once by the C library's converter; lookups after that.
struct Cp1251Table {
    std::array<QChar, 256> toUnicode;
    QHash<char16_t, unsigned char> fromUnicode;

    Cp1251Table()
    {
        iconv_t cd = iconv_open("UTF-16LE", "CP1251");
        for (int b = 0; b < 256; ++b) {
            QChar decoded = QChar::ReplacementCharacter;
            if (b < 0x80) {
                decoded = QChar(b);
            } else if (cd != iconv_t(-1)) {
                char in = char(b);
                unsigned char out[4] = {};
                char *inPtr = &in;
                char *outPtr = reinterpret_cast<char *>(out);
                size_t inLeft = 1, outLeft = sizeof out;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1) && outLeft == 2)
                    decoded = QChar(char16_t(out[0] | out[1] << 8));
            }
            toUnicode[b] = decoded;
            if (decoded != QChar::ReplacementCharacter)
                fromUnicode.insert(decoded.unicode(), (unsigned char)b);
        }
        if (cd != iconv_t(-1))
            iconv_close(cd);
    }
};

const Cp1251Table &table()
{
    static const Cp1251Table t;
    return t;
}

} // namespace

namespace PhoneText
{

QChar decodeByte(unsigned char byte)
{
    return table().toUnicode[byte];
}

QString decode(const char *data, int length)
{
    const auto &t = table().toUnicode;
    QString text(length, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < length; ++i)
        out[i] = t[static_cast<unsigned char>(data[i])];
    return text;
}

QString decode(const QByteArray &bytes)
{
    return decode(bytes.constData(), int(bytes.size()));
}

std::optional<QByteArray> encode(const QString &text)
{
    const auto &map = table().fromUnicode;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        auto it = map.constFind(c.unicode());
        if (it == map.constEnd())
            return std::nullopt;
        bytes.append(char(*it));
    }
    return bytes;
}

} // namespace PhoneText
