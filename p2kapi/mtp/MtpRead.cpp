#include "p2kapi/mtp/MtpRead.h"

#include "p2kapi/common/FileRead.h"
#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/common/TransferMeter.h"
#include "p2kapi/mtp/LibmtpThread.h"
#include "p2kapi/mtp/MtpSession.h"

#include <algorithm>
#include <libmtp.h>
#include <memory>
#include <mutex>
#include <vector>

namespace p2k::mtp
{

namespace
{

// What the libmtp call shares with the program's call, which may stop waiting for it first:
// from then on the sink, its context and the meter belong to the program alone.
class Reader
{
public:
    Reader(P2kReadSink sink, void *context, TransferMeter &meter,
           std::shared_ptr<PhoneActivity> activity)
        : m_sink(sink), m_context(context), m_meter(meter), m_activity(std::move(activity))
    {
    }

    // libmtp's handler, on the libmtp thread: each piece of the object as it arrives.
    static std::uint16_t put(void *, void *self, std::uint32_t bytes, unsigned char *data,
                             std::uint32_t *taken)
    {
        *taken = bytes;
        return static_cast<Reader *>(self)->take(data, bytes) ? LIBMTP_HANDLER_RETURN_OK
                                                              : LIBMTP_HANDLER_RETURN_CANCEL;
    }

    // After the libmtp call: hands over what is gathered; whether the whole file came.
    bool finish(bool sent)
    {
        std::lock_guard lock(m_mutex);
        return sent && !stopping() && flush();
    }

    // The program's call returns: nothing is handed over from now on.
    void abandon()
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }

private:
    // Needs m_mutex. The meter is looked at only while the program still waits.
    bool stopping() const { return m_abandoned || m_meter.cancelled(); }

    bool take(const unsigned char *data, std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        if (stopping())
            return false;
        m_meter.add(static_cast<long long>(bytes));
        while (bytes > 0) {
            const std::size_t n = std::min(bytes, FileRead::kPieceBytes - m_pending.size());
            m_pending.insert(m_pending.end(), data, data + n);
            data += n;
            bytes -= n;
            if (m_pending.size() == FileRead::kPieceBytes && !flush())
                return false;
        }
        return true;
    }

    // Needs m_mutex: the program's call cannot return while its sink runs.
    bool flush()
    {
        if (m_pending.empty())
            return true;
        m_activity->programBegins();
        const int answer = m_sink(m_context, m_pending.data(), int(m_pending.size()));
        m_activity->programEnds(PhoneActivity::Clock::now());
        m_pending.clear();
        return answer == 0 && !m_meter.cancelled();
    }

    std::mutex m_mutex;
    bool m_abandoned = false;
    const P2kReadSink m_sink;
    void *const m_context;
    TransferMeter &m_meter;
    const std::shared_ptr<PhoneActivity> m_activity;
    std::vector<unsigned char> m_pending;
};

} // namespace

int readObject(MtpSession &session, unsigned sessionNumber, std::uint32_t id, std::uint64_t size,
               P2kReadSink sink, void *context, TransferMeter &meter)
{
    std::shared_ptr<PhoneActivity> activity = session.activity(sessionNumber);
    if (!activity)
        return kFailed;
    const auto reader = std::make_shared<Reader>(sink, context, meter, std::move(activity));
    const auto get = [reader, id](LIBMTP_mtpdevice_t *device) {
        LIBMTP_Clear_Errorstack(device);
        const int result =
            LIBMTP_Get_File_To_Handler(device, id, &Reader::put, reader.get(), nullptr, nullptr);
        LIBMTP_Clear_Errorstack(device);
        return reader->finish(result == 0);
    };
    meter.begin(P2K_ACTIVITY_SAVE, static_cast<long long>(size));
    const std::optional<bool> whole = session.request(sessionNumber, "a read", get);
    reader->abandon();
    meter.end();
    return whole.value_or(false) ? kOk : kFailed;
}

} // namespace p2k::mtp
