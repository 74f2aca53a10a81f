// The MTP transport's cost to the phone and to the program's thread, on the fake libmtp that
// counts requests: the phone's timings are not ours to measure, its requests are.
#include "bench/BenchCommon.h"
#include "p2kapi/mtp/MtpPhone.h"
#include "p2kapi/include/Wire.h"
#include "tests/p2kapi/FakeLibmtp.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

constexpr int kFiles = 2000;
constexpr auto kRequestTime = std::chrono::milliseconds(3);
constexpr double kLongestWaitGoalNs = 50e6;

std::atomic<bool> s_connected{false};
void procedure()
{
    s_connected = true;
}

// 2,000 files in the three media folders (some in subfolders), beside the folders of a phone
// in everyday use whose contents are never asked for.
struct Layout {
    long objectsRead = 0; // files, their subfolders and the root's entries
    long foldersListed = 0;
};

Layout fillPhone()
{
    FakeMtp::reset();
    FakeMtp::setStorages(
        {{FakeMtp::kInternal, FakeMtp::kFixedRam, FakeMtp::kReadWrite, 8ull << 30},
         {FakeMtp::kCard, FakeMtp::kRemovableRam, FakeMtp::kReadWrite, 1ull << 30}});
    Layout layout;
    const auto folder = [&](std::uint32_t parent, const std::string &name) {
        return FakeMtp::addFolder(parent, name);
    };
    const auto files = [&](std::uint32_t parent, const char *stem, int n) {
        for (int i = 0; i < n; ++i)
            FakeMtp::addFile(parent, stem + std::to_string(i) + ".bin", 100000);
    };
    const std::uint32_t ringtones = folder(FakeMtp::kRoot, "Ringtones");
    const std::uint32_t pictures = folder(FakeMtp::kRoot, "Pictures");
    const std::uint32_t movies = folder(FakeMtp::kRoot, "Movies");
    files(ringtones, "tone", 600);
    files(folder(ringtones, "more"), "tone", 100);
    for (int i = 0; i < 4; ++i)
        files(folder(pictures, "album" + std::to_string(i)), "photo", 200);
    files(movies, "clip", 500);
    // Never walked: thousands of photos and songs at three requests each.
    files(folder(FakeMtp::kRoot, "DCIM"), "IMG_", 3000);
    files(folder(FakeMtp::kRoot, "Music"), "song", 3000);
    for (const char *name : {"Android", "Download", "Documents", "Alarms", "Notifications"})
        folder(FakeMtp::kRoot, name);
    layout.objectsRead = 10 + (600 + 1) + 100 + 4 + 800 + 500;
    layout.foldersListed = 1 + 2 + 1 + 4 + 1;
    return layout;
}

std::unique_ptr<p2k::mtp::MtpPhone> makePhone()
{
    // The shipped timing: the idle figures are those of a phone left plugged in.
    return std::make_unique<p2k::mtp::MtpPhone>(std::make_unique<FakeMtp::Watch>(),
                                           p2k::mtp::MtpPhone::Timing{});
}

// Times one library call on this thread; keeps the longest.
struct Waits {
    double longestNs = 0;
    template <typename Call> void time(Call call)
    {
        const qint64 start = Bench::wallNs();
        call();
        longestNs = std::max(longestNs, double(Bench::wallNs() - start));
    }
};

void summaryRead(p2k::mtp::MtpPhone &phone, Waits &waits)
{
    for (const Wire::IdentityElement &e : {Wire::kModel, Wire::kFirmware, Wire::kFlex}) {
        unsigned char bytes[64] = {};
        waits.time([&] { phone.seemRead(e.element, e.record, e.offset, e.bytes, bytes); });
    }
    waits.time([&] { phone.fileCount(); });
    unsigned char volume[Wire::kVolumeInfoBytes];
    waits.time([&] { phone.volumeInfo(volume, int(sizeof volume)); });
}

void readPhone(p2k::mtp::MtpPhone &phone, Waits &waits, std::vector<unsigned char> &records)
{
    int count = 0;
    waits.time([&] { count = phone.fileCount(); });
    records.resize(std::size_t(std::max(count, 1)) * Wire::kRecordSize);
    waits.time([&] { phone.fileList(records.data(), count); });
}

