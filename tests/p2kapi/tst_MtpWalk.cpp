// One walk of an MTP storage, against a phone the test lays out: what the listing holds, which
// folders were asked for, how a walk that fails or is stopped ends, and what it makes of a phone
// that contradicts itself or holds more than any phone's media folders need.
#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhonePath.h"
#include "p2kapi/mtp/MtpWalk.h"

#include <QTest>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

using p2k::mtp::kTopLevel;
using p2k::mtp::MtpObject;
using p2k::mtp::WalkLimits;
using p2k::mtp::WalkResult;

namespace
{

constexpr std::uint32_t kStorage = 0x00010001;
constexpr std::uint32_t kCardStorage = 0x00020001;
constexpr std::uint32_t kModified = 1700000000;
// A node's own ObjectInfo names the folder it is listed in.
constexpr std::uint32_t kListedIn = 0xFFFFFFFEu;

// One object of the test's phone, listed inside folder `in` (kTopLevel: the top level). What its
// own ObjectInfo says may differ: another parent (0 for the top level), another storage.
struct Node {
    std::uint32_t in;
    std::uint32_t id;
    std::string name; // UTF-8
    bool folder;
    std::uint64_t size;
    std::uint32_t says = kListedIn;
    std::uint32_t storage = kStorage;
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

// Listed in `in`, while its own ObjectInfo names `parent`.
Node liedIn(std::uint32_t in, Node n, std::uint32_t parent)
{
    n.in = in;
    n.says = parent;
    return n;
}

Node onStorage(Node n, std::uint32_t storage)
{
    n.storage = storage;
    return n;
}

// Ringtones/d/d/.../d, `levels` folders below Ringtones, with a file "f<level>.mp3" in each.
Tree deepTree(int levels)
{
    Tree tree{folder(kTopLevel, 1, "Ringtones")};
    std::uint32_t in = 1;
    for (int level = 1; level <= levels; ++level) {
        const auto id = std::uint32_t(100 + 2 * level);
        tree.push_back(folder(in, id, "d"));
        tree.push_back(file(id, id + 1, "f" + std::to_string(level) + ".mp3"));
        in = id;
    }
    return tree;
}

// The files deepTree puts within `levels` levels.
std::map<QByteArray, std::uint32_t> deepFiles(int levels)
{
    std::map<QByteArray, std::uint32_t> files;
    QByteArray path = "/a/mobile/audio/";
    for (int level = 1; level <= levels; ++level) {
        path += "d/";
        files[path + "f" + QByteArray::number(level) + ".mp3"] = std::uint32_t(101 + 2 * level);
    }
    return files;
}

struct Walked {
    WalkResult result;
    std::vector<std::uint32_t> listed; // the folders asked for, in order
};

Walked walkTree(const QByteArrayList &folders, const Tree &tree, std::uint32_t failAt = 0,
                int stopAfter = -1, const WalkLimits &limits = {})
{
    p2k::FolderMap map;
    for (std::size_t i = 0; i < map.folders.size(); ++i)
        map.folders[i] = folders.at(qsizetype(i)).toStdString();
    Walked walked;
    const auto list = [&](std::uint32_t storage,
                          std::uint32_t parent) -> std::optional<std::vector<MtpObject>> {
        walked.listed.push_back(parent);
        if (storage != kStorage || parent == failAt)
            return std::nullopt;
        std::vector<MtpObject> objects;
        for (const Node &n : tree) {
            if (n.in != parent)
                continue;
            const std::uint32_t says =
                n.says != kListedIn ? n.says : (parent == kTopLevel ? 0 : parent);
            objects.push_back({n.id, says, n.storage, n.name, n.folder, n.size, kModified});
        }
        return objects;
    };
    const auto stop = [&] { return stopAfter >= 0 && int(walked.listed.size()) >= stopAfter; };
    walked.result = p2k::mtp::walk(map, kStorage, list, stop, limits);
    return walked;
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
Q_DECLARE_METATYPE(WalkLimits)

class tst_MtpWalk : public QObject
{
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
    void untrustedPhone_data();
    void untrustedPhone();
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

    // The longest path the listing record holds, and one byte more, in names the path check
    // takes (at most 255 bytes each).
    const std::size_t room = p2k::kMaxListedPathBytes - p2k::FolderMap::phonePath(0, {}).size();
    const std::string x(200, 'x'), y(200, 'y');
    const std::string longest(room - x.size() - y.size() - 2, 'z');
    QTest::newRow("an over-long path left out")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"), folder(1, 42, x), folder(42, 43, y),
                file(43, 40, longest), file(43, 41, longest + "z")}
        << 0u << -1 << End::Done
        << PathIds{{QByteArray::fromStdString(
                        p2k::FolderMap::phonePath(0, x + "/" + y + "/" + longest)),
                    40}}
        << PathIds{{"Ringtones", 1},
                   {QByteArray::fromStdString("Ringtones/" + x), 42},
                   {QByteArray::fromStdString("Ringtones/" + x + "/" + y), 43}}
        << Listed{1, 42, 43, kTopLevel};

    // No file below it could be listed: the folder is not even asked for.
    QTest::newRow("a folder whose path leaves no room for a file")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"), folder(1, 42, x), folder(42, 43, y),
                folder(43, 44, longest), file(44, 45, "a")}
        << 0u << -1 << End::Done << PathIds{}
        << PathIds{{"Ringtones", 1},
                   {QByteArray::fromStdString("Ringtones/" + x), 42},
                   {QByteArray::fromStdString("Ringtones/" + x + "/" + y), 43}}
        << Listed{1, 42, 43, kTopLevel};

