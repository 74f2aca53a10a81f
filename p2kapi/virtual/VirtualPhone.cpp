#include "p2kapi/virtual/VirtualPhone.h"

#include "p2kapi/common/ConfinedFs.h"
#include "p2kapi/common/FileRead.h"
#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/ListingRecord.h"
#include "p2kapi/common/PhonePath.h"
#include "p2kapi/common/StagedFile.h"
#include "p2kapi/virtual/SamplePhone.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace p2k::vphone
{

namespace
{

constexpr std::chrono::milliseconds kPollInterval{150};

Identity identityOf(const PhoneConfig &config)
{
    return {config.model, config.firmware, config.flex};
}

} // namespace

VirtualPhone &VirtualPhone::instance()
{
    // Destroyed when the library unloads, which stops the watcher before its code goes away.
    static VirtualPhone phone;
    return phone;
}

VirtualPhone::VirtualPhone()
    : m_watch(
          kPollInterval, [this] { return look(); },
          [this] {
              // Clears away what uploads killed on the way left behind.
              if (const std::optional<Online> online = onlineAtLatest())
                  StagedFile::sweep(online->image.root(), online->config.volume);
          })
{
}

std::optional<VirtualPhone::Online> VirtualPhone::onlineAt(const std::filesystem::path &root)
{
    const auto offline = [&] {
        // A watcher still looking at an image the program has left ends nothing.
        std::lock_guard lock(m_mutex);
        if (root == m_root)
            m_watch.lost();
        return std::nullopt;
    };
    if (root.empty())
        return offline();
    PhoneImage image(root);
    if (!image.exists())
        return offline();
    std::optional<PhoneConfig> config = image.config();
    if (!config || !config->connected)
        return offline();
    {
        std::unique_lock lock(m_mutex);
        if (m_restartedAt) {
            if (Clock::now() < *m_restartedAt + std::chrono::milliseconds(config->restartMs)) {
                lock.unlock();
                return offline();
            }
            m_restartedAt.reset();
        }
    }
    return Online{std::move(image), std::move(*config)};
}

std::optional<VirtualPhone::Online> VirtualPhone::connect()
{
    bool isDefault = false;
    const std::filesystem::path root = PhoneImage::resolveRoot(&isDefault);
    bool makeSample = false;
    {
        std::lock_guard lock(m_mutex);
        m_root = root;
        makeSample = isDefault && !m_defaultMade;
        m_defaultMade = m_defaultMade || makeSample;
    }
    if (makeSample) {
        // First use: a person trying the program finds a phone with something on it.
        std::error_code ec;
        if (!std::filesystem::exists(root, ec))
            SamplePhone::write(root, nullptr);
    }
    return onlineAt(root);
}

std::optional<VirtualPhone::Online> VirtualPhone::onlineAtLatest()
{
    std::filesystem::path root;
    {
        std::lock_guard lock(m_mutex);
        root = m_root;
    }
    return onlineAt(root);
}

PhoneWatcher::Sighting VirtualPhone::look()
{
    return {onlineAtLatest().has_value(), 0, {}};
}

int VirtualPhone::init(ConnectProc proc)
{
    // Finds the image (making the sample phone on first use) for the watcher to look at.
    connect();
    return m_watch.start(proc);
}

int VirtualPhone::status()
{
    return connect() ? 1 : 0;
}

int VirtualPhone::restart()
{
    if (!connect())
        return kFailed;
    {
        std::lock_guard lock(m_mutex);
        m_restartedAt = Clock::now();
    }
    // Even a restart quicker than the watcher's poll counts as coming back online.
    m_watch.lookAgain({});
    return kOk;
}

int VirtualPhone::fileCount()
{
    const std::optional<Online> online = connect();
    return online ? fileCountOf(online->image.list(online->config.volume).size()) : 0;
}

int VirtualPhone::fileList(void *entries, int count)
{
    if (!entries || count <= 0)
        return 0;
    const std::optional<Online> online = connect();
    return online ? writeListing(entries, count, online->image.list(online->config.volume)) : 0;
}

int VirtualPhone::volumeInfo(void *buffer, int size)
{
    const std::optional<Online> online = connect();
    if (!online)
        return 0;
    const std::vector<ListedFile> files = online->image.list(online->config.volume);
    writeVolumeInfo(buffer, size, online->config.volume);
    return PhoneImage::freeBytes(online->config.capacity, PhoneImage::usedBytes(files));
}

int VirtualPhone::seemRead(int element, int record, int offset, int bytes, void *buffer)
{
    const std::optional<Online> online = connect();
    if (!online)
        return kFailed;
    return readIdentity(identityOf(online->config), element, record, offset, bytes, buffer);
}

int VirtualPhone::deleteFile(const char *path)
{
    const std::optional<Online> online = connect();
    if (!online)
        return kNotDeleted;
    const std::optional<PhonePath> parsed = PhonePath::parse(path, online->config.volume);
    if (!parsed)
        return kNotDeleted;
    return ConfinedFs::removeFile(online->image.root(), online->config.volume, *parsed)
               ? kOk
               : kNotDeleted;
}

int VirtualPhone::createFile(const char *path, int /*attributes*/)
{
    // Taken first: the phone going away while we look still ends this upload.
    const unsigned losses = m_watch.losses();
    const auto open = [&]() -> std::unique_ptr<UploadTarget> {
        const std::optional<Online> online = connect();
        if (!online)
            return nullptr;
        const char volume = online->config.volume;
        const std::optional<PhonePath> parsed = PhonePath::parse(path, volume);
        // A file the listing could not show would be one the program can neither see nor delete.
        if (!parsed || std::strlen(path) > kMaxListedPathBytes)
            return nullptr;

        // The file it replaces gives its space back.
        const std::vector<ListedFile> files = online->image.list(volume);
        const std::uint64_t used = PhoneImage::usedBytes(files);
        std::uint64_t room = online->config.capacity > used ? online->config.capacity - used : 0;
        const auto old = std::find_if(files.begin(), files.end(),
                                      [&](const ListedFile &f) { return f.path == path; });
        if (old != files.end())
            room += old->size;
        return StagedFile::open(online->image.root(), volume, *parsed, room);
    };
    return m_uploads.create(open,
                            [this, losses] { return connect() && m_watch.losses() == losses; });
}

int VirtualPhone::writeFile(const void *buffer, int bytes, int /*last*/)
{
    return m_uploads.write(buffer, bytes);
}

int VirtualPhone::closeFile()
{
    return m_uploads.close();
}

int VirtualPhone::readFile(const char *path, P2kReadSink sink, void *context)
{
    // Taken first: the phone going away while we look still ends this read.
    const unsigned losses = m_watch.losses();
    const std::optional<Online> online = connect();
    if (!online)
        return kFailed;
    const char volume = online->config.volume;
    // Only what the program can list in its three categories, as the listing spells it.
    const std::optional<PhonePath> parsed = PhonePath::parse(path, volume);
    if (!parsed || std::strlen(path) > kMaxListedPathBytes || !FolderMap().locate(path))
        return kFailed;
    const UniqueFd top = ConfinedFs::openVolume(online->image.root(), volume);
    return FileRead::readAt(top.get(), *parsed, sink, context, m_meter,
                            [this, losses] { return connect() && m_watch.losses() == losses; });
}

} // namespace p2k::vphone
