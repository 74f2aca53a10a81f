#pragma once

#include <QByteArray>
#include <array>

// The phone summary shown in the status labels, as the phone's own bytes.
struct PhoneSummary {
    QByteArray model;   // "Phone Model: ..."
    QByteArray version; // "Version: ..."
    QByteArray flex;    // "Flex: ..."
    QByteArray count;   // "Count: ..."
    QByteArray memory;  // "Free Memory:  ... kb"
    double freeKb = 0;
    QByteArray volumePrefix; // always three bytes once read
};

// Reads the summary from the phone library. The volume buffer lives as long as the reader
// and is never cleared, so bytes the library leaves unwritten keep their last value.
class PhoneSummaryReader
{
public:
    static constexpr int kModelBytes = 7;
    static constexpr int kVersionBytes = 16;
    static constexpr int kFlexBytes = 15;
    static constexpr int kVolumeBytes = 9;

    // False, with out untouched, when the phone is not connected.
    bool read(PhoneSummary &out);

    static QByteArray modelCaption(const unsigned char (&m)[kModelBytes]);
    static QByteArray nonZeroCaption(const char *prefix, const unsigned char *bytes, int length);
    static QByteArray countCaption(int count);
    // Free bytes to whole kilobytes, cut toward zero.
    static double freeKilobytes(int freeBytes);
    static QByteArray memoryCaption(double freeKb);

private:
    std::array<unsigned char, kVolumeBytes> m_volume{};
};
