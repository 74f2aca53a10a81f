#include "p2kapi/virtual/VirtualPhone.h"

#include "p2kapi/common/ConfinedFs.h"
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

constexpr int kVolumeInfoBytes = Wire::kVolumeInfoBytes;

// Where the device's texts sit in its settings records; reads outside a record fail.
enum class SeemText { Model, Firmware, Flex };
struct SeemField {
    int element;
    int record;
    int offset; // first character
    int stride; // the model is stored with a zero after each character
    std::size_t maxChars;
    SeemText text;
};
constexpr std::array<SeemField, 3> kSeemFields{{
    {Wire::kModel.element, Wire::kModel.record, Wire::kModel.offset, 2, PhoneConfig::kModelMax,
     SeemText::Model},
    {Wire::kFirmware.element, Wire::kFirmware.record, Wire::kFirmware.offset, 1,
     PhoneConfig::kFirmwareMax, SeemText::Firmware},
    {Wire::kFlex.element, Wire::kFlex.record, Wire::kFlex.offset, 1, PhoneConfig::kFlexMax,
     SeemText::Flex},
}};
constexpr int kSeemRecordBytes = 64;

constexpr int kOk = Wire::kSuccess;
constexpr int kFailed = -1;
constexpr int kNotDeleted = 1;

const std::string &seemText(const PhoneConfig &config, SeemText text)
{
    switch (text) {
    case SeemText::Model:
        return config.model;
    case SeemText::Firmware:
        return config.firmware;
    case SeemText::Flex:
        break;
    }
    return config.flex;
}

} // namespace

VirtualPhone &VirtualPhone::instance()
{
    // Destroyed when the library unloads, which stops the watcher before its code goes away.
    static VirtualPhone phone;
    return phone;
}

VirtualPhone::~VirtualPhone()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (!m_watcher.joinable())
        return;
    // The program's procedure may end the process from the watcher itself.
    if (m_watcher.get_id() == std::this_thread::get_id())
        m_watcher.detach();
    else
        m_watcher.join();
}

std::optional<VirtualPhone::Online> VirtualPhone::onlineAt(const std::filesystem::path &root)
{
    const auto offline = [&] {
        // A watcher still looking at an image the program has left ends nothing.
        std::lock_guard lock(m_mutex);
        if (root == m_root)
            ++m_offlineCount;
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

int VirtualPhone::init(ConnectProc proc)
{
    // Opening the phone clears away what uploads killed on the way left behind.
    if (const std::optional<Online> online = connect())
        StagedFile::sweep(online->image.root(), online->config.volume);

    std::lock_guard lock(m_mutex);
    m_proc = proc;
    m_wasOnline = false; // a new listener hears about a phone that is already there
    ++m_generation;
    m_checkNow = true;
    if (!m_watcher.joinable()) {
        try {
            m_watcher = std::thread(&VirtualPhone::watch, this);
        } catch (const std::system_error &) {
            return kFailed;
        }
    }
    m_wake.notify_all();
    return kOk;
}

void VirtualPhone::watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const std::filesystem::path root = m_root;
        const unsigned generation = m_generation;
        lock.unlock();
        const std::optional<Online> online = onlineAt(root);
        lock.lock();
        if (m_stopping)
            break;
        if (generation != m_generation)
            continue; // an init or restart came in meanwhile: look again
        const bool cameOnline = online && !m_wasOnline;
        m_wasOnline = online.has_value();
        if (cameOnline) {
            const ConnectProc proc = m_proc;
            // Unlocked: the program may well call straight back into the library.
            lock.unlock();
            StagedFile::sweep(online->image.root(), online->config.volume);
            if (proc)
                proc();
            lock.lock();
            continue;
        }
        m_wake.wait_for(lock, kPollInterval, [this] { return m_stopping || m_checkNow; });
        m_checkNow = false;
    }
}

int VirtualPhone::status()
{
    return connect() ? 1 : 0;
}

int VirtualPhone::restart()
{
    if (!connect())
        return kFailed;
    // The upload under way is lost with the connection.
    ++m_offlineCount;
    std::lock_guard lock(m_mutex);
    m_restartedAt = Clock::now();
    // Even a restart quicker than the watcher's poll counts as coming back online.
    m_wasOnline = false;
    ++m_generation;
    return kOk;
}

int VirtualPhone::fileCount()
{
    const std::optional<Online> online = connect();
    if (!online)
        return 0;
    const std::size_t n = online->image.list(online->config.volume).size();
    return int(std::min<std::size_t>(n, std::size_t(std::numeric_limits<int>::max())));
}

