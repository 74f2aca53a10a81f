#include "tests/p2kapi/FakeLibmtp.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace FakeMtp
{

namespace
{

// The callbacks Watch::start installed; tellLeft and tellArrived copy them out under the lock
// before calling them.
struct Watchers {
    p2k::mtp::DeviceWatch::Arrived arrived;
    p2k::mtp::DeviceWatch::Left left;
};

// The whole phone and every test knob; reset() replaces it wholesale, keeping only the watchers.
struct State {
    bool plugged = true;
    bool failEventRead = false;
    bool busy = false;
    bool locked = false;
    std::string model, version, serial;
    int bus = 1, address = 5;
    std::vector<Storage> storages;
    std::map<std::uint32_t, Object> objects;
    std::uint32_t lastId = 0;
    // Countdown of request() calls, not of requests; zero means no unplug is scheduled.
    int unplugAt = 0;
    // Byte count at which the next send's data stops, and whether the phone also leaves then; one
    // send consumes it.
    std::optional<std::pair<std::uint64_t, bool>> breakSend;
    // Time each counted request takes, slept with g_mutex released.
    std::chrono::microseconds delay{0};
    // Handle reported instead of the real id by the next LIBMTP_Create_Folder or send; consumed
    // once.
    std::optional<std::uint32_t> sendLie;
    // Extra listings: Get_Files_And_Folders also shows the object under the folder, but only while
    // the object still exists.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> listedAlso; // object, folder
    std::vector<std::uint32_t> deletes;
    std::string stallFunction; // the next call of it stops answering
    bool stalled = false;      // a call waits inside for answerAgain()
    bool stallFails = false;   // ... and then fails
    // Total requests across all calls; requestsOf splits the same count by the function that made
    // them.
    long requests = 0;
    std::map<std::string, long> calls;
    std::map<std::string, long> requestsOf;
    std::string current; // the libmtp function running
    // Counts sends whose file names parent 0; such a send then fails unless 0 is itself a folder
    // object.
    int sendsWithoutParent = 0;
    // The one open handle; opening again is refused and calls with any other handle fail as if the
    // phone were gone.
    LIBMTP_mtpdevice_t *device = nullptr;
    LIBMTP_event_cb_fn eventCallback = nullptr;
    void *eventData = nullptr;
    // Events posted by the test, handed out one per LIBMTP_Handle_Events_Timeout_Completed while a
    // read is armed.
    std::deque<std::pair<LIBMTP_event_t, std::uint32_t>> events;
    Watchers watchers;
};

std::mutex g_mutex;
State g_state;
std::condition_variable g_answered;
// Atomic and counted before g_mutex is taken, so a call still waiting for the lock already shows
// as inside.
std::atomic<int> g_inside{0};
std::atomic<bool> g_overlapped{false};

// One libmtp call: counts it, notices another running alongside, and holds the call open for
// its requests' time so that an overlap has a window to show in.
class Call
{
public:
    explicit Call(const char *function)
    {
        // fetch_add returns the previous count, so above zero means another call sits between its
        // constructor and destructor, e.g. sleeping in a request delay.
        if (g_inside.fetch_add(1) > 0)
            g_overlapped = true;
        std::lock_guard lock(g_mutex);
        ++g_state.calls[function];
        g_state.current = function;
    }
    // Leaves the count without the lock; g_overlapped stays set until reset().
    ~Call() { g_inside.fetch_sub(1); }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
};

// Appends at the tail so the stack reads oldest first; the zeroed calloc leaves next null, and
// clearErrors frees both allocations with free.
void addError(LIBMTP_mtpdevice_t *device, LIBMTP_error_number_t number, const char *text)
{
    auto *e = static_cast<LIBMTP_error_t *>(std::calloc(1, sizeof(LIBMTP_error_t)));
    e->errornumber = number;
    e->error_text = strdup(text);
    LIBMTP_error_t **tail = &device->errorstack;
    while (*tail)
        tail = &(*tail)->next;
    *tail = e;
}

// Frees every entry and empties the stack; used by LIBMTP_Clear_Errorstack, by a failed open and
// by release.
void clearErrors(LIBMTP_mtpdevice_t *device)
{
    LIBMTP_error_t *e = device->errorstack;
    while (e) {
        LIBMTP_error_t *next = e->next;
        std::free(e->error_text);
        std::free(e);
        e = next;
    }
    device->errorstack = nullptr;
}

// Frees only the list nodes, which hold no owned strings here.
void freeStorages(LIBMTP_mtpdevice_t *device)
{
    LIBMTP_devicestorage_t *s = device->storage;
    while (s) {
        LIBMTP_devicestorage_t *next = s->next;
        std::free(s);
        s = next;
    }
    device->storage = nullptr;
}

// What the test's USB watch hears, called with no fake lock held.
void tellLeft(int bus, int address)
{
    // Copied under the lock and called without it, since std::mutex is not recursive and the
    // callback may call back into the fake.
    p2k::mtp::DeviceWatch::Left left;
    {
        std::lock_guard lock(g_mutex);
        left = g_state.watchers.left;
    }
    if (left)
        left(bus, address);
}

void tellArrived()
{
    p2k::mtp::DeviceWatch::Arrived arrived;
    {
        std::lock_guard lock(g_mutex);
        arrived = g_state.watchers.arrived;
    }
    if (arrived)
        arrived();
}

// Inside the call stallNext() named, the phone stops answering until answerAgain(); false when
// the call then fails. Needs g_mutex held.
bool stallIfAsked(std::unique_lock<std::mutex> &lock)
{
    // Returns true, meaning carry on, unless this call's function was the one stallNext() named.
    if (g_state.stallFunction.empty() || g_state.stallFunction != g_state.current)
        return true;
    // Cleared first so only one call stalls per stallNext().
    g_state.stallFunction.clear();
    g_state.stalled = true;
    g_answered.notify_all();
    // The wait releases g_mutex, so other calls, stalled() and answerAgain() run meanwhile;
    // reset() also ends the wait because a fresh State has stalled false.
    g_answered.wait(lock, [] { return !g_state.stalled; });
    // Reads and clears stallFails in one step so a later stall does not inherit it.
    return !std::exchange(g_state.stallFails, false);
}

// A call that makes requests: counts them, takes their time, and fails when the phone is gone
// (now, or from this call on). Returns whether the phone answered. Needs g_mutex held; a send
// stalls in its data instead of here.
bool request(std::unique_lock<std::mutex> &lock, LIBMTP_mtpdevice_t *device, long count,
             bool *justUnplugged, bool mayStall = true)
{
    // Example: unplugAtCall(3) lets two request() calls pass and the third finds the phone gone,
    // with justUnplugged set so the call's UnplugNotice reports it.
    if (g_state.unplugAt > 0 && --g_state.unplugAt == 0 && g_state.plugged) {
        g_state.plugged = false;
        *justUnplugged = true;
    }
    // A stale handle fails the same way as a missing phone; with a null handle there is no stack
    // to push onto.
    if (!g_state.plugged || device != g_state.device) {
        if (device)
            addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 02ff: I/O error");
        return false;
    }
    // One request at a time, as a phone answers them: the count grows while the call runs.
    const std::string function = g_state.current;
    for (long i = 0; i < count; ++i) {
        ++g_state.requests;
        ++g_state.requestsOf[function];
        const auto delay = g_state.delay;
        if (delay.count() > 0) {
            // Released while sleeping so overlapping calls can run and a test can watch the
            // counters grow mid-call.
            lock.unlock();
            std::this_thread::sleep_for(delay);
            lock.lock();
        }
    }
    // The stall comes after all of the call's requests are counted; sends and file reads pass
    // false and stall in their data instead.
    if (mayStall && !stallIfAsked(lock)) {
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 02ff: I/O error");
        return false;
    }
    return true;
}

// Unplugging inside a call is told to the watch once the call has let go of the fake.
struct UnplugNotice {
    bool unplugged = false;
    int bus = 0, address = 0;
    ~UnplugNotice()
    {
        if (unplugged)
            tellLeft(bus, address);
    }
};

// Needs g_mutex held; ids only grow and are never reused, and after reset() the first one is
// 0x101.
std::uint32_t newId()
{
    return ++g_state.lastId;
}

bool isFolder(std::uint32_t id)
{
    const auto it = g_state.objects.find(id);
    return it != g_state.objects.end() && it->second.folder;
}

Storage *storageOf(std::uint32_t id)
{
    for (Storage &s : g_state.storages)
        if (s.id == id)
            return &s;
    return nullptr;
}

// Depth first, children before parent; each removed object's size goes back to its storage's free
// bytes, and children naming id are removed even if id itself is absent.
void removeTree(std::uint32_t id)
{
    std::vector<std::uint32_t> children;
    for (const auto &[child, o] : g_state.objects)
        if (o.parent == id)
            children.push_back(child);
    for (std::uint32_t child : children)
        removeTree(child);
    const auto it = g_state.objects.find(id);
    if (it == g_state.objects.end())
        return;
    if (Storage *s = storageOf(it->second.storage))
        s->freeBytes += it->second.size;
    g_state.objects.erase(it);
}

// What libmtp makes of an object's ObjectInfo.
LIBMTP_file_t *describe(std::uint32_t id, const Object &o)
{
    LIBMTP_file_t *f = LIBMTP_new_file_t();
    f->item_id = id;
    // The model keeps kRoot for top-level objects, while the listing reports them with parent 0.
    f->parent_id = o.parent == kRoot ? 0 : o.parent;
    f->storage_id = o.storage;
    f->filename = strdup(o.name.c_str());
    f->filesize = o.size;
    f->modificationdate = o.modified;
    // Every non-folder is reported with the unknown file type.
    f->filetype = o.folder ? LIBMTP_FILETYPE_FOLDER : LIBMTP_FILETYPE_UNKNOWN;
    return f;
}

} // namespace

void reset()
{
    std::lock_guard lock(g_mutex);
    // Wakes a stalled call; it resumes only after the lock is released, by which time the fresh
    // state lets it through as answered.
    g_answered.notify_all();
    // Watchers survive so a Watch started before reset() keeps hearing hotplug.
    Watchers watchers = std::move(g_state.watchers);
    g_state = State{};
    g_state.watchers = std::move(watchers);
    g_state.model = "PM-1";
    g_state.version = "R1.00.00_DEMO";
    g_state.serial = "DEMO_FLEX_01";
    // Two storages with 64 MiB and 32 MiB free and no objects.
    g_state.storages = {{kInternal, kFixedRam, kReadWrite, 64u << 20},
                        {kCard, kRemovableRam, kReadWrite, 32u << 20}};
    g_state.lastId = 0x100;
    // g_inside is not reset, so calls still running keep counting as inside.
    g_overlapped = false;
}

void setStorages(std::vector<Storage> storages)
{
    std::lock_guard lock(g_mutex);
    g_state.storages = std::move(storages);
}

void setIdentity(const std::string &model, const std::string &version, const std::string &serial)
{
    std::lock_guard lock(g_mutex);
    g_state.model = model;
    g_state.version = version;
    g_state.serial = serial;
}

// The watch hears only a real change. Example: plugged at 1/5, setPlugged(false) reports Left(1,
// 5); setPlugged(true, 7) moves the phone to address 7 and reports Arrived.
void setPlugged(bool plugged, int newAddress)
{
    int bus = 0, address = 0;
    bool changed = false;
    {
        std::lock_guard lock(g_mutex);
        changed = g_state.plugged != plugged;
        bus = g_state.bus;
        address = g_state.address;
        g_state.plugged = plugged;
        // A zero newAddress keeps the old address; a raw device detected before the move then no
        // longer opens.
        if (plugged && newAddress)
            g_state.address = newAddress;
    }
    if (!changed)
        return;
    if (plugged)
        tellArrived();
    else
        tellLeft(bus, address);
}

void setBusy(bool busy)
{
    std::lock_guard lock(g_mutex);
    g_state.busy = busy;
}

void setLocked(bool locked)
{
    std::lock_guard lock(g_mutex);
    g_state.locked = locked;
}

void failEventRead()
{
    std::lock_guard lock(g_mutex);
    g_state.failEventRead = true;
}

void unplugAtCall(int n)
{
    std::lock_guard lock(g_mutex);
    g_state.unplugAt = n;
}

void breakSendAfter(std::uint64_t bytes, bool unplug)
{
    std::lock_guard lock(g_mutex);
    g_state.breakSend = std::make_pair(bytes, unplug);
}

void setRequestDelay(std::chrono::microseconds delay)
{
    std::lock_guard lock(g_mutex);
    g_state.delay = delay;
}

void lieAboutNextSend(std::uint32_t handle)
{
    std::lock_guard lock(g_mutex);
    g_state.sendLie = handle;
}

void listAlsoIn(std::uint32_t object, std::uint32_t folder)
{
    std::lock_guard lock(g_mutex);
    g_state.listedAlso.emplace_back(object, folder);
}

std::vector<std::uint32_t> deletes()
{
    std::lock_guard lock(g_mutex);
    return g_state.deletes;
}

void stallNext(const std::string &function)
{
    std::lock_guard lock(g_mutex);
    g_state.stallFunction = function;
}

// stallFails is set only when a call is actually stalled and late is false, so answerAgain(false)
// makes that call fail with an I/O error while answerAgain(true) lets it succeed; clearing
// stallFunction also cancels a stall not yet reached.
void answerAgain(bool late)
{
    std::lock_guard lock(g_mutex);
    g_state.stallFunction.clear();
    g_state.stallFails = g_state.stalled && !late;
    g_state.stalled = false;
    g_answered.notify_all();
}

bool stalled()
{
    std::lock_guard lock(g_mutex);
    return g_state.stalled;
}

// No check of parent or storage and no space taken; the id comes from the same sequence the
// phone-side calls use.
std::uint32_t addFolder(std::uint32_t parent, const std::string &name, std::uint32_t storage)
{
    std::lock_guard lock(g_mutex);
    Object o;
    o.parent = parent;
    o.storage = storage;
    o.name = name;
    o.folder = true;
    const std::uint32_t id = newId();
    g_state.objects[id] = o;
    return id;
}

// Takes size from the storage's free bytes, clamped at zero; content stays empty until
// setContent().
std::uint32_t addFile(std::uint32_t parent, const std::string &name, std::uint64_t size,
                      std::uint32_t storage)
{
    std::lock_guard lock(g_mutex);
    Object o;
    o.parent = parent;
    o.storage = storage;
    o.name = name;
    o.size = size;
    o.modified = 1700000000;
    const std::uint32_t id = newId();
    g_state.objects[id] = o;
    if (Storage *s = storageOf(storage))
        s->freeBytes -= std::min(s->freeBytes, size);
    return id;
}

void setContent(std::uint32_t id, std::vector<unsigned char> content)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_state.objects.find(id);
    if (it != g_state.objects.end())
        it->second.content = std::move(content);
}

