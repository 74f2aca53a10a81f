#pragma once

#include "p2kapi/include/Wire.h"

#include <QByteArray>
#include <array>

// The phone summary shown in the status labels, as the phone's own bytes.
struct PhoneSummary {
    QByteArray model;   // Captions::kModel and the model
    QByteArray version; // Captions::kVersion and the firmware version
    QByteArray flex;    // Captions::kFlex and the flex version
    QByteArray count;   // Captions::kCount and the file count
    QByteArray memory;  // Captions::kMemory, the free kilobytes and Captions::kMemoryUnit
    double freeKb = 0;
    QByteArray volumePrefix; // always three bytes once read
};

// Reads the summary from the phone library. The volume buffer lives as long as the reader
// and is never cleared, so bytes the library leaves unwritten keep their last value.
class PhoneSummaryReader
{
public:
    static constexpr int kModelBytes = Wire::kModel.bytes;
    static constexpr int kVolumeBytes = Wire::kVolumeInfoBytes;

    // False, with out untouched, when the phone is not connected.
    bool read(PhoneSummary &out);

    static QByteArray modelCaption(const unsigned char (&m)[kModelBytes]);
    static QByteArray nonZeroCaption(const char *prefix, const unsigned char *bytes, int length);
    // Reads one identity element into a zeroed buffer and keeps its non-zero bytes.
    static QByteArray readNonZero(const char *prefix, const Wire::IdentityElement &element);
    static QByteArray countCaption(int count);
    // Free bytes to whole kilobytes, cut toward zero.
    static double freeKilobytes(int freeBytes);
    static QByteArray memoryCaption(double freeKb);

private:
    std::array<unsigned char, kVolumeBytes> m_volume{};
};
