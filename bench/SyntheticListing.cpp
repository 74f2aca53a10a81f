#include "bench/SyntheticListing.h"

#include "tests/support/FakePhone.h"

#include <array>
#include <cstdio>

namespace
{

struct Place {
    const char *format;
    bool audio;
};

// Ten entries in turn: three audio, one skipped under audio, three pictures, two videos, one
// elsewhere. "\xcf\xe5\xf1\xed\xff" is a Cyrillic word in the phone's code page.
constexpr std::array<Place, 10> kPlaces{{
    {"/a/mobile/audio/track_%07d.mp3", true},
    {"/a/mobile/audio/\xcf\xe5\xf1\xed\xff %07d.amr", true},
    {"/a/mobile/audio/ring_%07d.midi", true},
    {"/a/mobile/audio/vavr/voice_%07d.amr", false},
    {"/a/mobile/picture/photo_%07d.jpg", false},
    {"/a/mobile/picture/\xf4\xee\xf2\xee_%07d.gif", false},
    {"/a/mobile/picture/wall_%07d.png", false},
    {"/a/mobile/video/clip_%07d.3gp", false},
    {"/a/mobile/video/\xe2\xe8\xe4\xe5\xee_%07d.mp4", false},
    {"/a/mobile/system/settings_%07d.dat", false},
}};

} // namespace

namespace SyntheticListing
{

void fill(int count)
{
    auto &records = FakePhone::state().records;
    records.clear();
    records.shrink_to_fit();
    records.reserve(std::size_t(count));
    char path[128];
    for (int i = 0; i < count; ++i) {
        std::snprintf(path, sizeof path, kPlaces[std::size_t(i) % kPlaces.size()].format, i);
        records.push_back(FakePhone::makeRecord(QByteArray(path), unsigned(1000 + i), unsigned(i)));
    }
}

std::size_t audioEntries(int count)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size_t(count); ++i)
        n += kPlaces[i % kPlaces.size()].audio;
    return n;
}

} // namespace SyntheticListing
