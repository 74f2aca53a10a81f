// Where the three media folders lie on a card or a real phone's storage, from the config file.
#include "p2kapi/common/FolderMap.h"

#include <QTest>

using p2k::FolderMap;

// Checks how FolderMap reads the [folders] group and maps phone paths under /a/mobile/ to storage
// paths and back.
class tst_FolderMap : public QObject
{
    Q_OBJECT

private slots:
    void configText_data();
    void configText();
    void phonePaths_data();
    void phonePaths();
    void storagePathRoundTrips();
};

// The expected folders come in the order audio, picture, video. A value is trimmed of spaces and
// surrounding slashes. A value that is empty, is the root, or holds ".", ".." or an empty part
// falls back to that folder's default, and the other folders keep their own values.
void tst_FolderMap::configText_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QByteArrayList>("folders");

    const QByteArrayList defaults{"Ringtones", "Pictures", "Movies"};
    QTest::newRow("empty") << QByteArray() << defaults;
    QTest::newRow("other groups only")
        << QByteArray("[General]\nphone=mtp\naudio=Music\n") << defaults;
    // All three keys are set, so none of the defaults are left.
    QTest::newRow("all three") << QByteArray(
                                      "[folders]\naudio=Tones\npicture=Photos\nvideo=Clips\n")
                               << QByteArrayList{"Tones", "Photos", "Clips"};
    QTest::newRow("one, the rest default")
        << QByteArray("[folders]\nvideo=Media/Video\n")
        << QByteArrayList{"Ringtones", "Pictures", "Media/Video"};
    QTest::newRow("slashes and spaces trimmed")
        << QByteArray("[folders]\r\n  audio = /Media/Tones/ \r\n")
        << QByteArrayList{"Media/Tones", "Pictures", "Movies"};
    QTest::newRow("comments skipped")
        << QByteArray("; audio=No\n[folders]\n# picture=No\npicture=Yes\n")
        << QByteArrayList{"Ringtones", "Yes", "Movies"};
    // Only lines inside [folders] count: picture=Elsewhere falls under [other], so Pictures stays.
    QTest::newRow("group ends") << QByteArray(
                                       "[folders]\naudio=Tones\n[other]\npicture=Elsewhere\n")
                                << QByteArrayList{"Tones", "Pictures", "Movies"};
    // Each value here is refused on its own: "a//b" has an empty part, and the other two climb
    // with "..".
    QTest::newRow("leaving the card refused")
        << QByteArray("[folders]\naudio=../home\npicture=Media/../..\nvideo=a//b\n") << defaults;
    QTest::newRow("dot parts refused")
        << QByteArray("[folders]\naudio=./Tones\npicture=.\n") << defaults;
    QTest::newRow("the root refused") << QByteArray("[folders]\naudio=/\npicture=\n") << defaults;
    QTest::newRow("unknown keys ignored") << QByteArray("[folders]\nmusic=Music\n") << defaults;
    QTest::newRow("no equals sign") << QByteArray("[folders]\naudio\n") << defaults;
    // Bytes outside ASCII pass through unchanged rather than being rejected or converted.
    QTest::newRow("raw bytes kept") << QByteArray("[folders]\naudio=\xd0\x97\xd0\xb2\n")
                                    << QByteArrayList{"\xd0\x97\xd0\xb2", "Pictures", "Movies"};
}

void tst_FolderMap::configText()
{
    QFETCH(QByteArray, ini);
    QFETCH(QByteArrayList, folders);

    // Reads the text as a whole config file, then lists the folders it settled on.
    const FolderMap map = FolderMap::parse(ini.toStdString());
    QByteArrayList got;
    for (const std::string &f : map.folders)
        got.append(QByteArray::fromStdString(f));
    QCOMPARE(got, folders);
}

// An empty storage means locate must refuse the path. For example, "/a/mobile/audio/ring.mp3"
// locates as audio with relative part "ring.mp3", and storagePath joins it onto "Media/Tones". The
// folder itself has no relative part, "audiobook" must not match as a prefix of "audio", and any
// ".", ".." or empty part is refused.
void tst_FolderMap::phonePaths_data()
{
    QTest::addColumn<QByteArray>("phonePath");
    QTest::addColumn<QByteArray>("storage"); // empty: not on the card

    QTest::newRow("audio") << QByteArray("/a/mobile/audio/ring.mp3")
                           << QByteArray("Media/Tones/ring.mp3");
    QTest::newRow("picture in a subfolder")
        << QByteArray("/a/mobile/picture/2024/p.jpg") << QByteArray("Pictures/2024/p.jpg");
    QTest::newRow("video") << QByteArray("/a/mobile/video/v.3gp") << QByteArray("Movies/v.3gp");
    QTest::newRow("tone database")
        << QByteArray("/a/mobile/audio/MyToneDB.db") << QByteArray("Media/Tones/MyToneDB.db");
    QTest::newRow("the folder itself") << QByteArray("/a/mobile/audio/") << QByteArray();
    QTest::newRow("the folder, no slash") << QByteArray("/a/mobile/audio") << QByteArray();
    QTest::newRow("the root") << QByteArray("/a/x.mp3") << QByteArray();
    QTest::newRow("another folder") << QByteArray("/a/mobile/other/x.mp3") << QByteArray();
    QTest::newRow("a lookalike folder") << QByteArray("/a/mobile/audiobook/x") << QByteArray();
    QTest::newRow("another volume") << QByteArray("/b/mobile/audio/x.mp3") << QByteArray();
    QTest::newRow("up and out") << QByteArray("/a/mobile/audio/../../x") << QByteArray();
    QTest::newRow("up at the end") << QByteArray("/a/mobile/audio/sub/..") << QByteArray();
    QTest::newRow("dot part") << QByteArray("/a/mobile/audio/./x") << QByteArray();
    QTest::newRow("empty part") << QByteArray("/a/mobile/audio/sub//x") << QByteArray();
    QTest::newRow("trailing slash") << QByteArray("/a/mobile/audio/sub/") << QByteArray();
}

void tst_FolderMap::phonePaths()
{
    QFETCH(QByteArray, phonePath);
    QFETCH(QByteArray, storage);

    // Only audio is moved, so the picture and video rows show their defaults.
    const FolderMap map = FolderMap::parse("[folders]\naudio=Media/Tones\n");
    const auto place = map.locate(phonePath.toStdString());
    QCOMPARE(place.has_value(), !storage.isEmpty());
    if (place)
        QCOMPARE(QByteArray::fromStdString(map.storagePath(place->category, place->relative)),
                 storage);
}

void tst_FolderMap::storagePathRoundTrips()
{
    // A default map, then phonePath for each of the three categories, then locate back. Each path
    // must return its own category and the same relative part.
    const FolderMap map;
    for (int category = 0; category < 3; ++category) {
        const std::string phone = FolderMap::phonePath(category, "sub/name.bin");
        const auto place = map.locate(phone);
        QVERIFY(place);
        QCOMPARE(place->category, category);
        QCOMPARE(QByteArray::fromStdString(place->relative), QByteArray("sub/name.bin"));
    }
}

QTEST_APPLESS_MAIN(tst_FolderMap)
#include "tst_FolderMap.moc"