void removeObject(std::uint32_t id)
{
    std::lock_guard lock(g_mutex);
    removeTree(id);
}

std::optional<Object> object(std::uint32_t id)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_state.objects.find(id);
    if (it == g_state.objects.end())
        return std::nullopt;
    return it->second;
}

// Walks the path one '/'-separated part at a time among the previous part's children on storage.
// Example: "DCIM/Camera" finds DCIM under kRoot, then Camera under DCIM. With duplicate names the
// highest id wins because the map iterates in ascending order; a trailing slash adds an empty part
// that is usually not found.
std::optional<std::uint32_t> find(const std::string &path, std::uint32_t storage)
{
    std::lock_guard lock(g_mutex);
    std::uint32_t parent = kRoot;
    std::size_t start = 0;
    std::optional<std::uint32_t> found;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        found.reset();
        for (const auto &[id, o] : g_state.objects)
            if (o.parent == parent && o.storage == storage && o.name == part)
                found = id;
        if (!found)
            return std::nullopt;
        parent = *found;
        start = end + 1;
    }
    return found;
}

std::map<std::uint32_t, Object> objects()
{
    std::lock_guard lock(g_mutex);
    return g_state.objects;
}

std::uint32_t highestId()
{
    std::lock_guard lock(g_mutex);
    return g_state.lastId;
}

