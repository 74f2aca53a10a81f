#include "p2kapi/common/PhoneWatcher.h"

#include <system_error>

namespace p2k
{

PhoneWatcher::PhoneWatcher(std::chrono::milliseconds interval, Look look, Arrived arrived)
    : m_interval(interval), m_look(std::move(look)), m_arrived(std::move(arrived))
{
}

PhoneWatcher::~PhoneWatcher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (!m_thread.joinable())
        return;
    // The program's procedure may end the process from the watcher itself.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

int PhoneWatcher::start(PhoneBackend::ConnectProc proc)
{
    const Sighting seen = m_look();
    // Opening the phone clears away what uploads killed on the way left behind.
    if (seen.online && m_arrived)
        m_arrived();

    std::lock_guard lock(m_mutex);
    m_proc = proc;
    // A new listener hears about a phone that is already there.
    m_announced = false;
    m_online = seen.online;
    m_which = seen.which;
    m_why = seen.online ? std::string() : seen.why;
    ++m_generation;
    m_lookNow = true;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(&PhoneWatcher::run, this);
        } catch (const std::system_error &) {
            return kFailed;
        }
    }
    m_wake.notify_all();
    return kOk;
}

void PhoneWatcher::lookAgain(std::string why)
{
    ++m_losses;
    std::lock_guard lock(m_mutex);
    m_online = false;
    m_announced = false;
    m_why = std::move(why);
    ++m_generation;
    m_lookNow = true;
    m_wake.notify_all();
}

void PhoneWatcher::lost()
{
    ++m_losses;
}

std::uint64_t PhoneWatcher::which() const
{
    std::lock_guard lock(m_mutex);
    return m_which;
}

std::string PhoneWatcher::why() const
{
    std::lock_guard lock(m_mutex);
    return m_why;
}

void PhoneWatcher::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const unsigned generation = m_generation;
        lock.unlock();
        const Sighting seen = m_look();
        lock.lock();
        if (m_stopping)
            break;
        if (generation != m_generation)
            continue; // an init or restart came in meanwhile: look again
        const bool swapped = seen.online && m_announced && seen.which != m_which;
        if (!seen.online || swapped) {
            if (m_online || m_announced)
                ++m_losses;
            m_online = false;
            m_announced = false;
            m_why = seen.online ? std::string() : seen.why;
            if (swapped)
                continue; // tell the program of the new phone at once
        } else if (!m_announced) {
            m_announced = true;
            m_which = seen.which;
            m_online = true;
            m_why.clear();
            const PhoneBackend::ConnectProc proc = m_proc;
            // Unlocked: the program may well call straight back into the library.
            lock.unlock();
            if (m_arrived)
                m_arrived();
            if (proc)
                proc();
            lock.lock();
            continue;
        }
        m_wake.wait_for(lock, m_interval, [this] { return m_stopping || m_lookNow; });
        m_lookNow = false;
    }
}

} // namespace p2k
