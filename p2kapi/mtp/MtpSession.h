#pragma once

#include "p2kapi/mtp/LibmtpThread.h"
#include "p2kapi/mtp/MtpCache.h"
#include "p2kapi/mtp/MtpWalk.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <libmtp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace p2k::mtp
{

// The open phone, and the way every libmtp call of the library is made.
//
// libmtp keeps no lock of its own, so every call, detection included, runs on the one libmtp
// thread (LibmtpThread), one at a time, each call on its own so that a walk never holds the
// phone for long. A caller waits for its call only while the phone shows signs of life: a call
// that goes unanswered for `silence` is left to finish inside libmtp, the phone is marked
// stalled, and no request but its release reaches it again. Only the device thread opens and
// closes the phone. Each opening is a session of its own: a request the program began on one
// opening never reaches a phone opened since, even at the same address.
class MtpSession
{
public:
    // Where the USB request count of the device at a bus and address is read.
    using CounterFor = std::function<PhoneActivity::Counter(int bus, int address)>;

    // What a storage read found: nothing at all when the phone did not answer.
    struct Storages {
        bool answered = false;
        std::optional<MtpCache::Volume> writable; // the first fixed, writable storage
    };

    // What the phone announced since the last look, and whether a read for it came back failed.
    struct Event {
        LIBMTP_event_t kind;
        std::uint32_t object;
    };
    struct Events {
        std::vector<Event> arrived;
        bool failed = false;
    };

    // Starts the libmtp thread and libmtp, once for the process; false when no thread can start.
    static bool startLibrary();

    MtpSession(std::chrono::milliseconds silence, CounterFor counterFor);
    // Lets the phone go, waiting a moment for its release unless libmtp is stuck on it.
    ~MtpSession();
    MtpSession(const MtpSession &) = delete;
    MtpSession &operator=(const MtpSession &) = delete;

    // The signs of life of the device at `bus`/`address`, for an opening and what follows it.
    std::shared_ptr<PhoneActivity> activityOf(int bus, int address) const;

    // Device thread: a libmtp call that needs no open phone (detection, opening one), watched
    // through `phone`'s signs of life when given; nothing when it went unanswered. The call may
    // outlive the wait: it owns what it uses, and `unclaimed` gets its result when nobody waited
    // for it to end.
    template <typename Call, typename Result = std::invoke_result_t<Call &>>
    std::optional<Result> withLibrary(const char *what, Call call,
                                      std::shared_ptr<PhoneActivity> phone = {},
                                      std::function<void(Result &)> unclaimed = {})
    {
        auto result = std::make_shared<std::optional<Result>>();
        auto c = std::make_shared<LibmtpCall>();
        c->work = [result, call = std::move(call)]() mutable { result->emplace(call()); };
        if (unclaimed)
            c->unclaimed = [result, unclaimed = std::move(unclaimed)] {
                if (*result)
                    unclaimed(**result);
            };
        c->phone = std::move(phone);
        c->silence = m_silence;
        LibmtpThread::instance().submit(c);
        if (!finished(c, what))
            return std::nullopt;
        return std::move(*result);
    }

    // Device thread: `device` becomes the open phone, in a new session, watched through `phone`.
    void adopt(LIBMTP_mtpdevice_t *device, std::shared_ptr<PhoneActivity> phone);
    // Device thread: lets the open phone go, if any; its session ends. The release runs on the
    // libmtp thread after whatever call is still there, and nobody waits for it.
    void close();

    // Any thread, without waiting.
    bool isOpen() const { return m_open; }
    // The session of the phone opened last; it is over once isOpen() is false.
    unsigned current() const { return m_openSession; }
    // The signs of life of session `session`'s phone; none once that session is over.
    std::shared_ptr<PhoneActivity> activity(unsigned session) const;
    // The open phone (or the one being opened) left a call unanswered for `silence`.
    bool stalled() const;
    // What went unanswered first since the last look, for a person ("a folder listing").
    std::string takeUnanswered();
    // A call on a phone that stopped answering still runs inside libmtp: nothing else can.
    static bool libmtpStuck();

    // A call queued on the libmtp thread, and where its result arrives.
    template <typename Result> struct Started {
        std::shared_ptr<LibmtpCall> call;
        std::shared_ptr<std::optional<Result>> result;
    };

    // Any thread: a libmtp call on the open phone of session `session`; nothing without it, or
    // when it went unanswered. The call may outlive the wait: it captures by value what it
    // needs and touches nothing but the device it is given; `unclaimed` gets its result when
    // nobody waited for it to end. `what` names it for a person.
    template <typename Call, typename Result = std::invoke_result_t<Call &, LIBMTP_mtpdevice_t *>>
    std::optional<Result> request(unsigned session, const char *what, Call call,
                                  std::function<void(Result &)> unclaimed = {})
    {
        std::optional<Started<Result>> started = start(session, std::move(call), unclaimed);
        if (!started)
            return std::nullopt;
        return collect(*started, what);
    }

    // As request(), but without waiting: the caller collects the result later, and meanwhile
    // may look at the call with ended().
    template <typename Call, typename Result = std::invoke_result_t<Call &, LIBMTP_mtpdevice_t *>>
    std::optional<Started<Result>> start(unsigned session, Call call,
                                         std::function<void(Result &)> unclaimed = {})
    {
        static_assert(!std::is_void_v<Result>, "a request answers something");
        Started<Result> s{std::make_shared<LibmtpCall>(),
                          std::make_shared<std::optional<Result>>()};
        if (unclaimed)
            s.call->unclaimed = [result = s.result, unclaimed = std::move(unclaimed)] {
                if (*result)
                    unclaimed(**result);
            };
        // Queued under the lock, so that it runs before the release of its phone or not at all.
        std::lock_guard lock(m_mutex);
        if (!m_opening || m_opening->number != session)
            return std::nullopt;
        s.call->work = [result = s.result, o = m_opening, call = std::move(call)]() mutable {
            result->emplace(call(o->device));
        };
        s.call->phone = m_opening->activity;
        s.call->silence = m_silence;
        LibmtpThread::instance().submit(s.call);
        return s;
    }

    // Waits for a started call; nothing when it went unanswered or never ran.
    template <typename Result>
    std::optional<Result> collect(const Started<Result> &started, const char *what)
    {
        if (!finished(started.call, what))
            return std::nullopt;
        return std::move(*started.result);
    }

    // Any thread, without waiting: whether a started call is over, however it ended (a call
    // its phone left silent too long is given up on here, and named by `what`).
    bool ended(const std::shared_ptr<LibmtpCall> &call, const char *what);

    // Device thread, each one request on the open phone.
    // The objects directly inside `parent`; nothing when the phone did not answer.
    std::optional<std::vector<MtpObject>> listFolder(std::uint32_t storage, std::uint32_t parent);
    Storages readStorages();
    // Asks for the phone's next announcement, which comes into takeEvents() once a later libmtp
    // call reaps it. False when the phone cannot be asked.
    bool readEventAsync();
    // Reaps what the phone sent since the last look, without waiting for more.
    void reapEvents();
    // What arrived since the last look.
    Events takeEvents();

    // What the library's own sends left half-written on phones that stopped answering, by
    // phone path and object: co-owned by those sends, which may end after the transport.
    class Leftovers
    {
    public:
        struct Object {
            std::string phonePath;
            std::uint32_t id = 0;
        };
        void add(Object object);
        std::vector<Object> take();

        // The staging names of the uploads under way, which a walk's clean-up leaves alone.
        void hold(const std::string &stagedName);
        void release(const std::string &stagedName);
        bool held(const std::string &stagedName);

    private:
        std::mutex m_mutex;
        std::vector<Object> m_objects;
        std::set<std::string> m_held;
    };
    const std::shared_ptr<Leftovers> &leftovers() const { return m_leftovers; }

    // An upload's send holds the phone: until it ends the phone takes no other request, so the
    // device thread asks none and only listens for USB news. Any thread.
    void sendBegins() { ++m_sends; }
    void sendEnds() { --m_sends; }
    bool sendUnderWay() const { return m_sends > 0; }

    // A phone that says it can rename files and then refuses is taken at its deed for as long as
    // it stays open: its later uploads go as to a phone that cannot rename. Any thread.
    void renamesRefused(unsigned session) { m_refusesRenames = session; }
    bool refusesRenames(unsigned session) const { return m_refusesRenames == session; }

    // Every wait ends at once, now and from then on: the transport is going.
    void stop() { m_stopping = true; }
    bool stopping() const { return m_stopping; }

private:
    // One opening of a phone. The calls on it co-own it, so that libmtp's event callback and
    // the device stay valid for as long as any of them, the release included, may still run.
    struct Opening {
        LIBMTP_mtpdevice_t *device = nullptr;
        unsigned number = 0;
        std::shared_ptr<PhoneActivity> activity;
        std::mutex inboxMutex;
        Events inbox;
    };

    static void eventArrived(int status, LIBMTP_event_t kind, std::uint32_t object, void *opening);
    // Waits for a queued call; false unless it ended. Remembers what went unanswered.
    bool finished(const std::shared_ptr<LibmtpCall> &call, const char *what);

    const std::chrono::milliseconds m_silence;
    const CounterFor m_counterFor;
    const std::shared_ptr<Leftovers> m_leftovers = std::make_shared<Leftovers>();
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_sends{0};
    std::atomic<unsigned> m_refusesRenames{0}; // the session, when one has refused

    // Never held while waiting for a call.
    mutable std::mutex m_mutex;
    std::shared_ptr<Opening> m_opening;
    std::string m_unanswered;
    unsigned m_session = 0;
    std::shared_ptr<LibmtpCall> m_release; // the last release, which the destructor waits for

    // Copies for the program's thread, which must not wait on the lock to read them.
    std::atomic<bool> m_open{false};
    std::atomic<unsigned> m_openSession{0};
};

} // namespace p2k::mtp
