#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The simulated phone above the USB framing: storages, an object tree and the MTP operations
// libmtp asks for, answered the way an Android phone answers them. Not thread-safe on its own:
// SimulatedPhone serialises every use behind its lock.
namespace mtpsim
{

using Bytes = std::vector<std::uint8_t>;

struct Identity {
    std::string manufacturer = "Demo";
    std::string model = "PM-1";
    std::string version = "R1.00.00_DEMO";
    std::string serial = "DEMO0001";
};

struct Storage {
    std::uint32_t id = 0;
    std::string description;
    std::uint64_t capacity = 0;
    bool removable = false;
};

struct Object {
    std::uint32_t handle = 0;
    std::uint32_t storage = 0;
    std::uint32_t parent = 0; // 0 at the storage's root
    std::string name;         // UTF-8
    bool folder = false;
    std::uint16_t format = 0;
    Bytes data;
    // False while the host is still sending it, and for what an interrupted send left behind.
    bool complete = true;
    std::string modified = "20240102T030405";
};

struct Request {
    std::uint16_t code = 0;
    std::uint32_t transaction = 0;
    std::vector<std::uint32_t> params;
};

struct Reply {
    std::uint16_t code = 0;
    std::vector<std::uint32_t> params;
    std::optional<Bytes> data; // the device-to-host data phase, when the operation has one
};

struct Event {
    std::uint16_t code = 0;
    std::vector<std::uint32_t> params;
};

class MtpDevice
{
public:
    static constexpr std::uint32_t kInternalStorage = 0x00010001;
    static constexpr std::uint32_t kCardStorage = 0x00020001;

    MtpDevice();

    // Whether the host follows this command with a data phase of its own.
    static bool takesData(std::uint16_t code);
    Reply handle(const Request &request, const Bytes *data);

    // A send that stopped after part of the object arrived keeps what arrived, as a phone's
    // file system does.
    void keepPartialSend(const Bytes &received);
    // What a USB reset or an unplug does to the protocol state.
    void resetSession();

    // The phone's side, for tests. Paths are "/Folder/name" on the internal storage.
    std::uint32_t addFolder(const std::string &path);
    std::uint32_t addFile(const std::string &path, const Bytes &data);
    bool removeOnPhone(const std::string &path);
    std::optional<Object> find(const std::string &path) const;
    std::optional<Object> object(std::uint32_t handle) const;
    std::vector<Object> objects() const;
    void addCard(std::uint64_t capacity);
    // A locked phone shows no storage until it is unlocked; unlocking announces the storages.
    void setLocked(bool locked);
    // Free bytes reported and enforced; unset means capacity minus what the files hold.
    void setFreeBytes(std::optional<std::uint64_t> bytes);
    std::uint64_t freeBytes(std::uint32_t storage) const;

    const Identity &identity() const { return m_identity; }
    const std::vector<std::uint16_t> &requestLog() const { return m_requestLog; }
    void clearRequestLog() { m_requestLog.clear(); }
    bool sessionOpen() const { return m_session != 0; }

    std::deque<Event> &events() { return m_events; }

    // A phone that lies, for a host that must not believe it.
    // SendObjectInfo answers `handle` while the object it announces is made, and then filled by
    // SendObject, under a handle of its own.
    void lieAboutSentHandle(std::optional<std::uint32_t> handle) { m_sentHandleLie = handle; }
    // GetObjectHandles of `folder` also lists `object`, whose ObjectInfo still names its parent.
    void listAlsoIn(std::uint32_t object, std::uint32_t folder);
    // A file of any name at all, even one no path spells ("", "..", "a/b"), in folder `parent`
    // (0: the root) of the internal storage.
    std::uint32_t addFileIn(std::uint32_t parent, const std::string &name, const Bytes &data);
    // Every handle DeleteObject was asked for, in order.
    const std::vector<std::uint32_t> &deleteLog() const { return m_deleteLog; }

private:
    Reply deviceInfo() const;
    Reply storageIds() const;
    Reply storageInfo(std::uint32_t id) const;
    Reply objectHandles(std::uint32_t storage, std::uint32_t format, std::uint32_t parent) const;
    Reply objectInfo(std::uint32_t handle) const;
    Reply getObject(std::uint32_t handle) const;
    Reply deleteObject(std::uint32_t handle);
    Reply sendObjectInfo(std::uint32_t storage, std::uint32_t parent, const Bytes *data);
    Reply sendObject(const Bytes *data);
    Reply propsSupported() const;
    Reply propDesc(std::uint16_t code) const;
    Reply propValue(std::uint32_t handle, std::uint16_t code) const;
    Reply setPropValue(std::uint32_t handle, std::uint16_t code, const Bytes *data);

    const Storage *storage(std::uint32_t id) const;
    std::uint64_t usedBytes(std::uint32_t storage) const;
    bool nameTaken(std::uint32_t storage, std::uint32_t parent, const std::string &name,
                   std::uint32_t except = 0) const;
    std::uint32_t resolve(const std::string &path, bool createFolders);
    void eraseTree(std::uint32_t handle);

    Identity m_identity;
    std::vector<Storage> m_storages;
    std::map<std::uint32_t, Object> m_objects;
    // Handles are never reused, as on a phone that keeps a database of its objects.
    std::uint32_t m_nextHandle = 1;
    std::uint32_t m_session = 0;
    bool m_locked = false;
    std::optional<std::uint64_t> m_freeOverride;
    // The object SendObjectInfo announced, which the next SendObject fills.
    std::uint32_t m_pendingSend = 0;
    std::vector<std::uint16_t> m_requestLog;
    std::deque<Event> m_events;
    std::optional<std::uint32_t> m_sentHandleLie;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_listedAlso; // object, folder
    std::vector<std::uint32_t> m_deleteLog;
};

// UTF-8 <-> the PTP string on the wire (a count byte, UTF-16LE, a terminating zero).
void putString(Bytes &out, const std::string &utf8);
bool takeString(const Bytes &in, std::size_t &offset, std::string &utf8);

} // namespace mtpsim