// Zero for an unknown storage.
std::uint64_t freeBytes(std::uint32_t storage)
{
    std::lock_guard lock(g_mutex);
    const Storage *s = storageOf(storage);
    return s ? s->freeBytes : 0;
}

void postEvent(LIBMTP_event_t event, std::uint32_t object)
{
    std::lock_guard lock(g_mutex);
    g_state.events.emplace_back(event, object);
}

long requests()
{
    std::lock_guard lock(g_mutex);
    return g_state.requests;
}

long requestsOf(const std::string &function)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_state.requestsOf.find(function);
    return it == g_state.requestsOf.end() ? 0 : it->second;
}

long calls(const std::string &function)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_state.calls.find(function);
    return it == g_state.calls.end() ? 0 : it->second;
}

int sendsWithoutParent()
{
    std::lock_guard lock(g_mutex);
    return g_state.sendsWithoutParent;
}

bool overlapped()
{
    return g_overlapped;
}

bool deviceOpen()
{
    std::lock_guard lock(g_mutex);
    return g_state.device != nullptr;
}

Watch::~Watch()
{
    stop();
}

// Returns false without installing anything when m_hotplug is false; there is one global pair of
// watchers, so a later start replaces them.
bool Watch::start(Arrived arrived, Left left)
{
    if (!m_hotplug)
        return false;
    std::lock_guard lock(g_mutex);
    g_state.watchers = {std::move(arrived), std::move(left)};
    return true;
}

