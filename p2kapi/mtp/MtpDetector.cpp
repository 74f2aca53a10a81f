/*
 * Runs one detection round at a time. It lists the raw MTP devices through the session and opens
 * each in turn, watched by the session, until one opens and is handed to the session. It then
 * works out the round's result and when the next round is due. A refused device is traced to the
 * program holding its USB node, and rounds that keep finding a busy device are spaced further
 * apart. While a phone is awaited, only its serial number is kept, and a round that opens nothing
 * reports Awaiting.
 */
#include "p2kapi/mtp/MtpDetector.h"

#include "p2kapi/mtp/DeviceHolder.h"
#include "p2kapi/mtp/MtpSession.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace p2k::mtp
{

namespace
{

// A string libmtp hands over, which we must free.
std::string taken(char *text)
{
    // A null pointer gives an empty string; free on null does nothing.
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

} // namespace

MtpDetector::MtpDetector(MtpSession &session, std::chrono::milliseconds poll)
    : m_session(session), m_poll(poll)
{
}

MtpDetector::Result MtpDetector::detect()
{
    std::optional<std::pair<int, int>> busy;
    Result result;
    // libmtp still waits on a phone that stopped answering: nothing else can use it yet.
    if (MtpSession::libmtpStuck()) {
        m_nextRound = Clock::now() + m_poll;
        result.kind = Result::Kind::Unanswered;
        return result;
    }
    const std::optional<std::vector<LIBMTP_raw_device_t>> devices = rawDevices();
    // No list at all means the search itself went unanswered, which is reported the same way.
    if (!devices) {
        m_nextRound = Clock::now() + m_poll;
        result.kind = Result::Kind::Unanswered;
        return result;
    }
    // Devices are tried in the order libmtp lists them. The first that opens ends the loop, and
    // NotWanted devices are passed over without effect.
    for (const LIBMTP_raw_device_t &raw : *devices) {
        const Opening opening = open(raw);
        if (opening == Opening::Opened) {
            result.kind = Result::Kind::Opened;
            break;
        }
        // One unanswered opening ends the round at once, and later devices are not tried.
        if (opening == Opening::Unanswered) {
            m_nextRound = Clock::now() + m_poll;
            result.kind = Result::Kind::Unanswered;
            return result;
        }
        // Only the first refused device is kept; it is the one whose holder gets named.
        if (opening == Opening::Refused && !busy)
            busy = std::make_pair(int(raw.bus_location), int(raw.devnum));
    }
    // An open phone resets the backoff and ends any wait. While awaiting, the busy streak is left
    // untouched and no holder is looked up.
    if (result.kind == Result::Kind::Opened) {
        m_busyStreak = 0;
        m_awaited.reset();
    } else if (m_awaited) {
        result.kind = Result::Kind::Awaiting; // settling or restarting: it may yet come back
    } else {
        m_busyStreak = busy ? m_busyStreak + 1 : 0;
        result.kind = busy ? Result::Kind::Busy : Result::Kind::NoPhone;
        if (busy)
            result.holder = holderOf(busy->first, busy->second);
    }
    // The delay doubles with each busy round, up to four: a streak of 0 gives one poll, 1 gives
    // two, 3 gives eight, and 4 or more gives sixteen.
    m_nextRound = Clock::now() + m_poll * (1 << std::min(m_busyStreak, 4));
    return result;
}

std::optional<std::vector<LIBMTP_raw_device_t>> MtpDetector::rawDevices()
{
    // An error or a zero count gives an empty list, not an empty optional, so only the search
    // going unanswered reads as Unanswered in detect.
    return m_session.withLibrary("the search for phones", [] {
        std::vector<LIBMTP_raw_device_t> devices;
        LIBMTP_raw_device_t *raw = nullptr;
        int count = 0;
        if (LIBMTP_Detect_Raw_Devices(&raw, &count) == LIBMTP_ERROR_NONE && raw && count > 0)
            devices.assign(raw, raw + count);
        // libmtp allocates the array; it is copied into the vector before being freed.
        std::free(raw);
        return devices;
    });
}

// Opens one device; while a phone is awaited, keeps it only if it is that phone.
MtpDetector::Opening MtpDetector::open(const LIBMTP_raw_device_t &raw)
{
    struct Opened {
        Opening opening = Opening::Refused;
        LIBMTP_mtpdevice_t *device = nullptr;
        Phone phone;
    };
    // Everything the opening uses is its own: it may end long after we stopped waiting.
    std::optional<std::string> awaited;
    // The serial is copied so the opening never reads m_awaited, which may change after the round
    // stops waiting.
    if (m_awaited)
        awaited = m_awaited->serial;
    // The raw device is captured by value for the same reason: the opening may outlive this call.
    const auto openIt = [raw = LIBMTP_raw_device_t(raw), awaited]() mutable {
        Opened o;
        o.phone = Phone{int(raw.bus_location), int(raw.devnum), {}, {}, {}};
        o.device = LIBMTP_Open_Raw_Device_Uncached(&raw);
        if (!o.device)
            return o;
        // Read from the device information fetched at opening: no USB traffic.
        o.phone.model = taken(LIBMTP_Get_Modelname(o.device));
        o.phone.version = taken(LIBMTP_Get_Deviceversion(o.device));
        o.phone.serial = taken(LIBMTP_Get_Serialnumber(o.device));
        // A phone other than the awaited one is released at once and reported as NotWanted, not
        // Refused, so it never makes the round Busy.
        if (awaited && o.phone.serial != *awaited) {
            LIBMTP_Release_Device(o.device);
            o.device = nullptr;
            o.opening = Opening::NotWanted;
            return o;
        }
        o.opening = Opening::Opened;
        return o;
    };
    // An opening that answers after we gave up on it closes the phone again.
    const auto unclaimed = [](Opened &o) {
        if (o.device)
            LIBMTP_Release_Device(o.device);
    };
    const std::shared_ptr<PhoneActivity> activity =
        m_session.activityOf(int(raw.bus_location), int(raw.devnum));
    std::optional<Opened> opened = m_session.withLibrary("the opening", openIt, activity,
                                                         std::function<void(Opened &)>(unclaimed));
    // Empty when the opening went unanswered.
    if (!opened)
        return Opening::Unanswered;
    if (opened->opening == Opening::Opened) {
        // Only an Opened result hands the device to the session and updates phone(); other results
        // leave m_phone as it was.
        m_session.adopt(opened->device, activity);
        m_phone = std::move(opened->phone);
    }
    return opened->opening;
}

std::string MtpDetector::holderOf(int bus, int address)
{
    const std::vector<DeviceHolder> holders =
        DeviceHolder::find(DeviceHolder::usbNode(bus, address));
    if (holders.empty())
        return {};
    // Only the first holder is named. None found gives an empty string, which the status text then
    // leaves out.
    return holders.front().name + ", process " + std::to_string(holders.front().pid);
}

void MtpDetector::await(Clock::time_point until)
{
    // Takes the serial of the phone opened last, as it is now. After this, only that serial is
    // opened until the time runs out or stopAwaiting is called.
    m_awaited = Awaited{m_phone.serial, until};
}

void MtpDetector::stopAwaiting()
{
    m_awaited.reset();
}

MtpDetector::Clock::time_point MtpDetector::awaitedUntil() const
{
    // With max() when nothing is awaited, callers can compare with now and take a minimum without
    // a separate check.
    return m_awaited ? m_awaited->until : Clock::time_point::max();
}

} // namespace p2k::mtp
