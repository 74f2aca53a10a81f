/*
 * Hands an upload's bytes across threads under one mutex and condition variable. push cuts them
 * into chunks of at most kChunkBytes and waits while kMaxChunks are queued. take copies them out
 * from m_offset in the front chunk. abandon and close clear the queue and wake every waiter. Each
 * wait is timed at kLook, so flags and `stop` are looked at again even without a notify.
 */
#include "p2kapi/mtp/PieceQueue.h"

#include <algorithm>
#include <cstring>

namespace p2k::mtp
{

bool PieceQueue::push(const unsigned char *data, std::size_t bytes,
                      const std::function<bool()> &stop)
{
    while (bytes > 0) {
        std::unique_lock lock(m_mutex);
        // Nothing notifies for `stop`, so it is asked again after each kLook wait.
        while (!m_closed && !m_abandoned && m_chunks.size() >= kMaxChunks) {
            if (stop && stop())
                return false;
            m_changed.wait_for(lock, kLook);
        }
        if (m_closed || m_abandoned)
            return false;
        // Each chunk takes a fresh lock, so take can run between them: 2.5 MiB pushes as 1 MiB, 1
        // MiB and 0.5 MiB.
        const std::size_t n = std::min(bytes, kChunkBytes);
        m_chunks.emplace_back(data, data + n);
        m_changed.notify_all();
        data += n;
        bytes -= n;
    }
    return true;
}

void PieceQueue::abandon()
{
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
    m_chunks.clear();
    m_changed.notify_all();
}

bool PieceQueue::take(unsigned char *data, std::size_t wanted)
{
    std::unique_lock lock(m_mutex);
    while (wanted > 0) {
        if (m_abandoned)
            return false;
        if (m_chunks.empty()) {
            m_changed.wait_for(lock, kLook);
            continue;
        }
        const std::vector<unsigned char> &front = m_chunks.front();
        const std::size_t n = std::min(wanted, front.size() - m_offset);
        std::memcpy(data, front.data() + m_offset, n);
        data += n;
        wanted -= n;
        m_offset += n;
        // A drained chunk frees a slot, so a push waiting for room is woken.
        if (m_offset == front.size()) {
            m_chunks.pop_front();
            m_offset = 0;
            m_changed.notify_all();
        }
    }
    return true;
}

void PieceQueue::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_chunks.clear();
    m_changed.notify_all();
}

} // namespace p2k::mtp
