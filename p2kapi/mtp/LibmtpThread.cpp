/*
 * Runs every libmtp call on one detached worker thread and bounds each caller's wait by how long
 * the phone stays silent, not by elapsed time. submit queues a shared LibmtpCall, and loop takes
 * calls in order, runs work outside the lock, runs unclaimed when the caller gave up, then marks
 * the call Done. wait re-checks under the same mutex every 50 ms, choosing Done, Unanswered (phone
 * then marked stalled), Skipped or Stopped. PhoneActivity keeps the last sign of life from begun
 * calls, a changing USB request count and the end of the program's own work.
 */
#include "p2kapi/mtp/LibmtpThread.h"

#include <thread>
#include <utility>

namespace p2k::mtp
{

namespace
{

// How often a waiting caller looks at its phone's signs of life and at its stop flag.
constexpr std::chrono::milliseconds kLook{50};

} // namespace

PhoneActivity::PhoneActivity(Counter counter) : m_counter(std::move(counter))
{
}

void PhoneActivity::began(Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    // max keeps the last life from moving back when times arrive from different threads out of
    // order.
    m_lastLife = std::max(m_lastLife, at);
}

bool PhoneActivity::silentFor(Clock::duration limit, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    if (m_inProgram > 0)
        return false;
    if (m_counter) {
        const std::optional<std::uint64_t> count = m_counter();
        // The first read counts as life too, since m_count starts empty; a count of 40 then 40
        // adds nothing, 41 restarts the silence at now.
        if (count && count != m_count) {
            m_count = count;
            m_lastLife = std::max(m_lastLife, now);
        }
    }
    // Limit 5 s, last life at 10 s, now 15 s: 5 s is not below 5 s, so the phone is silent.
    return now - m_lastLife >= limit;
}

void PhoneActivity::programBegins()
{
    std::lock_guard lock(m_mutex);
    ++m_inProgram;
}

void PhoneActivity::programEnds(Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    --m_inProgram;
    m_lastLife = std::max(m_lastLife, at);
}

LibmtpThread &LibmtpThread::instance()
{
    // Never destroyed: a call stuck in libmtp may outlive every other object of the library.
    static LibmtpThread *const thread = new LibmtpThread();
    return *thread;
}

LibmtpThread::LibmtpThread()
{
    std::thread(&LibmtpThread::loop, this).detach();
}

void LibmtpThread::submit(std::shared_ptr<LibmtpCall> call)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(call));
    m_queued.notify_one();
}

bool LibmtpThread::silent(const LibmtpCall &call, Clock::time_point now) const
{
    if (call.phone)
        return call.phone->stalled() || call.phone->silentFor(call.silence, now);
    // Without a phone, as for detection, silence is simply the time since the call started.
    return now - call.started >= call.silence;
}

bool LibmtpThread::stuckLocked(Clock::time_point now) const
{
    return m_running && m_running->state == LibmtpCall::State::Running && silent(*m_running, now);
}

bool LibmtpThread::stuck()
{
    std::lock_guard lock(m_mutex);
    return stuckLocked(Clock::now());
}

LibmtpThread::End LibmtpThread::wait(const std::shared_ptr<LibmtpCall> &call,
                                     const std::atomic<bool> &stop)
{
    using State = LibmtpCall::State;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (call->state == State::Done)
            return End::Done;
        if (call->state == State::Dropped)
            return End::Skipped;
        const Clock::time_point now = Clock::now();
        const bool running = call->state == State::Running;
        std::optional<End> end;
        if (stop) {
            end = End::Stopped;
        } else if (running && silent(*call, now)) {
            end = End::Unanswered;
            if (call->phone)
                call->phone->markStalled();
        } else if (!running && (stuckLocked(now) ||
                                (call->phone && call->phone->stalled() && !call->evenIfStalled))) {
            end = End::Skipped;
        }
        if (end) {
            // A running call cannot be pulled out of libmtp, so waitedFor false makes loop run
            // unclaimed after work; a queued call is marked Dropped and loop skips it.
            if (running)
                call->waitedFor = false; // left to end inside libmtp
            else
                call->state = State::Dropped; // never reaches libmtp
            return *end;
        }
        // The timeout makes it re-read the counter every 50 ms, since a growing count never
        // notifies m_ended.
        m_ended.wait_for(lock, kLook);
    }
}

bool LibmtpThread::waitUntil(const std::shared_ptr<LibmtpCall> &call, Clock::time_point until)
{
    std::unique_lock lock(m_mutex);
    return m_ended.wait_until(lock, until, [&call] {
        return call->state == LibmtpCall::State::Done || call->state == LibmtpCall::State::Dropped;
    });
}

void LibmtpThread::loop()
{
    using State = LibmtpCall::State;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return !m_queue.empty(); });
        std::shared_ptr<LibmtpCall> call = std::move(m_queue.front());
        m_queue.pop_front();
        if (call->state == State::Dropped)
            continue;
        if (call->phone && call->phone->stalled() && !call->evenIfStalled) {
            // Nothing more is asked of a phone that stopped answering.
            call->state = State::Dropped;
            m_ended.notify_all();
            continue;
        }
        call->state = State::Running;
        call->started = Clock::now();
        if (call->phone)
            call->phone->began(call->started);
        m_running = call;
        // Unlocked during work so waiters can look at silence and others can queue calls
        // meanwhile.
        lock.unlock();
        try {
            call->work();
        } catch (...) {
            // A call that could not finish (out of memory) leaves its result empty.
        }
        lock.lock();
        if (!call->waitedFor && call->unclaimed) {
            lock.unlock();
            try {
                call->unclaimed();
            } catch (...) {
            }
            lock.lock();
        }
        // Done is set only after unclaimed has run, so a waiter seeing Done knows any cleanup is
        // finished.
        call->state = State::Done;
        m_running.reset();
        m_ended.notify_all();
    }
}

} // namespace p2k::mtp
