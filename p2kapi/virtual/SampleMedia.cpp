/*
 * Builds small media files byte by byte: PNG, GIF, BMP, MIDI, WAV, MP3, AMR, 3GP, a tone database
 * record file, an empty JAR and its JAD descriptor. Shared helpers append integers in big- or
 * little-endian order, compute the CRC-32 and Adler-32 checksums that PNG and zlib need, and pack
 * GIF's codes bit by bit. Each public function stands alone and returns a complete file. Nothing
 * is compressed, so image data goes out as stored deflate blocks or literal-only LZW.
 */
#include "p2kapi/virtual/SampleMedia.h"

#include <array>
#include <cstdint>

namespace p2k::vphone::SampleMedia
{

namespace
{

void be16(std::string &out, unsigned v)
{
    // Only the low 16 bits of v are written; the char conversions drop any higher bits.
    out += char(v >> 8);
    out += char(v);
}

void be32(std::string &out, std::uint32_t v)
{
    be16(out, v >> 16);
    be16(out, v & 0xFFFF);
}

void le16(std::string &out, unsigned v)
{
    out += char(v);
    out += char(v >> 8);
}

void le32(std::string &out, std::uint32_t v)
{
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

std::uint32_t crc32(const std::string &bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char b : bytes) {
        crc ^= b;
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in without a branch. This is the reflected CRC-32 that PNG chunks use.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::uint32_t adler32(const std::string &bytes)
{
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : bytes) {
        // 65521 is the largest prime below 65536, the Adler-32 modulus zlib uses; the result packs
        // b above a.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void pngChunk(std::string &out, const char *type, const std::string &data)
{
    be32(out, std::uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    // The CRC covers the type and data but not the length, as PNG requires.
    be32(out, crc32(body));
}

unsigned channel(unsigned rgb, int shift)
{
    return (rgb >> shift) & 0xFF;
}

unsigned blend(unsigned from, unsigned to, int step, int steps, int shift)
{
    const int a = int(channel(from, shift));
    const int b = int(channel(to, shift));
    // Colours step linearly from a to b with integer division. From 255 to 58 over 16 rows, row 0
    // gives 255, row 15 gives 58, and row 1 gives 255 - 13 = 242. With a single step, the divisor
    // is 1 to avoid dividing by zero.
    return unsigned(a + (b - a) * step / (steps > 1 ? steps - 1 : 1));
}

// Writes codes least significant bit first, as GIF packs them.
class BitWriter
{
public:
    void put(unsigned code, int width)
    {
        // New bits go above the ones still waiting and whole bytes leave from the bottom, so
        // m_bits stays below 8 between calls.
        m_acc |= code << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            m_out += char(m_acc & 0xFF);
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    std::string finish()
    {
        // Leftover bits are padded with zeros to fill a last byte.
        if (m_bits > 0)
            m_out += char(m_acc & 0xFF);
        return m_out;
    }

private:
    std::string m_out;
    unsigned m_acc = 0;
    int m_bits = 0;
};

} // namespace

std::string png(int width, int height, unsigned topColor, unsigned bottomColor)
{
    std::string header;
    be32(header, std::uint32_t(width));
    be32(header, std::uint32_t(height));
    header += std::string{8, 2, 0, 0, 0}; // 8-bit RGB, no interlace

    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter
        for (int x = 0; x < width; ++x) {
            // Each pixel is written red, green, blue, and every pixel in a row gets the same
            // colour, so the gradient runs top to bottom only.
            for (const int shift : {16, 8, 0})
                raw += char(blend(topColor, bottomColor, y, height, shift));
        }
    }
    // Stored deflate blocks: valid zlib without a compressor.
    std::string zlib{'\x78', '\x01'};
    // A stored block holds at most 65535 bytes. A 16 by 16 image has 16 × (1 + 48) = 784 bytes of
    // rows, so it fits in one block.
    for (std::size_t at = 0; at < raw.size(); at += 0xFFFF) {
        const std::size_t len = std::min<std::size_t>(0xFFFF, raw.size() - at);
        // The first header byte is 1 only on the last block, which marks it final.
        zlib += char(at + len == raw.size() ? 1 : 0);
        le16(zlib, unsigned(len));
        // The length is followed by its ones' complement, which decoders check.
        le16(zlib, unsigned(~len & 0xFFFF));
        zlib += raw.substr(at, len);
    }
    // The Adler-32 of the uncompressed rows closes the zlib stream.
    be32(zlib, adler32(raw));

    std::string out("\x89PNG\r\n\x1a\n", 8);
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", zlib);
    pngChunk(out, "IEND", {});
    return out;
}

std::string gif()
{
    // A yellow smiley on white, 8 by 8, four colours.
    constexpr std::array<const char *, 8> kRows{{
        "..####..",
        ".######.",
        "##o##o##",
        "########",
        "#o####o#",
        "##oooo##",
        ".######.",
        "..####..",
    }};
    std::string out("GIF89a", 6);
    le16(out, 8);
    le16(out, 8);
    out += std::string{'\x81', '\0', '\0'}; // global table of 4 colours
    out += std::string{'\xff', '\xff', '\xff', '\xf5', '\xc8', '\x10',
                       '\x30', '\x20', '\x10', '\0',   '\0',   '\0'};
    out += std::string{'\x2c', 0, 0, 0, 0};
    le16(out, 8);
    le16(out, 8);
    out += '\0';

    // Literal codes only, with a clear code every two pixels so the code width stays at 3
    // bits: valid LZW without an encoder.
    constexpr unsigned kClear = 4, kEnd = 5;
    constexpr int kWidth = 3;
    BitWriter bits;
    // Starting at 2 makes the stream open with a clear code.
    int sinceClear = 2;
    for (const char *row : kRows) {
        for (int x = 0; x < 8; ++x) {
            if (sinceClear == 2) {
                bits.put(kClear, kWidth);
                sinceClear = 0;
            }
            // '#' maps to colour 1, 'o' to colour 2, and anything else to colour 0.
            bits.put(row[x] == '#' ? 1u : row[x] == 'o' ? 2u : 0u, kWidth);
            ++sinceClear;
        }
    }
    bits.put(kEnd, kWidth);
    const std::string data = bits.finish();

    out += char(2); // minimum code size
    // The 64 pixels make 32 clears, 64 literals and one end code: 97 codes of 3 bits, or 291 bits,
    // which is 37 bytes and a single sub-block. A sub-block holds at most 255 bytes.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t len = std::min<std::size_t>(255, data.size() - at);
        out += char(len);
        out += data.substr(at, len);
    }
    // A zero-length sub-block ends the image data, and ';' ends the file.
    out += '\0';
    out += ';';
    return out;
}

std::string bmp(int width, int height, unsigned color)
{
    // Each row is padded to a multiple of 4 bytes: width 12 gives 36, and width 10 gives 30
    // rounded up to 32.
    const int rowBytes = (width * 3 + 3) & ~3;
    const std::uint32_t pixels = std::uint32_t(rowBytes * height);
    std::string out("BM", 2);
    // 54 is the 14-byte file header plus the 40-byte info header, so pixel data starts right after
    // them.
    le32(out, 54 + pixels);
    le32(out, 0);
    le32(out, 54);
    le32(out, 40);
    le32(out, std::uint32_t(width));
    le32(out, std::uint32_t(height));
    le16(out, 1);
    le16(out, 24);
    le32(out, 0);
    le32(out, pixels);
    le32(out, 2835); // 72 dpi
    le32(out, 2835);
    le32(out, 0);
    le32(out, 0);
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            // A pale diagonal stripe over the base colour.
            const unsigned c = (x + y) % 4 == 0 ? 0xFFFFFFu : color;
            // Bytes go blue, green, red, the order in which BMP stores 24-bit pixels.
            for (const int shift : {0, 8, 16})
                row += char(channel(c, shift));
        }
        row.resize(std::size_t(rowBytes), '\0');
        out += row;
    }
    return out;
}

std::string midi()
{
    // A short rising arpeggio on a marimba, one track.
    constexpr std::array<unsigned char, 8> kNotes{{60, 64, 67, 72, 67, 64, 60, 72}};
    constexpr unsigned kTicksPerBeat = 96;
    std::string track;
    track += std::string{0, '\xff', '\x51', 3, '\x07', '\xa1', '\x20'}; // 120 beats a minute
    track += std::string{0, '\xc0', 12};                                // marimba
    for (const unsigned char note : kNotes) {
        track += std::string{0, '\x90', char(note), 100};
        // Each note sounds for half a beat (48 ticks) and the next starts at once. The delta fits
        // in one byte because it is below 128.
        track += std::string{char(kTicksPerBeat / 2), '\x80', char(note), 64};
    }
    track += std::string{0, '\xff', '\x2f', 0};

    std::string out("MThd", 4);
    be32(out, 6);
    // These fields give format 0, one track and 96 ticks per beat.
    be16(out, 0);
    be16(out, 1);
    be16(out, kTicksPerBeat);
    out += "MTrk";
    be32(out, std::uint32_t(track.size()));
    return out + track;
}

std::string wav()
{
    // A quarter second 1 kHz beep, 8 kHz 8-bit mono.
    constexpr std::uint32_t kRate = 8000;
    constexpr std::uint32_t kSamples = kRate / 4;
    std::string out("RIFF", 4);
    // 36 counts the header bytes after this size field up to the sample data, so 2000 samples give
    // 2036.
    le32(out, 36 + kSamples);
    out += "WAVEfmt ";
    le32(out, 16);
    le16(out, 1);
    le16(out, 1);
    le32(out, kRate);
    le32(out, kRate);
    le16(out, 1);
    le16(out, 8);
    out += "data";
    le32(out, kSamples);
    for (std::uint32_t i = 0; i < kSamples; ++i)
        out += char((i / 4) % 2 ? 0xA0 : 0x60);
    return out;
}

std::string mp3()
{
    // Three silent MPEG-1 layer III frames, 128 kbit/s, 44.1 kHz, mono: 417 bytes each.
    constexpr std::size_t kFrameBytes = 417;
    std::string frame{'\xff', '\xfb', '\x90', '\xc4'};
    // After the four header bytes, the frame is zeros up to its full length; 417 is 144 × 128000 /
    // 44100 rounded down.
    frame.resize(kFrameBytes, '\0');
    return frame + frame + frame;
}

std::string amr(int seconds)
{
    // Narrow-band AMR at 4.75 kbit/s: 50 frames a second, 13 bytes each.
    std::string out("#!AMR\n", 6);
    std::string frame(13, '\0');
    frame[0] = '\x04';
    // One second is 50 frames, so amr(3) is 6 + 150 × 13 = 1956 bytes.
    for (int i = 0; i < seconds * 50; ++i)
        out += frame;
    return out;
}

std::string threeGp()
{
    std::string out;
    // The ftyp box is 24 bytes: size and type, a major brand, the minor version and two compatible
    // brands. Empty free and mdat boxes of 8 bytes each follow.
    be32(out, 24);
    out += "ftyp3gp4";
    be32(out, 0x200);
    out += "isom3gp4";
    be32(out, 8);
    out += "free";
    be32(out, 8);
    out += "mdat";
    return out;
}

std::string toneDatabase(int entries)
{
    // The phone's own record file: a header, then one fixed-size slot per stored tone.
    constexpr std::size_t kSlotBytes = 64;
    std::string out("TDB1", 4);
    le32(out, std::uint32_t(entries));
    for (int i = 0; i < entries; ++i) {
        std::string slot = "/a/mobile/audio/tone" + std::to_string(i + 1) + ".mid";
        // Each path is padded with zeros or cut to exactly 64 bytes, so entry i starts at byte 8 +
        // 64 × i; two entries give 136 bytes.
        slot.resize(kSlotBytes, '\0');
        out += slot;
    }
    return out;
}

std::string jar()
{
    // An empty zip archive: just its end record.
    std::string out("PK\x05\x06", 4);
    // The end record is 22 bytes in all; its all-zero fields describe an archive with no entries
    // and no comment.
    out.append(18, '\0');
    return out;
}

std::string jad(const std::string &name, std::size_t jarSize)
{
    // jarSize is written as given; SamplePhone passes the size of jar(), which is 22.
    return "MIDlet-Name: " + name + "\r\nMIDlet-Vendor: Sample Games\r\nMIDlet-Version: 1.0\r\n" +
           "MIDlet-Jar-URL: " + name + ".jar\r\nMIDlet-Jar-Size: " + std::to_string(jarSize) +
           "\r\nMicroEdition-Profile: MIDP-2.0\r\nMicroEdition-Configuration: CLDC-1.0\r\n";
}

} // namespace p2k::vphone::SampleMedia
