// One walk of an MTP storage, against a phone the test lays out: what the listing holds, which
// folders were asked for, and how a walk that fails or is stopped ends.
#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/mtp/MtpWalk.h"

#include <QTest>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

using p2k::mtp::kTopLevel;
using p2k::mtp::MtpObject;
using p2k::mtp::WalkResult;

namespace
{

constexpr std::uint32_t kStorage = 0x00010001;
constexpr std::uint32_t kModified = 1700000000;

// One object of the test's phone, listed inside folder `in` (kTopLevel: the top level).
struct Node {
    std::uint32_t in;
    std::uint32_t id;
    std::string name; // UTF-8
    bool folder;
    std::uint64_t size;
};
using Tree = std::vector<Node>;
using PathIds = std::map<QByteArray, std::uint32_t>;
using Listed = std::vector<std::uint32_t>; // the folders asked for, in id order

Node folder(std::uint32_t in, std::uint32_t id, const std::string &name)
{
    return {in, id, name, true, 0};
}

Node file(std::uint32_t in, std::uint32_t id, const std::string &name)
{
    return {in, id, name, false, 1000 + id};
}

// Ringtones/ring.mp3, Ringtones/old/тон.mp3, Pictures/cat.jpg, and DCIM/ that nobody asked for.
Tree samplePhone()
{
    return {folder(kTopLevel, 1, "Ringtones"),
            file(1, 2, "ring.mp3"),
            folder(1, 3, "old"),
            file(3, 4, "тон.mp3"),
            folder(kTopLevel, 5, "Pictures"),
            file(5, 6, "cat.jpg"),
            folder(kTopLevel, 7, "DCIM"),
            file(7, 8, "IMG_0001.jpg")};
}

const QByteArrayList kDefaultFolders{"Ringtones", "Pictures", "Movies"};

} // namespace

Q_DECLARE_METATYPE(Tree)
Q_DECLARE_METATYPE(PathIds)
Q_DECLARE_METATYPE(Listed)
Q_DECLARE_METATYPE(WalkResult::End)

class tst_MtpWalk : public QObject
{
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
};

