#pragma once

#include "p2kapi/include/P2kApi.h"

#include <atomic>

namespace p2k
{

// How far the transfer under way has got, and whether the program asked to stop it. The
// program reads it from its window's thread while a transfer runs on another, so every part is
// an atomic and nothing here waits.
class TransferMeter
{
public:
    // A transfer of `total` units (-1 while unknown) begins; an earlier cancel is forgotten.
    void begin(int activity, long long total)
    {
        m_cancelled = false;
        m_done = 0;
        m_total = total;
        m_activity = activity;
    }
    void setTotal(long long total) { m_total = total; }
    // Both figures at once, for a count whose total grows as it goes (files known so far).
    void show(long long done, long long total)
    {
        m_total = total;
        m_done = done;
    }
    void add(long long units) { m_done += units; }
    void end()
    {
        m_activity = P2K_ACTIVITY_NONE;
        m_cancelled = false;
    }

    // P2K_Cancel: heard only while a transfer is under way.
    void cancel()
    {
        if (m_activity != P2K_ACTIVITY_NONE)
            m_cancelled = true;
    }
    bool cancelled() const { return m_cancelled; }

    P2kProgress read() const
    {
        P2kProgress progress{};
        progress.activity = m_activity;
        progress.done = m_done;
        progress.total = m_total;
        return progress;
    }

private:
    std::atomic<int> m_activity{P2K_ACTIVITY_NONE};
    std::atomic<long long> m_done{0};
    std::atomic<long long> m_total{-1};
    std::atomic<bool> m_cancelled{false};
};

} // namespace p2k
