#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

// A throw-away phone image for one test, next to an "outside" folder holding a sentinel file
// that nothing the library is handed may touch. Phone paths are raw bytes, so files are made
// with std::filesystem rather than through Qt's name decoding.
class TestImage
{
public:
    using Ini = QList<std::pair<QByteArray, QByteArray>>;

    TestImage();
    ~TestImage();

    bool isValid() const { return m_dir.isValid(); }
    std::filesystem::path root() const { return m_root; }
    std::filesystem::path outside() const { return m_outside; }
    std::filesystem::path sentinel() const { return m_outside / "victim"; }
    static QByteArray sentinelBytes() { return QByteArrayLiteral("precious"); }

    // Points P2K_PHONE_DIR at this image.
    void use() const;

    // phone.ini with sensible values, overridden by the given ones; written in one rename so
    // the library's watcher never reads half of it.
    bool writeIni(const Ini &overrides = {}) const;
    bool setIni(const QByteArray &key, const QByteArray &value) const;

    // A file at a phone path such as "/a/mobile/audio/x.mp3".
    bool addFile(const QByteArray &phonePath, const QByteArray &bytes,
                 std::optional<std::uint32_t> modified = std::nullopt) const;
    std::filesystem::path local(const QByteArray &phonePath) const;
    // The file's bytes, or "<missing>" when there is no file to read.
    QByteArray read(const QByteArray &phonePath) const;
    static QByteArray readLocal(const std::filesystem::path &file);

    // Phone paths of the library's hidden staging files anywhere in the image.
    QList<QByteArray> stagedFiles() const;
    // Makes phone.ini a pipe with nobody writing to it, which blocks whoever opens it plainly.
    bool makeIniFifo() const;

    // Every name below a folder, links not followed, with file contents: equal snapshots mean
    // nothing was created, removed or changed.
    static QList<std::pair<QByteArray, QByteArray>> snapshot(const std::filesystem::path &dir);

private:
    QTemporaryDir m_dir;
    std::filesystem::path m_root;
    std::filesystem::path m_outside;
};
