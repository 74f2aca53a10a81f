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
    for (LIBMTP_raw_device_t &raw : rawDevices()) {
        const Opening opening = open(raw);
        if (opening == Opening::Opened) {
            result.kind = Result::Kind::Opened;
            break;
        }
        if (opening == Opening::Refused && !busy)
            busy = std::make_pair(int(raw.bus_location), int(raw.devnum));
    }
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
    m_nextRound = Clock::now() + m_poll * (1 << std::min(m_busyStreak, 4));
    return result;
}

std::vector<LIBMTP_raw_device_t> MtpDetector::rawDevices()
{
    return m_session.withLibrary([] {
        std::vector<LIBMTP_raw_device_t> devices;
        LIBMTP_raw_device_t *raw = nullptr;
        int count = 0;
        if (LIBMTP_Detect_Raw_Devices(&raw, &count) == LIBMTP_ERROR_NONE && raw && count > 0)
            devices.assign(raw, raw + count);
        std::free(raw);
        return devices;
    });
}

// Opens one device; while a phone is awaited, keeps it only if it is that phone.
MtpDetector::Opening MtpDetector::open(LIBMTP_raw_device_t &raw)
{
    Phone phone{int(raw.bus_location), int(raw.devnum), {}, {}, {}};
    LIBMTP_mtpdevice_t *device = nullptr;
    const Opening opening = m_session.withLibrary([&] {
        device = LIBMTP_Open_Raw_Device_Uncached(&raw);
        if (!device)
            return Opening::Refused;
        // Read from the device information fetched at opening: no USB traffic.
        phone.model = taken(LIBMTP_Get_Modelname(device));
        phone.version = taken(LIBMTP_Get_Deviceversion(device));
        phone.serial = taken(LIBMTP_Get_Serialnumber(device));
        if (m_awaited && phone.serial != m_awaited->serial) {
            LIBMTP_Release_Device(device);
            return Opening::NotWanted;
        }
        return Opening::Opened;
    });
    if (opening == Opening::Opened) {
        m_session.adopt(device);
        m_phone = std::move(phone);
    }
    return opening;
}

std::string MtpDetector::holderOf(int bus, int address)
{
    const std::vector<DeviceHolder> holders =
        DeviceHolder::find(DeviceHolder::usbNode(bus, address));
    if (holders.empty())
        return {};
    return holders.front().name + ", process " + std::to_string(holders.front().pid);
}

void MtpDetector::await(Clock::time_point until)
{
    m_awaited = Awaited{m_phone.serial, until};
}

void MtpDetector::stopAwaiting()
{
    m_awaited.reset();
}

MtpDetector::Clock::time_point MtpDetector::awaitedUntil() const
{
    return m_awaited ? m_awaited->until : Clock::time_point::max();
}

} // namespace p2k::mtp