int VirtualPhone::fileList(void *entries, int count)
{
    if (!entries || count <= 0)
        return 0;
    const std::optional<Online> online = connect();
    if (!online)
        return 0;
    const std::vector<ListedFile> files = online->image.list(online->config.volume);
    const std::size_t n = std::min(files.size(), std::size_t(count));
    auto *record = static_cast<unsigned char *>(entries);
    for (std::size_t i = 0; i < n; ++i, record += Wire::kRecordSize)
        p2k::writeListingRecord(record, files[i].path, files[i].size, files[i].modified);
    return int(n);
}

int VirtualPhone::volumeInfo(void *buffer, int size)
{
    const std::optional<Online> online = connect();
    if (!online)
        return 0;
    const std::vector<ListedFile> files = online->image.list(online->config.volume);
    if (buffer && size > 0) {
        auto *bytes = static_cast<unsigned char *>(buffer);
        std::memset(bytes, 0, std::size_t(std::min(size, kVolumeInfoBytes)));
        if (size > int(Wire::kVolumeLetterAt)) {
            bytes[Wire::kVolumeSeparatorAt] = '/';
            bytes[Wire::kVolumeLetterAt] = static_cast<unsigned char>(online->config.volume);
        }
    }
    return PhoneImage::freeBytes(online->config.capacity, PhoneImage::usedBytes(files));
}

int VirtualPhone::seemRead(int element, int record, int offset, int bytes, void *buffer)
{
    if (!buffer || offset < 0 || bytes <= 0 || offset > kSeemRecordBytes ||
        bytes > kSeemRecordBytes - offset)
        return kFailed;
    const auto field =
        std::find_if(kSeemFields.begin(), kSeemFields.end(), [&](const SeemField &f) {
            return f.element == element && f.record == record;
        });
    if (field == kSeemFields.end())
        return kFailed;

    const std::optional<Online> online = connect();
    if (!online)
        return kFailed;
    std::array<unsigned char, kSeemRecordBytes> data{};
    const std::string &text = seemText(online->config, field->text);
    for (std::size_t i = 0; i < std::min(text.size(), field->maxChars); ++i)
        data[std::size_t(field->offset) + i * std::size_t(field->stride)] =
            static_cast<unsigned char>(text[i]);
    std::memcpy(buffer, data.data() + offset, std::size_t(bytes));
    return kOk;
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
    std::lock_guard lock(m_uploadMutex);
    // Whatever was open before is abandoned, never half-written into place.
    m_upload.reset();
    // Taken first: the phone going away while we look still ends this upload.
    const unsigned offlineCount = m_offlineCount;
    const std::optional<Online> online = connect();
    if (!online)
        return kFailed;
    const char volume = online->config.volume;
    const std::optional<PhonePath> parsed = PhonePath::parse(path, volume);
    // A file the listing could not show would be one the program can neither see nor delete.
    if (!parsed || std::strlen(path) > p2k::kMaxListedPathBytes)
        return kFailed;

    // The file it replaces gives its space back.
    const std::vector<ListedFile> files = online->image.list(volume);
    const std::uint64_t used = PhoneImage::usedBytes(files);
    std::uint64_t room = online->config.capacity > used ? online->config.capacity - used : 0;
    const auto old = std::find_if(files.begin(), files.end(),
                                  [&](const ListedFile &f) { return f.path == path; });
    if (old != files.end())
        room += old->size;

    m_upload = StagedFile::open(online->image.root(), volume, *parsed, room);
    m_uploadOfflineCount = offlineCount;
    return m_upload ? kOk : kFailed;
}

bool VirtualPhone::uploadAlive()
{
    if (m_upload && connect() && m_offlineCount == m_uploadOfflineCount)
        return true;
    // Unplugged or restarted mid-transfer: the file never arrives.
    m_upload.reset();
    return false;
}

int VirtualPhone::writeFile(const void *buffer, int bytes, int /*last*/)
{
    // The byte count alone says how much to take; the program's "last" adds nothing to it.
    if (bytes < 0 || (!buffer && bytes > 0))
        return kFailed;
    std::lock_guard lock(m_uploadMutex);
    if (!uploadAlive())
        return kFailed;
    // An empty file is written with no bytes at all; that write has done all it was asked.
    if (bytes == 0)
        return kOk;
    return m_upload->write(buffer, std::size_t(bytes)) ? kOk : kFailed;
}

int VirtualPhone::closeFile()
{
    std::lock_guard lock(m_uploadMutex);
    if (!uploadAlive())
        return kFailed;
    const std::unique_ptr<StagedFile> upload = std::move(m_upload);
    return upload->commit() ? kOk : kFailed;
}

} // namespace p2k::vphone
