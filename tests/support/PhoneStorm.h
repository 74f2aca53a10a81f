#pragma once

#include "tests/support/FakePhone.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// The phone library at its busiest: several of its threads call the program's connection
// procedure over and over while another makes the phone come and go.
class PhoneStorm
{
public:
    using ConnectProc = void (*)();

    PhoneStorm(ConnectProc proc, int callers)
    {
        m_flipper = std::thread([this] {
            while (m_flipping) {
                FakePhone::state().status = FakePhone::state().status == 1 ? 0 : 1;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (int i = 0; i < callers; ++i)
            m_callers.emplace_back([this, proc] {
                while (!m_stop) {
                    proc();
                    ++m_calls;
                    // A short breath, so the user-interface thread can keep up with the queue.
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            });
    }
    ~PhoneStorm() { stop(); }

    long long calls() const { return m_calls; }

    void stop()
    {
        m_stop = true;
        stopFlipping();
        for (std::thread &t : m_callers)
            if (t.joinable())
                t.join();
    }

    // The phone stays as it is and the callers go on by themselves, as a library's threads do
    // while the process exits.
    void abandon()
    {
        stopFlipping();
        for (std::thread &t : m_callers)
            t.detach();
    }

private:
    void stopFlipping()
    {
        m_flipping = false;
        if (m_flipper.joinable())
            m_flipper.join();
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_flipping{true};
    std::atomic<long long> m_calls{0};
    std::thread m_flipper;
    std::vector<std::thread> m_callers;
};
