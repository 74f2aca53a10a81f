/*
 * Builds a throw-away phone image on disk for one test and lets the test read back what the
 * library did to it. The constructor lays out the image and outside folders inside a temporary
 * folder and writes the sentinel. The test then writes phone.ini, points the library at the image
 * through use(), and seeds files. Afterwards stagedFiles(), read() and snapshot() inspect the
 * results. Paths are kept as std::filesystem bytes throughout, so names that are not UTF-8 survive
 * both creation and removal.
 */
#include "tests/support/TestImage.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

bool writeBytes(const fs::path &file, const QByteArray &bytes)
{
    // Truncates any earlier file. The result is false when the file could not be opened or
    // written, because the stream's failure state carries through flush().
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    return bool(out.flush());
}

} // namespace

TestImage::TestImage()
{
    // The image and outside folders are siblings under one temporary folder, so the destructor can
    // remove both through the image's parent. Folder "a" matches the default volume "a" that
    // writeIni() writes.
    const fs::path base(QFile::encodeName(m_dir.path()).toStdString());
    m_root = base / "image";
    m_outside = base / "outside";
    fs::create_directories(m_root / "a");
    fs::create_directories(m_outside);
    writeBytes(sentinel(), sentinelBytes());
}

TestImage::~TestImage()
{
    // Qt decodes names as UTF-8 and cannot remove the phone's Windows-1251 ones; this can.
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(m_root.parent_path(), ec);
}

void TestImage::use() const
{
    // Passes the native path bytes unchanged, so the variable names the same folder the image was
    // made in.
    qputenv("P2K_PHONE_DIR", QByteArray::fromStdString(m_root.native()));
}

bool TestImage::writeIni(const Ini &overrides) const
{
    Ini values{{"model", "PM-1"},     {"firmware", "R1.00.00_DEMO"},
               {"flex", "TEST_FLEX"}, {"capacity", "1000000"},
               {"volume", "a"},       {"connected", "1"},
               {"restart_ms", "200"}};
    // An override replaces the default of the same key in place and keeps its position. An unknown
    // key is appended after the defaults. For example, setIni("connected", "0") still writes seven
    // lines, with connected=0 sixth.
    for (const auto &[key, value] : overrides) {
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const auto &kv) { return kv.first == key; });
        if (it != values.end())
            it->second = value;
        else
            values.append({key, value});
    }
    QByteArray text("[phone]\n");
    for (const auto &[key, value] : values)
        text += key + '=' + value + '\n';
    // The text goes to a sibling file first. rename() within one folder then swaps it in whole.
    const fs::path temp = m_root / "phone.ini.test";
    if (!writeBytes(temp, text))
        return false;
    std::error_code ec;
    fs::rename(temp, m_root / "phone.ini", ec);
    // Returns false when either the write or the rename failed.
    return !ec;
}

bool TestImage::setIni(const QByteArray &key, const QByteArray &value) const
{
    return writeIni({{key, value}});
}

fs::path TestImage::local(const QByteArray &phonePath) const
{
    // "/a/x" lives at "<image>/a/x".
    return m_root / phonePath.mid(1).toStdString();
}

bool TestImage::addFile(const QByteArray &phonePath, const QByteArray &bytes,
                        std::optional<std::uint32_t> modified) const
{
    // Missing folders along the phone path are created first, so a test can name any depth
    // directly.
    const fs::path file = local(phonePath);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec || !writeBytes(file, bytes))
        return false;
    if (modified) {
        // Both the access time and the modification time are set to the given whole seconds, with
        // zero nanoseconds.
        const timespec times[2] = {{time_t(*modified), 0}, {time_t(*modified), 0}};
        return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
    }
    return true;
}

QByteArray TestImage::read(const QByteArray &phonePath) const
{
    return readLocal(local(phonePath));
}

QByteArray TestImage::readLocal(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return QByteArrayLiteral("<missing>");
    // Reads the whole file as raw bytes, with no newline translation.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return QByteArray::fromStdString(bytes);
}

QList<QByteArray> TestImage::stagedFiles() const
{
    // Matches only names such as ".incoming-0123456789abcdef.part": sixteen lowercase hex digits
    // between the fixed prefix and suffix.
    static const QRegularExpression staged(QStringLiteral("^\\.incoming-[0-9a-f]{16}\\.part$"));
    QList<QByteArray> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_root, ec), end; !ec && it != end; it.increment(ec)) {
        // Latin-1 maps every byte to a character, so names that are not UTF-8 can still be tested
        // against the pattern.
        if (staged.match(QString::fromLatin1(it->path().filename().native())).hasMatch())
            out.append('/' + QByteArray::fromStdString(
                                 it->path().lexically_relative(m_root).generic_string()));
    }
    // Sorted so the result does not depend on the directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
}

bool TestImage::makeIniFifo() const
{
    const fs::path ini = m_root / "phone.ini";
    std::error_code ec;
    // mkfifo fails when the name already exists, so any earlier phone.ini is removed first.
    fs::remove(ini, ec);
    return ::mkfifo(ini.c_str(), 0644) == 0;
}

QList<std::pair<QByteArray, QByteArray>> TestImage::snapshot(const fs::path &dir)
{
    QList<std::pair<QByteArray, QByteArray>> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const QByteArray name =
            QByteArray::fromStdString(it->path().lexically_relative(dir).native());
        // symlink_status() describes the link itself, so a link to a file outside the folder is
        // recorded by its target text and never read through.
        const fs::file_status st = it->symlink_status();
        QByteArray what;
        if (fs::is_symlink(st)) {
            what = "link:" + QByteArray::fromStdString(fs::read_symlink(it->path()).native());
        } else if (fs::is_directory(st)) {
            what = "folder";
        } else if (fs::is_regular_file(st)) {
            what = readLocal(it->path());
        } else {
            what = "special"; // a pipe would block the read
        }
        out.append({name, what});
    }
    // Sorting by name, then content, makes two snapshots of the same tree compare equal whatever
    // order the folders were walked in.
    std::sort(out.begin(), out.end());
    return out;
}
