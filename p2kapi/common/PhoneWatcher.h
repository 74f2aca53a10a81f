#pragma once

#include "p2kapi/common/PhoneBackend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace p2k
{

// The connection watch of a transport that finds its phone by looking (the virtual phone, a
// card): a thread of its own looks every `interval` and calls the program's procedure once each
// time a phone comes online. The transport supplies only the look.
//
// Moves, per look:
//   offline → online      announce: the `arrived` hook, then the procedure, both unlocked
//   online  → offline     a loss: uploads begun before it never land
//   online  → another     (a different `which`, such as another card) a loss, then at once
//                         an announcement of the new one
// init() and restart() make what a look in flight saw out of date; that look is thrown away.
class PhoneWatcher
{
public:
    struct Sighting {
        bool online = false;
        std::uint64_t which = 0; // tells one phone from another in the same place
        std::string why;         // when offline: why, for a person
    };
    using Look = std::function<Sighting()>;
    using Arrived = std::function<void()>;

    PhoneWatcher(std::chrono::milliseconds interval, Look look, Arrived arrived);
    ~PhoneWatcher();
    PhoneWatcher(const PhoneWatcher &) = delete;
    PhoneWatcher &operator=(const PhoneWatcher &) = delete;

    // P2K_Init: looks once at once (running `arrived` for a phone already there), keeps the
    // procedure and starts the thread. A phone already online is announced again to it.
    int start(PhoneBackend::ConnectProc proc);
    // P2K_Restart: the phone is offline until a look finds it again, which is announced.
    void lookAgain(std::string why);
    // A loss the transport saw itself, outside the watch.
    void lost();

    // What the latest look found, without looking; never waits.
    bool online() const { return m_online; }
    std::uint64_t which() const;
    std::string why() const;
    // How many times the phone was lost so far: an upload keeps the count it began with.
    unsigned losses() const { return m_losses; }

private:
    void run();

    const std::chrono::milliseconds m_interval;
    const Look m_look;
    const Arrived m_arrived;

    // Guards what follows; never held while looking or calling out.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_stopping = false;
    bool m_lookNow = false;
    unsigned m_generation = 0;
    PhoneBackend::ConnectProc m_proc = nullptr;
    bool m_announced = false;
    std::uint64_t m_which = 0;
    std::string m_why;
    std::atomic<bool> m_online{false};
    std::atomic<unsigned> m_losses{0};
};

} // namespace p2k