    // The library's path check takes names of up to 255 bytes, and never its own staging names.
    const std::string name255 = std::string(251, 'n') + ".mp3";
    QTest::newRow("names the path check refuses left out")
        << kDefaultFolders << Tree{folder(kTopLevel, 1, "Ringtones"),
                                   file(1, 60, name255),
                                   file(1, 61, "n" + name255),
                                   file(1, 62, ".incoming-0123456789abcdef.part"),
                                   folder(1, 63, std::string(256, 'f')),
                                   file(63, 64, "in.mp3")}
        << 0u << -1 << End::Done
        << PathIds{{QByteArray::fromStdString(p2k::FolderMap::phonePath(0, name255)), 60}}
        << PathIds{{"Ringtones", 1}} << Listed{1, kTopLevel};

    // Escaped, so that each lists as a path the library takes and hands back to its object.
    QTest::newRow("names that are no plain name")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"),
                file(1, 70, "."),
                file(1, 71, ".."),
                file(1, 72, ""),
                file(1, 73,
                     "a\x01"
                     "b.mp3"),
                file(1, 74, "x/y.mp3"),
                file(1, 75, "a\\b.mp3"),
                folder(1, 76, ".."),
                file(76, 77, "in.mp3")}
        << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/audio/~002E;", 70},
                   {"/a/mobile/audio/~002E;~002E;", 71},
                   {"/a/mobile/audio/~0000;", 72},
                   {"/a/mobile/audio/a~0001;b.mp3", 73},
                   {"/a/mobile/audio/x~002F;y.mp3", 74},
                   {"/a/mobile/audio/a~005C;b.mp3", 75},
                   {"/a/mobile/audio/~002E;~002E;/in.mp3", 77}}
        << PathIds{{"Ringtones", 1}, {"Ringtones/..", 76}} << Listed{1, 76, kTopLevel};

    // Pictures inside the audio folder list as pictures, once.
    QTest::newRow("a category's folder inside another's")
        << QByteArrayList{"Media", "Media/Pictures", "Movies"}
        << Tree{folder(kTopLevel, 10, "Media"), file(10, 11, "a.mp3"), folder(10, 12, "Pictures"),
                file(12, 13, "p.jpg")}
        << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/audio/a.mp3", 11}, {"/a/mobile/picture/p.jpg", 13}}
        << PathIds{{"Media", 10}, {"Media/Pictures", 12}} << Listed{10, 12, kTopLevel};

    QTest::newRow("two categories on one folder")
        << QByteArrayList{"Media", "Media", "Movies"}
        << Tree{folder(kTopLevel, 10, "Media"), file(10, 11, "a.mp3")} << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/audio/a.mp3", 11}} << PathIds{{"Media", 10}}
        << Listed{10, kTopLevel};

    // MTP lets a folder hold two objects of one name: each lists, the highest handle under the
    // name, whichever order the phone lists them in; a name that only looks marked is its own.
    const Tree twins{folder(kTopLevel, 1, "Ringtones"), file(1, 20, "ring.mp3"),
                     file(1, 21, "ring.mp3"), file(1, 22, "ring#14.mp3")};
    const PathIds twinFiles{{"/a/mobile/audio/ring.mp3", 21},
                            {"/a/mobile/audio/ring~0023;14.mp3", 20},
                            {"/a/mobile/audio/ring#14.mp3", 22}};
    QTest::newRow("two files of one name")
        << kDefaultFolders << twins << 0u << -1 << End::Done << twinFiles
        << PathIds{{"Ringtones", 1}} << Listed{1, kTopLevel};
    QTest::newRow("two files of one name, listed the other way round")
        << kDefaultFolders << Tree{twins[0], twins[2], twins[1], twins[3]} << 0u << -1 << End::Done
        << twinFiles << PathIds{{"Ringtones", 1}} << Listed{1, kTopLevel};
    QTest::newRow("three files of one name without an extension, in a subfolder")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"),
                folder(1, 2, "old"),
                file(2, 31, "tone"),
                file(2, 0x1E, "tone"),
                file(2, 0x2A, "tone"),
                file(1, 40, "tone")}
        << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/audio/old/tone", 0x2A},
                   {"/a/mobile/audio/old/tone~0023;1E", 0x1E},
                   {"/a/mobile/audio/old/tone~0023;1F", 31},
                   {"/a/mobile/audio/tone", 40}}
        << PathIds{{"Ringtones", 1}, {"Ringtones/old", 2}} << Listed{1, 2, kTopLevel};

    // Uploads into a category go to the folder its path names, never to another folder of
    // that name that a category walks as one of its own subfolders.
    QTest::newRow("a category's folder and another of its name beside it")
        << QByteArrayList{"Media", "Media/Pictures", "Movies"}
        << Tree{folder(kTopLevel, 1, "Media"), folder(1, 3, "Pictures"), folder(1, 2, "Pictures"),
                file(3, 4, "cat.jpg"), file(2, 5, "dog.jpg")}
        << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/picture/cat.jpg", 4}, {"/a/mobile/audio/Pictures/dog.jpg", 5}}
        << PathIds{{"Media", 1}, {"Media/Pictures", 3}} << Listed{1, 2, 3, kTopLevel};

    // Names keep the phone's spelling on the storage, and are escaped for the program.
    QTest::newRow("names 1251 cannot spell")
        << kDefaultFolders
        << Tree{folder(kTopLevel, 1, "Ringtones"), file(1, 50, "日本.mp3"), folder(1, 51, "音"),
                file(51, 52, "a.mp3")}
        << 0u << -1 << End::Done
        << PathIds{{"/a/mobile/audio/~65E5;~672C;.mp3", 50}, {"/a/mobile/audio/~97F3;/a.mp3", 52}}
        << PathIds{{"Ringtones", 1}, {"Ringtones/音", 51}} << Listed{1, 51, kTopLevel};
}

