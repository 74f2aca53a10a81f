#pragma once

#include <chrono>
#include <libmtp.h>
#include <optional>
#include <string>
#include <vector>

namespace p2k::mtp
{

class MtpSession;

// Finds the phone, on the device thread, while none is open: lists the MTP devices on USB and
// opens the first that will open, uncached, as the session's phone. A device that will not open
// is held by another program, which it names. While a phone that was open is awaited (it
// dropped off USB and may come back, or it is restarting), only that phone's serial number is
// opened, and a round that finds nothing says so without calling anything missing or busy.
//
// A round makes no requests of a phone but the opening itself; libmtp leaks a little on every
// failed open, so a phone that stays busy is tried less and less often (up to 16 polls apart).
// An opening the phone leaves unanswered ends the round: libmtp is left with it, and closes the
// phone itself should it open after all.
class MtpDetector
{
public:
    using Clock = std::chrono::steady_clock;

    // The phone opened last, as its device information says (UTF-8).
    struct Phone {
        int bus = -1;
        int address = -1;
        std::string model, version, serial;
    };

    struct Result {
        enum class Kind { Opened, Awaiting, NoPhone, Busy, Unanswered };
        Kind kind = Kind::NoPhone;
        std::string holder; // Busy: "<command>, process <pid>", or empty when unknown
    };

    MtpDetector(MtpSession &session, std::chrono::milliseconds poll);

    // One round; when Opened, phone() is the session's open phone.
    Result detect();
    // When the next round is due, unless USB news asks for one sooner.
    Clock::time_point nextRound() const { return m_nextRound; }
    const Phone &phone() const { return m_phone; }

    // Awaits the phone opened last until `until`, and no other.
    void await(Clock::time_point until);
    void stopAwaiting();
    // When the awaited phone's time runs out; Clock::time_point::max() while none is awaited.
    Clock::time_point awaitedUntil() const;

private:
    enum class Opening { Opened, Refused, NotWanted, Unanswered };

    // The MTP devices on USB; nothing when the search went unanswered.
    std::optional<std::vector<LIBMTP_raw_device_t>> rawDevices();
    Opening open(const LIBMTP_raw_device_t &raw);
    static std::string holderOf(int bus, int address);

    MtpSession &m_session;
    const std::chrono::milliseconds m_poll;
    Phone m_phone;
    struct Awaited {
        std::string serial;
        Clock::time_point until;
    };
    std::optional<Awaited> m_awaited;
    int m_busyStreak = 0; // rounds in a row that found a phone busy
    Clock::time_point m_nextRound{};
};

} // namespace p2k::mtp
