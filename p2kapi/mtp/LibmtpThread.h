#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace p2k::mtp
{

// A phone's signs of life while libmtp waits on it: the USB requests the kernel counts for the
// device, and each call the libmtp thread begins on it. Shared by every call on one phone; read
// by whoever waits for one of them.
//
// libmtp waits for each USB transfer up to its own timeout (20 s, 60 s for some phones) and a
// folder listing is one transaction per object, so a single call on a phone that stopped
// answering can take minutes. A count that stops growing tells that at once, while a call that
// moves (a big folder, a long upload) is never cut short, however long it takes.
class PhoneActivity
{
public:
    using Clock = std::chrono::steady_clock;
    // A count that grows with the USB requests the phone is sent; nothing where the system does
    // not say. Called from any thread, also after the transport is gone: it owns what it reads.
    using Counter = std::function<std::optional<std::uint64_t>()>;

    explicit PhoneActivity(Counter counter = {});

    // The libmtp thread begins a call on the phone: being asked counts as life.
    void began(Clock::time_point at);
    // Whether the phone showed no sign of life for `limit` up to `now`. Reads the counter.
    bool silentFor(Clock::duration limit, Clock::time_point now);
    // The program's own code runs inside a call on the phone (a read hands it each piece there,
    // a send waits there for the next piece): that time is nobody's silence, which counts
    // afresh from its end.
    void programBegins();
    void programEnds(Clock::time_point at);

    // A call on it went unanswered: nothing more is asked of it but its release.
    void markStalled() { m_stalled = true; }
    bool stalled() const { return m_stalled; }

private:
    std::mutex m_mutex;
    const Counter m_counter;
    std::optional<std::uint64_t> m_count;
    Clock::time_point m_lastLife{};
    int m_inProgram = 0;
    std::atomic<bool> m_stalled{false};
};

// One libmtp call. Its caller may stop waiting for it and leave it running, so it owns all it
// touches: nothing it captures may belong to the caller.
struct LibmtpCall {
    using Clock = PhoneActivity::Clock;

    std::function<void()> work;
    // Runs right after `work` when nobody waited for it to end: frees what `work` opened.
    std::function<void()> unclaimed;
    // The phone it talks to; none for detection, which is bounded by its own time instead.
    std::shared_ptr<PhoneActivity> phone;
    std::chrono::milliseconds silence{0};
    // The release: a phone that stopped answering is still let go of.
    bool evenIfStalled = false;

    // The libmtp thread's, under its lock.
    enum class State { Queued, Running, Done, Dropped };
    State state = State::Queued;
    bool waitedFor = true;
    Clock::time_point started{};
};

// The one thread that makes libmtp calls, one at a time: libmtp keeps no lock of its own.
//
// Callers queue a call and wait for it, but never longer than its phone stays silent: a call
// whose phone shows no sign of life for the call's limit is left to finish inside libmtp on its
// own, its phone marked stalled, and its caller told. The thread is never joined; it lives as
// long as the process, so a call stuck in libmtp at exit simply ends with it.
class LibmtpThread
{
public:
    using Clock = PhoneActivity::Clock;
    // Done; Unanswered: it ran, and its phone went silent for too long; Skipped: it never
    // reached libmtp, queued behind a stuck call or for a phone that had stopped answering;
    // Stopped: its caller was told to stop waiting.
    enum class End { Done, Unanswered, Skipped, Stopped };

    // Started at the first use; throws std::system_error when no thread can start.
    static LibmtpThread &instance();

    LibmtpThread(const LibmtpThread &) = delete;
    LibmtpThread &operator=(const LibmtpThread &) = delete;

    // Queues a call; the caller then waits for it, or not at all.
    void submit(std::shared_ptr<LibmtpCall> call);
    // Waits for a queued call until it ends, or until `stop` is set.
    End wait(const std::shared_ptr<LibmtpCall> &call, const std::atomic<bool> &stop);
    // Without waiting: how a call ended, or nothing while it may still end well. A call found
    // unanswered or stuck behind one is given up on, as wait() would.
    std::optional<End> poll(const std::shared_ptr<LibmtpCall> &call);
    // Waits for a call nobody else waits for, until `until` at the latest; whether it ended.
    bool waitUntil(const std::shared_ptr<LibmtpCall> &call, Clock::time_point until);
    // A call still runs on a phone that stopped answering (or on none, for longer than allowed).
    bool stuck();

private:
    LibmtpThread();
    void loop();
    // One look at a call for a waiter; needs m_mutex.
    std::optional<End> look(LibmtpCall &call, bool stop);
    bool silent(const LibmtpCall &call, Clock::time_point now) const;
    bool stuckLocked(Clock::time_point now) const;

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_ended;
    std::deque<std::shared_ptr<LibmtpCall>> m_queue;
    std::shared_ptr<LibmtpCall> m_running;
};

} // namespace p2k::mtp
