/*
 * Converts between the phone's Windows-1251 bytes and Qt strings through one lookup table, built
 * on first use from the library's own per-byte converter. decode and decodeByte index the table
 * directly, and encode maps each UTF-16 unit back, failing on the first one that is missing.
 * localName, encodeName and decodeName add the library's tilde-escape handling on top of these.
 * localName also makes the result usable as a single local file name.
 */
#include "phone/PhoneText.h"

#include "p2kapi/common/PhoneName.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace
{

// Each of the 256 bytes decoded once by the library's own converter; lookups after that.
struct Cp1251Table {
    std::array<QChar, 256> toUnicode;
    QHash<char16_t, unsigned char> fromUnicode;

    // Byte 0 decodes to U+0000 and still goes into fromUnicode. Should two bytes ever decode to
    // the same character, the later byte wins, since QHash::insert replaces.
    Cp1251Table()
    {
        for (int b = 0; b < 256; ++b) {
            const char32_t c = p2k::PhoneName::from1251(static_cast<unsigned char>(b));
            // Every character of the code page lies in the first 64K; 0 marks its one hole.
            const QChar decoded =
                b != 0 && c == 0 ? QChar(QChar::ReplacementCharacter) : QChar(char16_t(c));
            toUnicode[std::size_t(b)] = decoded;
            if (decoded != QChar::ReplacementCharacter)
                fromUnicode.insert(decoded.unicode(), static_cast<unsigned char>(b));
        }
    }
};

// A function-local static: built once, on the first call from any function below, and the language
// guards the initialisation itself.
const Cp1251Table &table()
{
    static const Cp1251Table t;
    return t;
}

} // namespace

namespace PhoneText
{

QString localName(const QByteArray &phoneName)
{
    constexpr char16_t kInstead = u'_';
    const std::string bytes = phoneName.toStdString();
    QString name;
    name.reserve(phoneName.size());
    // A '~' that does not start a valid escape gives length 0 and is taken as a plain byte, so
    // "~x" stays two characters.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        using Escape = std::pair<char32_t, std::size_t>;
        const Escape none{0, 0};
        const auto [escaped, length] =
            byte == '~' ? p2k::PhoneName::escapeAt(bytes, at).value_or(none) : none;
        if (length == 0) {
            name.append(byte == 0 || byte == '/' ? QChar(kInstead) : table().toUnicode[byte]);
            ++at;
            continue;
        }
        // Skips the whole escape, however many bytes escapeAt reports for it.
        at += length;
        if (escaped == 0 || escaped == '/')
            name.append(QChar(kInstead));
        else if (escaped >= 0xD800 && escaped <= 0xDFFF) // a stray byte no text can hold
            name.append(QChar(QChar::ReplacementCharacter));
        else
            name.append(QString::fromUcs4(&escaped, 1));
    }
    // An empty result becomes "_", "." becomes "_" and ".." becomes "__": the length is kept, but
    // it is at least 1.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QString(std::max<qsizetype>(1, name.size()), QChar(kInstead));
    return name;
}

QChar decodeByte(unsigned char byte)
{
    return table().toUnicode[byte];
}

QString decode(const char *data, int length)
{
    const auto &t = table().toUnicode;
    // The loop writes every position, so the string needs no fill first.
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
    // Each UTF-16 unit is looked up on its own, so the two halves of a surrogate pair are looked
    // up separately. Empty text gives an empty array, not nothing.
    for (QChar c : text) {
        auto it = map.constFind(c.unicode());
        if (it == map.constEnd())
            return std::nullopt;
        bytes.append(char(*it));
    }
    return bytes;
}

std::optional<QByteArray> encodeName(const QString &name)
{
    const std::optional<QByteArray> bytes = encode(name);
    if (!bytes)
        return std::nullopt;
    // Encoding comes first and escaping second, so escapeTildes works on the phone's bytes.
    return QByteArray::fromStdString(p2k::PhoneName::escapeTildes(bytes->toStdString()));
}

QString decodeName(const char *data, int length)
{
    // Most names hold no '~': they show without the detour.
    if (length <= 0 || !std::memchr(data, '~', std::size_t(length)))
        return decode(data, length);
    return decode(QByteArray::fromStdString(
        p2k::PhoneName::unescapeTildes(std::string(data, std::size_t(length)))));
}

} // namespace PhoneText