// Every listed path is one the library's own path check takes, and the record holds whole.
void checkListedPaths(const WalkResult &result)
{
    for (const auto &entry : result.listing.files) {
        const std::string &path = entry.first;
        QVERIFY2(path.size() <= p2k::kMaxListedPathBytes, path.c_str());
        QVERIFY2(p2k::PhonePath::parse(path.c_str(), 'a'), path.c_str());
    }
}

PathIds filesOf(const WalkResult &result)
{
    PathIds files;
    for (const auto &[path, f] : result.listing.files)
        files[QByteArray::fromStdString(path)] = f.id;
    return files;
}

void tst_MtpWalk::walk()
{
    QFETCH(QByteArrayList, folders);
    QFETCH(Tree, tree);
    QFETCH(std::uint32_t, failAt);
    QFETCH(int, stopAfter);

    Walked walked = walkTree(folders, tree, failAt, stopAfter);
    const WalkResult &result = walked.result;

    QTEST(result.end, "end");
    for (const auto &entry : result.listing.files) {
        QCOMPARE(entry.second.size, std::uint64_t(1000 + entry.second.id));
        QCOMPARE(entry.second.modified, kModified);
    }
    QTEST(filesOf(result), "files");
    checkListedPaths(result);
    PathIds storageFolders;
    for (const auto &[path, id] : result.listing.folders)
        storageFolders[QByteArray::fromStdString(path)] = id;
    QTEST(storageFolders, "storageFolders");
    std::sort(walked.listed.begin(), walked.listed.end());
    QTEST(walked.listed, "listed");
    QVERIFY(!result.tooDeep && !result.tooMany);
}

