#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace p2k::mtp
{

// An upload's bytes on their way from the program's thread to a send running on the libmtp
// thread. It holds at most kMaxChunks chunks of at most kChunkBytes each, so an upload takes
// the same memory whatever the file's size, while the program reads its next piece as the
// phone takes the last one. Co-owned by the send, which may outlive the upload.
class PieceQueue
{
public:
    static constexpr std::size_t kChunkBytes = std::size_t(1) << 20;
    static constexpr std::size_t kMaxChunks = 4;
    // How often a wait looks at what it waits for besides the queue.
    static constexpr std::chrono::milliseconds kLook{50};

    // Program's thread: copies the bytes in, waiting while the queue is full. False once the
    // send is over or was given up, or as soon as `stop` says so.
    bool push(const unsigned char *data, std::size_t bytes, const std::function<bool()> &stop);
    // Program's thread: the upload is given up; the send stops at the next bytes it asks for.
    void abandon();

    // libmtp thread: fills all `wanted` bytes, waiting for the program as long as it takes;
    // false once the upload is given up.
    bool take(unsigned char *data, std::size_t wanted);
    // libmtp thread: the send is over; a push waiting now fails.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<unsigned char>> m_chunks;
    std::size_t m_offset = 0; // into the first chunk
    bool m_abandoned = false;
    bool m_closed = false;
};

} // namespace p2k::mtp
