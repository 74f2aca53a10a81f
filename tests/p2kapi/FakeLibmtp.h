#pragma once

// A link-time fake of the libmtp functions the MTP transport calls, compiled against the real
// libmtp.h: one phone whose storages, objects and faults a test sets, and a USB watch that
// tells the transport when the fake phone comes and goes.
//
// Requests: each call counts the requests an Android phone would answer for it (the figure
// the benchmarks report):
//   Detect_Raw_Devices, Get_Modelname/Serialnumber/Deviceversion, events   0
//   Open_Raw_Device_Uncached                                               2
//   Get_Storage                                                            1 + 1 per storage
//   Get_Files_And_Folders                                                  1 + 3 per object
//   Create_Folder, Delete_Object, Release_Device                           1
//   Send_File_From_Handler                                                 2
//   Get_Filemetadata                                                       1
//   Get_File_To_Handler (two of the object's properties, GetObject)        3
// Every call also checks that no other libmtp call is running at the same time.

#include "p2kapi/mtp/DeviceWatch.h"

#include <libmtp.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FakeMtp
{

constexpr std::uint32_t kRoot = LIBMTP_FILES_AND_FOLDERS_ROOT;
constexpr std::uint32_t kInternal = 0x00010001;
constexpr std::uint32_t kCard = 0x00020001;
// PTP storage types and access.
constexpr std::uint16_t kFixedRam = 0x0003;
constexpr std::uint16_t kRemovableRam = 0x0004;
constexpr std::uint16_t kReadWrite = 0x0000;
constexpr std::uint16_t kReadOnly = 0x0001;

struct Storage {
    std::uint32_t id;
    std::uint16_t type;
    std::uint16_t access;
    std::uint64_t freeBytes;
};

struct Object {
    std::uint32_t parent = kRoot;
    std::uint32_t storage = kInternal;
    std::string name; // UTF-8
    bool folder = false;
    std::vector<unsigned char> content;
    std::uint64_t size = 0; // may exceed the content, for huge files
    std::time_t modified = 0;
};

// Back to one plugged-in, unlocked phone ("PM-1", serial "DEMO_FLEX_01", bus 1 address 5)
// with internal storage and a card, both empty; no faults, no delay, counters at zero.
void reset();

void setStorages(std::vector<Storage> storages);
void setIdentity(const std::string &model, const std::string &version, const std::string &serial);
// The phone comes or goes on USB (the watch hears of it); it comes back at a new address
// when given one.
void setPlugged(bool plugged, int newAddress = 0);
// Another program holds the phone: it is listed, but opening it fails.
void setBusy(bool busy);
// A locked phone lists no storage.
void setLocked(bool locked);
// The pending event read fails once, though the phone is still there.
void failEventRead();
// The nth request-making call from now on (1 = the next) finds the phone unplugged.
void unplugAtCall(int n);
// The next send breaks after this many bytes with PTP error 02ff, leaving what arrived as an
// object; with `unplug` the phone is gone from then on.
void breakSendAfter(std::uint64_t bytes, bool unplug);
// Every request takes this long.
void setRequestDelay(std::chrono::microseconds delay);
// The phone stops answering inside the next call of `function` (a libmtp function name), after
// its request went out; inside a send or a read, once half the file has gone across. The call stays
// there until answerAgain(), then goes on as if the answer had only been late, or (not `late`)
// fails as on libmtp's own USB timeout, a send keeping the half that arrived; reset() ends it too.
void stallNext(const std::string &function);
void answerAgain(bool late = true);
// A call waits inside the fake for the phone's answer.
bool stalled();

// A phone that lies. The next SendObjectInfo (of a send, or of a folder made) answers `handle`
// while the object is made under a handle of its own; as libmtp does, a send then reads the
// metadata of the handle it was given, and fails when there is none.
void lieAboutNextSend(std::uint32_t handle);
// The listing of `folder` also holds `object`, whose own ObjectInfo still names its parent.
void listAlsoIn(std::uint32_t object, std::uint32_t folder);
// Every handle Delete_Object was asked for, in order. As PTP says, deleting all ones deletes
// every object.
std::vector<std::uint32_t> deletes();

std::uint32_t addFolder(std::uint32_t parent, const std::string &name,
                        std::uint32_t storage = kInternal);
std::uint32_t addFile(std::uint32_t parent, const std::string &name, std::uint64_t size,
                      std::uint32_t storage = kInternal);
// The bytes a read of the file gets; beyond them, zeros up to its size.
void setContent(std::uint32_t id, std::vector<unsigned char> content);
// Made on the phone itself: no announcement unless the test posts one.
void removeObject(std::uint32_t id);
std::optional<Object> object(std::uint32_t id);
// The object at a storage path such as "Ringtones/ring.mp3".
std::optional<std::uint32_t> find(const std::string &path, std::uint32_t storage = kInternal);
std::map<std::uint32_t, Object> objects();
std::uint32_t highestId();
std::uint64_t freeBytes(std::uint32_t storage = kInternal);

// An announcement the phone makes, reaped by the transport's next event handling.
void postEvent(LIBMTP_event_t event, std::uint32_t object);

long requests();
// The requests one libmtp function made.
long requestsOf(const std::string &function);
long calls(const std::string &function);
// Sends that left the choice of folder to libmtp.
int sendsWithoutParent();
// Whether two libmtp calls ever ran at once.
bool overlapped();
bool deviceOpen();

// The transport's USB watch, driven by the fake phone coming and going. With hotplug off it
// reports that this system cannot tell.
class Watch : public p2k::mtp::DeviceWatch
{
public:
    explicit Watch(bool hotplug = true) : m_hotplug(hotplug) {}
    ~Watch() override;
    bool start(Arrived arrived, Left left) override;
    void stop() override;
    // The fake phone's request count, whatever the address.
    RequestCount requestCount(int bus, int address) const override;

private:
    bool m_hotplug;
};

} // namespace FakeMtp
