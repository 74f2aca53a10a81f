// The phone's listing as File_Count and File_List hand it over: any count, any record bytes.
// Input: a little-endian 32-bit count, then the records File_List copies out, 512 bytes each;
// a short last record is padded with zeros.

#include "fuzz/FuzzCheck.h"
#include "media/PhoneListing.h"
#include "media/RunError.h"
#include "phone/ListingEntry.h"
#include "phone/PhoneText.h"
#include "tests/support/FakePhone.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The listing rules stated on their own: a path is the bytes before the first NUL of its
// 504-byte field; it lands in the folder it starts with, audio recordings excepted.
ListingByCategory expectedListing(const std::vector<FakePhone::Record> &records, std::size_t count)
{
    const QByteArray folders[] = {"/a/mobile/audio/", "/a/mobile/picture/", "/a/mobile/video/"};
    const QByteArray recordings("/a/mobile/audio/vavr/");
    ListingByCategory out;
    for (std::size_t i = 0; i < std::min(count, records.size()); ++i) {
        const unsigned char *r = records[i].bytes;
        const char *field = reinterpret_cast<const char *>(r + 8);
        const QByteArray path(field, int(qstrnlen(field, 504)));
        for (std::size_t c = 0; c < 3; ++c) {
            if (!path.startsWith(folders[c]) || (c == 0 && path.startsWith(recordings)))
                continue;
            out[c].push_back({path.mid(folders[c].size()), le32(r), le32(r + 4)});
        }
    }
    return out;
}

bool sameListing(const ListingByCategory &a, const ListingByCategory &b)
{
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return false;
        for (std::size_t i = 0; i < a[c].size(); ++i) {
            const CategoryEntry &x = a[c][i], &y = b[c][i];
            if (x.name != y.name || x.size != y.size || x.secondValue != y.secondValue)
                return false;
        }
    }
    return true;
}

void checkNamesDecode(const ListingByCategory &listing)
{
    for (const CategoryEntries &entries : listing)
        for (const CategoryEntry &e : entries)
            check(PhoneText::decode(e.name).size() == e.name.size(), "one character per byte");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    int count = int(le32(data));
    data += 4;
    size -= 4;
    const std::size_t recordCount = (size + ListingEntry::kSize - 1) / ListingEntry::kSize;
    // A count the array can hold but the records leave unfilled only adds zero records to sort;
    // a million of those takes seconds and finds nothing new, so keep it to a few. Refused
    // counts stay exactly as given.
    constexpr int kSpare = 64;
    if (count > int(recordCount) + kSpare && count <= PhoneListing::kMaxEntries)
        count = int(recordCount) + count % (kSpare + 1);

    FakePhone::reset();
    auto &phone = FakePhone::state();
    phone.useCountOverride = true;
    phone.countOverride = count;
    phone.records.assign(recordCount, FakePhone::Record{});
    if (size > 0)
        std::memcpy(phone.records.data(), data, size);

    // Through the program's own read: the count guard, the array, File_List, the sort.
    try {
        const auto listing = PhoneListing::read();
        check(count >= 0 && count <= PhoneListing::kMaxEntries, "a refused count was listed");
        check(listing.has_value(), "connected phone gave no listing");
        check(FakePhone::callsNamed("File_List") ==
                  QStringList{QStringLiteral("File_List(%1)").arg(count)},
              "File_List called once with the count");
        check(sameListing(*listing, expectedListing(phone.records, std::size_t(count))),
              "listing differs from its records");
        checkNamesDecode(*listing);
    } catch (const RunError &error) {
        const bool negative = count < 0;
        check(negative || count > PhoneListing::kMaxEntries, "a listable count was refused");
        check(error.message() == (negative ? "Range check error" : "Out of memory"),
              "the refusal's message");
        check(FakePhone::callsNamed("File_List").isEmpty(), "File_List called for a refused count");
    }

    // Straight from an array exactly as long as the records, so reading past it is caught.
    if (recordCount > 0) {
        const std::size_t bytes = recordCount * ListingEntry::kSize;
        std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes]);
        std::memcpy(exact.get(), phone.records.data(), bytes);
        ListingByCategory sorted;
        PhoneListing::sortInto(exact.get(), recordCount, sorted);
        check(sameListing(sorted, expectedListing(phone.records, recordCount)),
              "sorted records differ from their paths");
    }
    return 0;
}