void poll(p2k::mtp::MtpPhone &phone, Waits &waits)
{
    waits.time([&] { phone.status(); });
    waits.time([&] { phone.statusText(); });
}

// The program's calls from the moment it starts the library until the phone is connected and
// read: the poll, and the summary and Read Phone as the window makes them.
double longestWait(std::chrono::microseconds requestTime)
{
    fillPhone();
    FakeMtp::setRequestDelay(requestTime);
    s_connected = false;
    auto phone = makePhone();
    Waits waits;
    std::vector<unsigned char> records;
    waits.time([&] { phone->init(&procedure); });
    while (!s_connected) {
        poll(*phone, waits);
        summaryRead(*phone, waits);
        readPhone(*phone, waits, records);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    poll(*phone, waits);
    summaryRead(*phone, waits);
    readPhone(*phone, waits, records);
    FakeMtp::setRequestDelay(std::chrono::microseconds(0));
    return waits.longestNs;
}

QString count(long n)
{
    return QStringLiteral("%L1").arg(n);
}

} // namespace

int main()
{
    // The default folder map, whatever the person running this has configured.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    // Requests for the walk, and for everything the window does once the phone is read.
    const Layout layout = fillPhone();
    s_connected = false;
    auto phone = makePhone();
    phone->init(&procedure);
    while (!s_connected)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long walk = FakeMtp::requestsOf("LIBMTP_Get_Files_And_Folders");
    const long walkGoal = 1 + 3 * layout.objectsRead + layout.foldersListed;
    Bench::print({QStringLiteral("MTP walk of %1 files: requests (N = %2 objects read: the files, "
                                 "their subfolders, the root's entries; %3 folders listed)")
                      .arg(count(kFiles), count(layout.objectsRead), count(layout.foldersListed)),
                  count(walk), count(walkGoal), Bench::ratio(double(walk) / double(walkGoal)),
                  QStringLiteral("≤ 1 + 3N + folders"), walk <= walkGoal});

    Waits unused;
    std::vector<unsigned char> records;
    const auto requestsFor = [&](auto job) {
        const long before = FakeMtp::requests();
        job();
        return FakeMtp::requests() - before;
    };
    const auto row = [](const QString &figure, long ours, long goal) {
        Bench::print({figure, count(ours), count(goal), QStringLiteral("—"),
                      QStringLiteral("%1").arg(goal), ours <= goal});
    };
    row(QStringLiteral("MTP summary read: requests"),
        requestsFor([&] { summaryRead(*phone, unused); }), 0);
    row(QStringLiteral("MTP Read Phone of %1 files: requests").arg(count(kFiles)),
        requestsFor([&] { readPhone(*phone, unused, records); }), 0);
    row(QStringLiteral("MTP poll, 1,000 status reads: requests"), requestsFor([&] {
            for (int i = 0; i < 1000; ++i)
                poll(*phone, unused);
        }),
        0);
    row(QStringLiteral("MTP idle connected phone, 3 s: requests"),
        requestsFor([&] { std::this_thread::sleep_for(std::chrono::seconds(3)); }), 0);
    readPhone(*phone, unused, records);
    row(QStringLiteral("MTP delete right after a listing: requests"),
        requestsFor([&] { phone->deleteFile("/a/mobile/audio/tone0.bin"); }), 1);
    phone.reset();

    // The window's longest wait, against the same calls on a phone that answers at once.
    const double ours = longestWait(kRequestTime);
    const double floor = longestWait(std::chrono::microseconds(0));
    Bench::print({QStringLiteral("MTP longest wait of a library call on the program's thread "
                                 "during connect, summary and Read Phone (%1 files, 3 ms per "
                                 "request; floor: no request time)")
                      .arg(count(kFiles)),
                  Bench::milliseconds(ours), Bench::milliseconds(floor),
                  Bench::ratio(ours / std::max(floor, 1.0)), QStringLiteral("≤ 50 ms"),
                  ours <= kLongestWaitGoalNs});
    return 0;
}