// A phone that contradicts itself, or holds more than any phone's media folders need: what is
// listed, what is counted as ignored, which limit is said, and how many folders were asked for.
void tst_MtpWalk::untrustedPhone_data()
{
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<WalkLimits>("limits");
    QTest::addColumn<PathIds>("files");
    QTest::addColumn<int>("ignored");
    QTest::addColumn<bool>("tooDeep");
    QTest::addColumn<bool>("tooMany");
    QTest::addColumn<int>("listings");

    const Node ringtones = folder(kTopLevel, 1, "Ringtones");
    const Node ring = file(1, 2, "ring.mp3");
    const Node notes = file(kTopLevel, 30, "notes.txt");
    const PathIds onlyRing{{"/a/mobile/audio/ring.mp3", 2}};

    QTest::newRow("a root file listed among a category folder's children")
        << Tree{ringtones, ring, notes, liedIn(1, notes, 0)} << WalkLimits{} << onlyRing << 1
        << false << false << 2;
    QTest::newRow("a file whose ObjectInfo names another folder")
        << Tree{ringtones, ring, folder(kTopLevel, 5, "Pictures"),
                liedIn(1, file(5, 31, "cat.jpg"), 5)}
        << WalkLimits{} << onlyRing << 1 << false << false << 3;
    QTest::newRow("a top-level folder listed again below itself")
        << Tree{ringtones, ring, liedIn(1, ringtones, 0)} << WalkLimits{} << onlyRing << 1 << false
        << false << 2;
    QTest::newRow("a file on another storage")
        << Tree{ringtones, ring, onStorage(file(1, 32, "card.mp3"), kCardStorage)} << WalkLimits{}
        << onlyRing << 1 << false << false << 2;
    QTest::newRow("a category folder on another storage")
        << Tree{onStorage(ringtones, kCardStorage), ring} << WalkLimits{} << PathIds{} << 1 << false
        << false << 1;
    QTest::newRow("handles that name no single object")
        << Tree{ringtones, ring, file(1, 0, "none.mp3"), file(1, 0xFFFFFFFF, "all.mp3"),
                folder(1, 0xFFFFFFFF, "all")}
        << WalkLimits{} << onlyRing << 3 << false << false << 2;
    QTest::newRow("a handle listed twice in one folder")
        << Tree{ringtones, ring, ring} << WalkLimits{} << onlyRing << 1 << false << false << 2;
    QTest::newRow("a handle listed in two folders, each time as its own")
        << Tree{ringtones, ring, folder(1, 3, "old"), file(3, 2, "ring.mp3")} << WalkLimits{}
        << onlyRing << 1 << false << false << 3;
    QTest::newRow("a folder inside itself, its ObjectInfo agreeing")
        << Tree{ringtones, ring, folder(1, 1, "again")} << WalkLimits{} << onlyRing << 1 << false
        << false << 2;

    // 32 levels below the category's folder are walked, the 33rd is not.
    QTest::newRow("deeper than the depth limit")
        << deepTree(40) << WalkLimits{} << deepFiles(32) << 0 << true << false << 2 + 32;
    QTest::newRow("as deep as the depth limit")
        << deepTree(32) << WalkLimits{} << deepFiles(32) << 0 << false << false << 2 + 32;
    WalkLimits shallow;
    shallow.depth = 2;
    QTest::newRow("a lower depth limit")
        << deepTree(5) << shallow << deepFiles(2) << 0 << true << false << 2 + 2;

    // The top level holds Ringtones and Pictures; Ringtones holds 10 files. With room for 5
    // objects, 3 of its files are taken and nothing more is asked for.
    Tree many{ringtones, folder(kTopLevel, 5, "Pictures"), file(5, 6, "cat.jpg")};
    for (std::uint32_t id = 10; id < 20; ++id)
        many.push_back(file(1, id, "t" + std::to_string(id) + ".mp3"));
    WalkLimits five;
    five.objects = 5;
    QTest::newRow("more objects than the limit") << many << five
                                                 << PathIds{{"/a/mobile/audio/t10.mp3", 10},
                                                            {"/a/mobile/audio/t11.mp3", 11},
                                                            {"/a/mobile/audio/t12.mp3", 12}}
                                                 << 0 << false << true << 2;
    // Exactly as many objects as the limit: all of them listed.
    five.objects = 2 + 10 + 1;
    PathIds all{{"/a/mobile/picture/cat.jpg", 6}};
    for (std::uint32_t id = 10; id < 20; ++id)
        all["/a/mobile/audio/t" + QByteArray::number(id) + ".mp3"] = id;
    QTest::newRow("as many objects as the limit")
        << many << five << all << 0 << false << false << 3;

    // The shipped limit: the top level's one folder and 199,999 of the 200,001 files in it.
    Tree huge{ringtones};
    PathIds hugeFiles;
    for (std::uint32_t id = 10; id < 10 + 200001; ++id) {
        huge.push_back(file(1, id, std::to_string(id)));
        if (id < 10 + 199999)
            hugeFiles["/a/mobile/audio/" + QByteArray::number(id)] = id;
    }
    QTest::newRow("more objects than the shipped limit")
        << huge << WalkLimits{} << hugeFiles << 0 << false << true << 2;
}

void tst_MtpWalk::untrustedPhone()
{
    QFETCH(Tree, tree);
    QFETCH(WalkLimits, limits);
    QFETCH(int, listings);

    const Walked walked = walkTree(kDefaultFolders, tree, 0, -1, limits);
    const WalkResult &result = walked.result;

    QCOMPARE(result.end, WalkResult::End::Done);
    QTEST(filesOf(result), "files");
    checkListedPaths(result);
    QTEST(int(result.ignored), "ignored");
    QTEST(result.tooDeep, "tooDeep");
    QTEST(result.tooMany, "tooMany");
    QCOMPARE(int(walked.listed.size()), listings);
}

QTEST_APPLESS_MAIN(tst_MtpWalk)
#include "tst_MtpWalk.moc"
