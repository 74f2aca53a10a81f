#pragma once

#include "p2kapi/mtp/MtpCache.h"
#include "p2kapi/mtp/MtpWalk.h"

#include <atomic>
#include <cstdint>
#include <libmtp.h>
#include <mutex>
#include <optional>
#include <vector>

namespace p2k::mtp
{

// The open phone, and the one lock every libmtp call in the library goes through.
//
// libmtp keeps no lock of its own, so every call, detection included, runs under this one
// library-wide lock, taken per call so that a walk never holds the phone for long. Only the
// device thread opens and closes the phone. Each opening is a session of its own: a request the
// program began on one opening never reaches a phone opened since, even at the same address.
class MtpSession
{
public:
    // What a storage read found: nothing at all when the phone did not answer.
    struct Storages {
        bool answered = false;
        std::optional<MtpCache::Volume> writable; // the first fixed, writable storage
    };

    // Starts libmtp, once for the process.
    static void startLibrary();

    MtpSession() = default;
    ~MtpSession();
    MtpSession(const MtpSession &) = delete;
    MtpSession &operator=(const MtpSession &) = delete;

    // A libmtp call that needs no open phone (detection, opening one), under the lock.
    template <typename Call> auto withLibrary(Call call)
    {
        std::lock_guard lock(libmtpMutex());
        return call();
    }

    // Device thread: `device` becomes the open phone, in a new session.
    void adopt(LIBMTP_mtpdevice_t *device);
    // Device thread: releases the open phone, if any; its session ends.
    void close();

    // Any thread, without waiting on the lock.
    bool isOpen() const { return m_open; }
    // The session of the phone opened last; it is over once isOpen() is false.
    unsigned current() const { return m_openSession; }

    // Program's thread: a libmtp call on the open phone of session `session`; false without it.
    template <typename Call> bool onDevice(unsigned session, Call call)
    {
        std::lock_guard lock(libmtpMutex());
        if (!m_device || m_session != session)
            return false;
        call(m_device);
        return true;
    }

    // Device thread, each one request on the open phone.
    // The objects directly inside `parent`; nothing when the phone did not answer.
    std::optional<std::vector<MtpObject>> listFolder(std::uint32_t storage, std::uint32_t parent);
    Storages readStorages();
    // Asks for the phone's next announcement, which `arrived` gets inside whichever later
    // libmtp call reaps it. False when the phone cannot be asked.
    bool readEventAsync(LIBMTP_event_cb_fn arrived, void *data);
    // Reaps what the phone sent since the last look, without waiting for more.
    void reapEvents();

private:
    static std::mutex &libmtpMutex();

    // Under the lock.
    LIBMTP_mtpdevice_t *m_device = nullptr;
    unsigned m_session = 0;
    // Copies for the program's thread, which must not wait on the lock to read them.
    std::atomic<bool> m_open{false};
    std::atomic<unsigned> m_openSession{0};
};

} // namespace p2k::mtp
