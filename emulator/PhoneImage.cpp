/*
 * Finds the image folder from the environment, edits phone.ini by writing a sibling file and
 * renaming it over the original, and lists a volume's plain files with size and modification time.
 * usedBytes totals a listing, and freeBytes turns capacity and that total into the signed 32-bit
 * free figure.
 */
#include "emulator/PhoneImage.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vphone
{

namespace
{

fs::path homeFolder()
{
    // The lookup order is HOME when it is non-empty, then the password entry for the current user,
    // and last the working directory.
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return fs::current_path();
}

bool readWhole(const fs::path &file, std::string *text)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // The file is read as raw bytes; only a hard stream error counts as failure, not reaching the
    // end.
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

fs::path PhoneImage::defaultRoot()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const fs::path data = xdg && *xdg && fs::path(xdg).is_absolute()
                              ? fs::path(xdg)
                              : homeFolder() / ".local" / "share";
    return data / "phonemedia" / "phone";
}

fs::path PhoneImage::resolveRoot(bool *isDefault)
{
    const char *dir = std::getenv("P2K_PHONE_DIR");
    // An empty P2K_PHONE_DIR is treated as unset.
    const bool useDefault = !dir || !*dir;
    if (isDefault)
        *isDefault = useDefault;
    return useDefault ? defaultRoot() : fs::path(dir);
}

bool PhoneImage::exists() const
{
    std::error_code ec;
    return fs::is_directory(m_root, ec);
}

std::optional<PhoneConfig> PhoneImage::config() const
{
    return PhoneConfig::load(iniFile());
}

bool PhoneImage::setIniValue(const std::string &key, const std::string &value) const
{
    std::string text;
    if (!readWhole(iniFile(), &text))
        return false;
    // The temporary file sits in the same folder, so the rename stays on one filesystem and
    // replaces phone.ini in one step.
    const fs::path temp = m_root / (std::string(kIniName) + ".new");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << vphone::setIniValue(text, key, value);
        if (!out.flush())
            return false;
    }
    // A rename, so the library polling the file never reads half of it.
    std::error_code ec;
    fs::rename(temp, iniFile(), ec);
    if (ec)
        fs::remove(temp, ec);
    return !ec;
}

std::vector<ListedFile> PhoneImage::list(char volume) const
{
    std::vector<ListedFile> files;
    const fs::path top = m_root / std::string(1, volume);
    struct stat st = {};
    // lstat means a volume folder that is itself a link, or a missing one, lists as empty.
    if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return files;

    // For volume 'a', the file top/mobile/audio/x.mp3 is listed as "/a/mobile/audio/x.mp3".
    const std::string prefix{'/', volume, '/'};
    std::error_code ec;
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
    // The first iteration error ends the walk, and what was gathered so far is still sorted and
    // returned.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path &path = it->path();
        // Each entry is checked with lstat, so links to files and anything that is not a plain
        // file are skipped.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        ListedFile f;
        f.path = prefix + path.lexically_relative(top).generic_string();
        f.size = std::uint64_t(st.st_size);
        // Only the low 32 bits of the seconds are kept.
        f.modified = std::uint32_t(std::uint64_t(st.st_mtim.tv_sec));
        files.push_back(std::move(f));
    }
    // Sorting compares the raw path bytes through std::string ordering.
    std::sort(files.begin(), files.end(),
              [](const ListedFile &a, const ListedFile &b) { return a.path < b.path; });
    return files;
}

std::uint64_t PhoneImage::usedBytes(const std::vector<ListedFile> &files)
{
    std::uint64_t used = 0;
    for (const ListedFile &f : files)
        used += f.size;
    return used;
}

std::int32_t PhoneImage::freeBytes(std::uint64_t capacity, std::uint64_t used)
{
    constexpr auto kMax = std::uint64_t(std::numeric_limits<std::int32_t>::max());
    // 2^31 is the size of int32's minimum, which cannot be reached by negating a positive int32.
    constexpr auto kMinMagnitude = kMax + 1;
    if (capacity >= used)
        return std::int32_t(std::min(capacity - used, kMax));
    const std::uint64_t over = used - capacity;
    // Being 100 bytes over gives -100; being 2^31 or more bytes over gives the int32 minimum.
    return over >= kMinMagnitude ? std::numeric_limits<std::int32_t>::min() : -std::int32_t(over);
}

} // namespace vphone