// Clears whatever watchers are installed, whichever Watch set them.
void Watch::stop()
{
    std::lock_guard lock(g_mutex);
    g_state.watchers = {};
}

// Ignores bus and address; the returned function reads the global total each time it is called.
Watch::RequestCount Watch::requestCount(int, int) const
{
    return [] { return std::optional<std::uint64_t>(std::uint64_t(requests())); };
}

} // namespace FakeMtp

using namespace FakeMtp;

extern "C" {

int LIBMTP_debug = 0;

void LIBMTP_Init(void)
{
    Call call("LIBMTP_Init");
}

void LIBMTP_Set_Debug(int level)
{
    Call call("LIBMTP_Set_Debug");
    LIBMTP_debug = level;
}

// Reports the single phone, with its current bus and address, only while plugged.
LIBMTP_error_number_t LIBMTP_Detect_Raw_Devices(LIBMTP_raw_device_t **devices, int *count)
{
    Call call("LIBMTP_Detect_Raw_Devices");
    std::lock_guard lock(g_mutex);
    *devices = nullptr;
    *count = 0;
    if (!g_state.plugged)
        return LIBMTP_ERROR_NO_DEVICE_ATTACHED;
    auto *raw = static_cast<LIBMTP_raw_device_t *>(std::calloc(1, sizeof(LIBMTP_raw_device_t)));
    raw->bus_location = std::uint32_t(g_state.bus);
    raw->devnum = std::uint8_t(g_state.address);
    *devices = raw;
    *count = 1;
    return LIBMTP_ERROR_NONE;
}

// Refused without any error stack when the phone is unplugged, busy or already open, or when the
// raw device's address no longer matches.
LIBMTP_mtpdevice_t *LIBMTP_Open_Raw_Device_Uncached(LIBMTP_raw_device_t *raw)
{
    Call call("LIBMTP_Open_Raw_Device_Uncached");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    notice.bus = g_state.bus;
    notice.address = g_state.address;
    if (!g_state.plugged || g_state.busy || g_state.device || !raw ||
        raw->devnum != g_state.address)
        return nullptr;
    auto *device = static_cast<LIBMTP_mtpdevice_t *>(std::calloc(1, sizeof(LIBMTP_mtpdevice_t)));
    g_state.device = device;
    // Opening costs two requests; on failure the handle is dropped from the state before being
    // freed, so later calls do not match a freed pointer.
    if (!request(lock, device, 2, &notice.unplugged)) {
        g_state.device = nullptr;
        clearErrors(device);
        std::free(device);
        return nullptr;
    }
    return device;
}

void LIBMTP_Release_Device(LIBMTP_mtpdevice_t *device)
{
    Call call("LIBMTP_Release_Device");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    // Release counts one request and may stall, but the result is ignored and the handle is freed
    // in any case.
    if (device == g_state.device && g_state.plugged) {
        g_state.requests += 1;
        g_state.requestsOf["LIBMTP_Release_Device"] += 1;
        stallIfAsked(lock);
    }
    if (device == g_state.device) {
        g_state.device = nullptr;
        // A pending event read dies with the device and is never answered.
        g_state.eventCallback = nullptr;
    }
    freeStorages(device);
    clearErrors(device);
    std::free(device);
}

// The identity getters make no request and work even when the phone is gone; each returns a strdup
// copy.
char *LIBMTP_Get_Modelname(LIBMTP_mtpdevice_t *)
{
    Call call("LIBMTP_Get_Modelname");
    std::lock_guard lock(g_mutex);
    return strdup(g_state.model.c_str());
}

char *LIBMTP_Get_Serialnumber(LIBMTP_mtpdevice_t *)
{
    Call call("LIBMTP_Get_Serialnumber");
    std::lock_guard lock(g_mutex);
    return strdup(g_state.serial.c_str());
}

char *LIBMTP_Get_Deviceversion(LIBMTP_mtpdevice_t *)
{
    Call call("LIBMTP_Get_Deviceversion");
    std::lock_guard lock(g_mutex);
    return strdup(g_state.version.c_str());
}

LIBMTP_error_t *LIBMTP_Get_Errorstack(LIBMTP_mtpdevice_t *device)
{
    Call call("LIBMTP_Get_Errorstack");
    return device->errorstack;
}

void LIBMTP_Clear_Errorstack(LIBMTP_mtpdevice_t *device)
{
    Call call("LIBMTP_Clear_Errorstack");
    clearErrors(device);
}

// Costs one request plus one per storage, e.g. three with the default two storages; a locked phone
// costs one and succeeds with an empty list.
int LIBMTP_Get_Storage(LIBMTP_mtpdevice_t *device, int const)
{
    Call call("LIBMTP_Get_Storage");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    notice.bus = g_state.bus;
    notice.address = g_state.address;
    const long storages = g_state.locked ? 0 : long(g_state.storages.size());
    if (!request(lock, device, 1 + storages, &notice.unplugged))
        return -1;
    // The list is rebuilt from the current storages on each call, linked both ways through prev
    // and next.
    freeStorages(device);
    if (g_state.locked)
        return 0;
    LIBMTP_devicestorage_t **tail = &device->storage;
    LIBMTP_devicestorage_t *prev = nullptr;
    for (const Storage &s : g_state.storages) {
        auto *d =
            static_cast<LIBMTP_devicestorage_t *>(std::calloc(1, sizeof(LIBMTP_devicestorage_t)));
        d->id = s.id;
        d->StorageType = s.type;
        d->AccessCapability = s.access;
        d->FreeSpaceInBytes = s.freeBytes;
        d->prev = prev;
        *tail = d;
        tail = &d->next;
        prev = d;
    }
    return 0;
}

// calloc zeroes every field, so next, filename and ids start null or zero.
LIBMTP_file_t *LIBMTP_new_file_t(void)
{
    auto *file = static_cast<LIBMTP_file_t *>(std::calloc(1, sizeof(LIBMTP_file_t)));
    file->filetype = LIBMTP_FILETYPE_UNKNOWN;
    return file;
}

// Frees the filename and the struct only, one file at a time.
void LIBMTP_destroy_file_t(LIBMTP_file_t *file)
{
    if (!file)
        return;
    std::free(file->filename);
    std::free(file);
}

LIBMTP_file_t *LIBMTP_Get_Files_And_Folders(LIBMTP_mtpdevice_t *device, uint32_t const storage,
                                            uint32_t const parent)
{
    Call call("LIBMTP_Get_Files_And_Folders");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    notice.bus = g_state.bus;
    notice.address = g_state.address;
    // Children are gathered before request() can release the lock, so the listing reflects the
    // state at the call's start.
    std::vector<std::pair<std::uint32_t, Object>> children;
    for (const auto &[id, o] : g_state.objects)
        if (o.parent == parent && o.storage == storage)
            children.emplace_back(id, o);
    for (const auto &[id, folder] : g_state.listedAlso)
        if (folder == parent && g_state.objects.count(id))
            children.emplace_back(id, g_state.objects[id]);
    // One request plus three per child, e.g. four children cost thirteen; extra listings from
    // listAlsoIn count too.
    if (!request(lock, device, 1 + 3 * long(children.size()), &notice.unplugged))
        return nullptr;
    // A locked phone or a non-folder parent fails after the requests are counted; an empty folder
    // returns null with no error.
    if (g_state.locked || (parent != kRoot && !isFolder(parent))) {
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 2009: Invalid object handle");
        return nullptr;
    }
    LIBMTP_file_t *first = nullptr;
    LIBMTP_file_t **tail = &first;
    for (const auto &[id, o] : children) {
        LIBMTP_file_t *f = describe(id, o);
        *tail = f;
        tail = &f->next;
    }
    return first;
}

// One request; an unknown handle fails with an error on the stack.
LIBMTP_file_t *LIBMTP_Get_Filemetadata(LIBMTP_mtpdevice_t *device, uint32_t const id)
{
    Call call("LIBMTP_Get_Filemetadata");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    notice.bus = g_state.bus;
    notice.address = g_state.address;
    if (!request(lock, device, 1, &notice.unplugged))
        return nullptr;
    const auto it = g_state.objects.find(id);
    if (it == g_state.objects.end()) {
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 2009: Invalid object handle");
        return nullptr;
    }
    return describe(id, it->second);
}

uint32_t LIBMTP_Create_Folder(LIBMTP_mtpdevice_t *device, char *name, uint32_t parent,
                              uint32_t storage)
{
    Call call("LIBMTP_Create_Folder");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    notice.bus = g_state.bus;
    notice.address = g_state.address;
    if (!request(lock, device, 1, &notice.unplugged))
        return 0;
    // Parent 0 means the top level and is stored as kRoot; no space is taken for a folder.
    if ((parent != 0 && !isFolder(parent)) || !storageOf(storage)) {
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 201a: Invalid parent object");
        return 0;
    }
    Object o;
    o.parent = parent == 0 ? kRoot : parent;
    o.storage = storage;
    o.name = name;
    o.folder = true;
    const std::uint32_t id = newId();
    g_state.objects[id] = o;
    // The sendLie handle, if set, is returned in place of the new id and consumed; zero means
    // failure.
    return std::exchange(g_state.sendLie, std::nullopt).value_or(id);
}

int LIBMTP_Send_File_From_Handler(LIBMTP_mtpdevice_t *device, MTPDataGetFunc get, void *priv,
                                  LIBMTP_file_t *const file, LIBMTP_progressfunc_t const,
                                  void const *const)
{
    Call call("LIBMTP_Send_File_From_Handler");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    notice.bus = g_state.bus;
    notice.address = g_state.address;
    // The space check fails before any request is counted, but the parent-0 counter still counts
    // the attempt.
    if (file->parent_id == 0)
        ++g_state.sendsWithoutParent;
    Storage *storage = storageOf(file->storage_id);
    if (!storage || storage->freeBytes < file->filesize) {
        addError(device, LIBMTP_ERROR_STORAGE_FULL, "Not enough space to store file");
        return -1;
    }
    // SendObjectInfo: the object exists from here on.
    if (!request(lock, device, 1, &notice.unplugged, false))
        return -1;
    // The object exists only once its parent check passes; a transfer that fails after this leaves
    // a partial object behind.
    if (!isFolder(file->parent_id)) {
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 201a: Invalid parent object");
        return -1;
    }
    Object o;
    o.parent = file->parent_id;
    o.storage = file->storage_id;
    o.name = file->filename ? file->filename : "";
    o.modified = 1700000000;
    const std::uint32_t id = newId();
    g_state.objects[id] = o;
    const std::optional<std::uint32_t> lie = std::exchange(g_state.sendLie, std::nullopt);
    file->item_id = lie ? *lie : id;

    // SendObject: the data, as the handler gives it.
    std::uint64_t limit = file->filesize;
    const auto breakAt = std::exchange(g_state.breakSend, std::nullopt);
    if (breakAt)
        limit = std::min(limit, breakAt->first);
    std::vector<unsigned char> data;
    bool halfway = false;
    bool timedOut = false;
    // Example: limit 10000 and 4096-byte chunks check for a stall at 0, 4096 and 8192 bytes, so it
    // happens before the third chunk; a handler that returns an error or no bytes ends the loop
    // early.
    while (data.size() < limit) {
        if (!halfway && data.size() >= limit / 2) {
            halfway = true;
            if (!stallIfAsked(lock)) {
                timedOut = true;
                break;
            }
        }
        unsigned char chunk[4096];
        std::uint32_t got = 0;
        const auto want = std::uint32_t(std::min<std::uint64_t>(sizeof chunk, limit - data.size()));
        if (get(nullptr, priv, want, chunk, &got) != LIBMTP_HANDLER_RETURN_OK || got == 0)
            break;
        data.insert(data.end(), chunk, chunk + got);
    }
    // Content and free space reflect what was received, even when the send then fails.
    Object &made = g_state.objects[id];
    made.content = data;
    made.size = data.size();
    storage->freeBytes -= std::min<std::uint64_t>(storage->freeBytes, data.size());
    if (timedOut) {
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 02ff: I/O error");
        return -1;
    }
    if (breakAt) {
        if (breakAt->second) {
            g_state.plugged = false;
            notice.unplugged = true;
        }
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 02ff: I/O error");
        return -1;
    }
    // The second request stands for the data transfer; a short transfer with no scheduled break
    // still succeeds with the smaller size.
    if (!request(lock, device, 1, &notice.unplugged, false))
        return -1;
    // libmtp reads back the metadata of the handle it was given, for its parent and storage.
    const auto told = g_state.objects.find(file->item_id);
    if (told == g_state.objects.end()) {
        addError(device, LIBMTP_ERROR_GENERAL, "Could not retrieve updated metadata.");
        return -1;
    }
    file->parent_id = told->second.parent == kRoot ? 0 : told->second.parent;
    file->storage_id = told->second.storage;
    return 0;
}

int LIBMTP_Get_File_To_Handler(LIBMTP_mtpdevice_t *device, uint32_t const id, MTPDataPutFunc put,
                               void *priv, LIBMTP_progressfunc_t const, void const *const)
{
    Call call("LIBMTP_Get_File_To_Handler");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    notice.bus = g_state.bus;
    notice.address = g_state.address;
    // libmtp asks about the object, then GetObject, which stalls in its data instead.
    if (!request(lock, device, 3, &notice.unplugged, false))
        return -1;
    const auto it = g_state.objects.find(id);
    if (it == g_state.objects.end() || it->second.folder) {
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 2009: Invalid object handle");
        return -1;
    }
    // Copied so the handler can run with the lock released while the stored object changes.
    const Object o = it->second;
    // In the blocks libmtp reads, each handed over with the fake let go of, as the handler may
    // unplug the phone.
    constexpr std::uint64_t kBlock = 16384;
    std::vector<unsigned char> block;
    bool halfway = false;
    // Example: size 40000 sends blocks of 16384, 16384 and 7232; the halfway point is 20000, so
    // the stall check falls before the third block. A zero-size object still checks once at zero.
    for (std::uint64_t sent = 0;; sent += block.size()) {
        if (!halfway && sent >= o.size / 2) {
            halfway = true;
            if (!stallIfAsked(lock)) {
                addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 02ff: I/O error");
                return -1;
            }
        }
        if (sent == o.size)
            return 0;
        // Checked before each block, so a handler that unplugs the phone fails the next block.
        if (!g_state.plugged || device != g_state.device) {
            addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 02ff: I/O error");
            return -1;
        }
        // Content shorter than size is padded with zeros.
        block.assign(std::size_t(std::min(kBlock, o.size - sent)), 0);
        if (sent < o.content.size())
            std::copy_n(o.content.begin() + std::ptrdiff_t(sent),
                        std::min<std::uint64_t>(block.size(), o.content.size() - sent),
                        block.begin());
        lock.unlock();
        std::uint32_t taken = 0;
        const std::uint16_t answer =
            put(nullptr, priv, std::uint32_t(block.size()), block.data(), &taken);
        lock.lock();
        // The handler's taken count is not checked; any answer but OK cancels the transfer.
        if (answer != LIBMTP_HANDLER_RETURN_OK) {
            addError(device, LIBMTP_ERROR_CANCELLED, "PTP Layer error 02fb: Cancelled transaction");
            return -1;
        }
    }
}

int LIBMTP_Delete_Object(LIBMTP_mtpdevice_t *device, uint32_t id)
{
    Call call("LIBMTP_Delete_Object");
    UnplugNotice notice;
    std::unique_lock lock(g_mutex);
    notice.bus = g_state.bus;
    notice.address = g_state.address;
    // Recorded before the request, so failed attempts appear in deletes() too.
    g_state.deletes.push_back(id);
    if (!request(lock, device, 1, &notice.unplugged))
        return -1;
    // PTP's DeleteObject of all ones: every object the phone holds.
    if (id == kRoot) {
        for (Storage &s : g_state.storages)
            for (const auto &[oid, o] : g_state.objects)
                if (o.storage == s.id)
                    s.freeBytes += o.size;
        g_state.objects.clear();
        return 0;
    }
    if (!g_state.objects.count(id)) {
        addError(device, LIBMTP_ERROR_PTP_LAYER, "PTP Layer error 2009: Invalid object handle");
        return -1;
    }
    removeTree(id);
    return 0;
}

// Arms one callback, replacing any earlier one; LIBMTP_Release_Device disarms it.
int LIBMTP_Read_Event_Async(LIBMTP_mtpdevice_t *device, LIBMTP_event_cb_fn callback, void *data)
{
    Call call("LIBMTP_Read_Event_Async");
    std::lock_guard lock(g_mutex);
    if (!g_state.plugged || device != g_state.device)
        return -1;
    g_state.eventCallback = callback;
    g_state.eventData = data;
    return 0;
}

// Fires at most one callback per call and disarms it first, so the reader must call
// LIBMTP_Read_Event_Async again; with nothing queued the read stays armed and nothing fires.
int LIBMTP_Handle_Events_Timeout_Completed(struct timeval *, int *)
{
    Call call("LIBMTP_Handle_Events_Timeout_Completed");
    LIBMTP_event_cb_fn callback = nullptr;
    void *data = nullptr;
    int status = LIBMTP_HANDLER_RETURN_OK;
    std::pair<LIBMTP_event_t, std::uint32_t> event{LIBMTP_EVENT_NONE, 0};
    {
        std::lock_guard lock(g_mutex);
        if (!g_state.eventCallback)
            return 0;
        // A failed read, from an unplugged phone or the one-shot failEventRead, reaches the
        // callback as an error with LIBMTP_EVENT_NONE.
        if (!g_state.plugged || std::exchange(g_state.failEventRead, false)) {
            // The interrupt read fails with the device gone, or by a fault of its own.
            status = LIBMTP_HANDLER_RETURN_ERROR;
        } else if (!g_state.events.empty()) {
            event = g_state.events.front();
            g_state.events.pop_front();
        } else {
            return 0;
        }
        callback = std::exchange(g_state.eventCallback, nullptr);
        data = g_state.eventData;
    }
    // Called without the lock, so the callback may re-arm through LIBMTP_Read_Event_Async.
    callback(status, event.first, event.second, data);
    return 0;
}

} // extern "C"
