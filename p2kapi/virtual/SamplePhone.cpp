/*
 * Creates and recreates the sample phone image on disk. write lays down the volume folder and
 * every entry of kFiles, filling each one through contents and dating it back by its hoursAgo.
 * Only then does it write phone.ini from PhoneConfig::sample through PhoneImage. reset first
 * removes what an existing image consists of, refusing roots that are not folders or that hold
 * other files without a phone.ini, and then calls write.
 */
#include "p2kapi/virtual/SamplePhone.h"

#include "p2kapi/include/Wire.h"

#include "p2kapi/virtual/PhoneConfig.h"
#include "p2kapi/virtual/PhoneImage.h"
#include "p2kapi/virtual/SampleMedia.h"

#include <array>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace p2k::vphone::SamplePhone
{

namespace
{

enum class Kind {
    Mp3,
    Midi,
    Wav,
    VoiceShort,
    VoiceLong,
    MyToneDb,
    TempToneDb,
    Sunset,
    Smiley,
    Winter,
    Clip,
    Jar,
    Jad,
    SkinNote
};

struct SampleFile {
    const char *path; // below the volume folder, 8-bit phone bytes
    Kind kind;
    int hoursAgo; // so the listing shows a phone used over a few weeks
};

// "\xC7\xE8\xEC\xE0" is "Зима" (winter) in Windows-1251, the phone's own encoding.
constexpr std::array<SampleFile, 14> kFiles{{
    {"mobile/audio/ring.mp3", Kind::Mp3, 24 * 30},
    {"mobile/audio/arpeggio.mid", Kind::Midi, 24 * 21},
    {"mobile/audio/beep.wav", Kind::Wav, 24 * 14},
    {"mobile/audio/vavr/rec0001.amr", Kind::VoiceShort, 24 * 6},
    {"mobile/audio/vavr/rec0002.amr", Kind::VoiceLong, 30},
    {Wire::kToneDatabases[0].data(), Kind::MyToneDb, 24 * 2},
    {Wire::kToneDatabases[1].data(), Kind::TempToneDb, 3},
    {"mobile/picture/sunset.png", Kind::Sunset, 24 * 10},
    {"mobile/picture/smile.gif", Kind::Smiley, 24 * 9},
    {"mobile/picture/\xC7\xE8\xEC\xE0.bmp", Kind::Winter, 24 * 4},
    {"mobile/video/clip.3gp", Kind::Clip, 24 * 5},
    {"mobile/kjava/snake.jar", Kind::Jar, 24 * 40},
    {"mobile/kjava/snake.jad", Kind::Jad, 24 * 40},
    {"mobile/skins/readme.txt", Kind::SkinNote, 24 * 60},
}};

std::string contents(const SampleFile &file)
{
    switch (file.kind) {
    case Kind::Mp3:
        return SampleMedia::mp3();
    case Kind::Midi:
        return SampleMedia::midi();
    case Kind::Wav:
        return SampleMedia::wav();
    case Kind::VoiceShort:
        return SampleMedia::amr(1);
    case Kind::VoiceLong:
        return SampleMedia::amr(3);
    case Kind::MyToneDb:
        return SampleMedia::toneDatabase(2);
    case Kind::TempToneDb:
        return SampleMedia::toneDatabase(0);
    case Kind::Sunset:
        return SampleMedia::png(16, 16, 0xFF8C1A, 0x3A1C6E);
    case Kind::Smiley:
        return SampleMedia::gif();
    case Kind::Winter:
        return SampleMedia::bmp(12, 8, 0x9CC8F0);
    case Kind::Clip:
        return SampleMedia::threeGp();
    case Kind::Jar:
        return SampleMedia::jar();
    case Kind::Jad:
        // The JAD records the size of the same archive written for snake.jar, so the two agree.
        return SampleMedia::jad("Snake", SampleMedia::jar().size());
    case Kind::SkinNote:
        return "Skins copied here appear under Settings > Personalize.\r\n";
    }
    return {};
}

bool fail(std::string *error, const std::string &what)
{
    if (error)
        *error = what;
    return false;
}

void backdate(const fs::path &file, int hoursAgo)
{
    // For example, hoursAgo 30 sets the time to 108000 seconds before now.
    const std::time_t when = std::time(nullptr) - std::time_t(hoursAgo) * 3600;
    // Both access and modification times are set. AT_SYMLINK_NOFOLLOW changes a link itself rather
    // than its target, and a failure is ignored.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool isVolumeFolder(const fs::directory_entry &entry)
{
    const std::string name = entry.path().filename().native();
    // This is the same single-lowercase-letter rule that PhoneConfig::parse applies to the volume.
    return name.size() == 1 && name[0] >= 'a' && name[0] <= 'z';
}

} // namespace

bool write(const fs::path &root, std::string *error)
{
    const PhoneConfig config = PhoneConfig::sample();
    // The sample config names volume 'a', so the files land in root/a.
    const fs::path volume = root / std::string(1, config.volume);
    std::error_code ec;
    fs::create_directories(volume, ec);
    if (ec)
        return fail(error, "cannot create " + volume.string() + ": " + ec.message());

    for (const SampleFile &file : kFiles) {
        const fs::path path = volume / file.path;
        fs::create_directories(path.parent_path(), ec);
        // trunc makes a rerun overwrite earlier copies instead of adding to them.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents(file);
        // Both ec from the folder creation and the stream state are checked after writing, and
        // either failure stops the whole write.
        if (ec || !out.flush())
            return fail(error, "cannot write " + path.string());
        out.close();
        backdate(path, file.hoursAgo);
    }

    // The device goes in last, so a half-made image never shows up as a connected phone.
    std::string why;
    if (!PhoneImage(root).writeIni(config.toIni(), &why))
        return fail(error, why);
    return true;
}

bool reset(const fs::path &root, std::string *error)
{
    std::error_code ec;
    // symlink_status makes a dangling link at root count as existing, so it then fails the folder
    // check. is_directory follows links, so a link to a folder is accepted.
    if (fs::exists(fs::symlink_status(root, ec))) {
        if (!fs::is_directory(root, ec))
            return fail(error, root.string() + " is not a folder");
        const bool image = fs::exists(root / PhoneImage::kIniName, ec);
        // A folder with no phone.ini is used only when empty, so an unrelated folder given as root
        // is never cleared.
        if (!image && !fs::is_empty(root, ec))
            return fail(error, root.string() + " holds other files and no " + PhoneImage::kIniName +
                                   "; not touching it");
        // Only what an image consists of; remove_all deletes links, never what they point to.
        std::vector<fs::path> doomed{root / PhoneImage::kIniName, root / PhoneImage::kStagingName};
        // Only single-letter folders count as volumes; other entries stay.
        for (const fs::directory_entry &entry : fs::directory_iterator(root, ec)) {
            if (isVolumeFolder(entry))
                doomed.push_back(entry.path());
        }
        for (const fs::path &p : doomed) {
            // A path that is already gone is not an error, so a partly made image can still be
            // reset.
            fs::remove_all(p, ec);
            if (ec)
                return fail(error, "cannot remove " + p.string() + ": " + ec.message());
        }
    }
    // A root that did not exist is created by write.
    return write(root, error);
}

} // namespace p2k::vphone::SamplePhone