void tst_MtpWalk::walk_data()
{
    QTest::addColumn<QByteArrayList>("folders"); // audio, picture, video on the storage
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<std::uint32_t>("failAt"); // the folder whose listing fails; 0: none
    QTest::addColumn<int>("stopAfter");        // listings before the walk is stopped; -1: never
    QTest::addColumn<WalkResult::End>("end");
    QTest::addColumn<PathIds>("files");          // phone path -> id
    QTest::addColumn<PathIds>("storageFolders"); // storage path -> id
    QTest::addColumn<Listed>("listed");

    using End = WalkResult::End;
    QTest::newRow("nested folders")
        << kDefaultFolders << samplePhone() << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/audio/ring.mp3", 2},
                   {"/a/mobile/audio/old/\xF2\xEE\xED.mp3", 4},
                   {"/a/mobile/picture/cat.jpg", 6}}
        << PathIds{{"Ringtones", 1}, {"Ringtones/old", 3}, {"Pictures", 5}}
        << Listed{1, 3, 5, kTopLevel};

    QTest::newRow("category folders share a parent, listed once")
        << QByteArrayList{"Media/Audio", "Media/Pictures", "Media/Video"}
        << Tree{folder(kTopLevel, 10, "Media"), folder(10, 11, "Audio"), file(11, 12, "a.mp3"),
                folder(10, 13, "Pictures"),     file(13, 14, "p.jpg"),   folder(10, 15, "Video")}
        << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/audio/a.mp3", 12}, {"/a/mobile/picture/p.jpg", 14}}
        << PathIds{{"Media", 10}, {"Media/Audio", 11}, {"Media/Pictures", 13}, {"Media/Video", 15}}
        << Listed{10, 11, 13, 15, kTopLevel};

    QTest::newRow("a folder listed inside itself")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"), file(1, 2, "ring.mp3"), folder(1, 1, "again")}
        << 0u << -1 << End::Done << PathIds{{"/a/mobile/audio/ring.mp3", 2}}
        << PathIds{{"Ringtones", 1}} << Listed{1, kTopLevel};

    QTest::newRow("a loop of two folders")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"), folder(1, 20, "a"), folder(20, 21, "b"),
                folder(21, 20, "a"), file(21, 22, "x.mp3")}
        << 0u << -1 << End::Done << PathIds{{"/a/mobile/audio/a/b/x.mp3", 22}}
        << PathIds{{"Ringtones", 1}, {"Ringtones/a", 20}, {"Ringtones/a/b", 21}}
        << Listed{1, 20, 21, kTopLevel};

    // Tones is missing below Media, and Movies is a file, not a folder.
    QTest::newRow("missing category folders")
        << QByteArrayList{"Media/Tones", "Pictures", "Movies"}
        << Tree{folder(kTopLevel, 10, "Media"), folder(10, 11, "Other"),
                file(11, 12, "o.mp3"),          folder(kTopLevel, 5, "Pictures"),
                file(5, 6, "cat.jpg"),          file(kTopLevel, 30, "Movies")}
        << 0u << -1 << End::Done << PathIds{{"/a/mobile/picture/cat.jpg", 6}}
        << PathIds{{"Media", 10}, {"Pictures", 5}} << Listed{5, 10, kTopLevel};

    QTest::newRow("a listing fails") << kDefaultFolders << samplePhone() << 3u << -1 << End::Failed
                                     << PathIds{} << PathIds{} << Listed{1, 3, kTopLevel};

    QTest::newRow("the top level's listing fails")
        << kDefaultFolders << samplePhone() << kTopLevel << -1 << End::Failed << PathIds{}
        << PathIds{} << Listed{kTopLevel};

    QTest::newRow("stopped") << kDefaultFolders << samplePhone() << 0u << 2 << End::Interrupted
                             << PathIds{} << PathIds{} << Listed{1, kTopLevel};

    // The longest path the listing record holds, and one byte more.
    const std::size_t room = p2k::kMaxListedPathBytes - p2k::FolderMap::phonePath(0, {}).size();
    const std::string longest(room, 'x');
    QTest::newRow("an over-long path left out")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"), file(1, 40, longest), file(1, 41, longest + "y")}
        << 0u << -1 << End::Done
        << PathIds{{QByteArray::fromStdString(p2k::FolderMap::phonePath(0, longest)), 40}}
        << PathIds{{"Ringtones", 1}} << Listed{1, kTopLevel};

    // Names keep the phone's spelling on the storage, and are escaped for the program.
    QTest::newRow("names 1251 cannot spell")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"), file(1, 50, "日本.mp3"), folder(1, 51, "音"),
                file(51, 52, "a.mp3")}
        << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/audio/~65E5;~672C;.mp3", 50}, {"/a/mobile/audio/~97F3;/a.mp3", 52}}
        << PathIds{{"Ringtones", 1}, {"Ringtones/音", 51}} << Listed{1, 51, kTopLevel};
}

void tst_MtpWalk::walk()
{
    QFETCH(QByteArrayList, folders);
    QFETCH(Tree, tree);
    QFETCH(std::uint32_t, failAt);
    QFETCH(int, stopAfter);

    p2k::FolderMap map;
    for (std::size_t i = 0; i < map.folders.size(); ++i)
        map.folders[i] = folders.at(qsizetype(i)).toStdString();
    Listed listed;
    const auto list = [&](std::uint32_t storage,
                          std::uint32_t parent) -> std::optional<std::vector<MtpObject>> {
        listed.push_back(parent);
        if (storage != kStorage || parent == failAt)
            return std::nullopt;
        std::vector<MtpObject> objects;
        for (const Node &n : tree)
            if (n.in == parent)
                objects.push_back({n.id, parent == kTopLevel ? 0 : parent, storage, n.name,
                                   n.folder, n.size, kModified});
        return objects;
    };
    const auto stop = [&] { return stopAfter >= 0 && int(listed.size()) >= stopAfter; };

    const WalkResult result = p2k::mtp::walk(map, kStorage, list, stop);

    QTEST(result.end, "end");
    PathIds files;
    for (const auto &[path, f] : result.listing.files) {
        files[QByteArray::fromStdString(path)] = f.id;
        QCOMPARE(f.size, std::uint64_t(1000 + f.id));
        QCOMPARE(f.modified, kModified);
    }
    QTEST(files, "files");
    PathIds storageFolders;
    for (const auto &[path, id] : result.listing.folders)
        storageFolders[QByteArray::fromStdString(path)] = id;
    QTEST(storageFolders, "storageFolders");
    std::sort(listed.begin(), listed.end());
    QTEST(listed, "listed");
}

QTEST_APPLESS_MAIN(tst_MtpWalk)
#include "tst_MtpWalk.moc"
