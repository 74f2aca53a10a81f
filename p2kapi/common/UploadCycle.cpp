#include "p2kapi/common/UploadCycle.h"

#include "p2kapi/common/PhoneBackend.h"

#include <utility>

namespace p2k
{

int UploadCycle::expectSize(long long bytes)
{
    if (bytes < 0)
        return kFailed;
    std::lock_guard lock(m_mutex);
    m_nextSize = std::uint64_t(bytes);
    return kOk;
}

int UploadCycle::create(const Open &open, StillThere stillThere)
{
    std::lock_guard lock(m_mutex);
    // Whatever was open before is abandoned, never half-written into place.
    drop();
    m_size = std::exchange(m_nextSize, std::nullopt);
    m_written = 0;
    m_stillThere = std::move(stillThere);
    // Begun before the target opens: a cancel while it opens is heard by the first write.
    m_meter.begin(P2K_ACTIVITY_UPLOAD, m_size ? static_cast<long long>(*m_size) : -1);
    m_target = open(m_size);
    if (m_target)
        return kOk;
    m_meter.end();
    return kFailed;
}

void UploadCycle::drop()
{
    m_target.reset();
    m_meter.end();
}

bool UploadCycle::alive()
{
    if (m_target && !m_meter.cancelled() && (!m_stillThere || m_stillThere()))
        return true;
    // Unplugged, restarted or cancelled mid-transfer: the file never arrives.
    drop();
    return false;
}

int UploadCycle::write(const void *buffer, int bytes)
{
    if (bytes < 0 || (!buffer && bytes > 0))
        return kFailed;
    std::lock_guard lock(m_mutex);
    if (!alive())
        return kFailed;
    // An empty file is written with no bytes at all; that write has done all it was asked.
    if (bytes == 0)
        return kOk;
    const auto n = static_cast<std::uint64_t>(bytes);
    // More than the file announced: the size the phone was told would be wrong.
    if (m_size && n > *m_size - m_written) {
        drop();
        return kFailed;
    }
    if (!m_target->write(buffer, std::size_t(n))) {
        drop();
        return kFailed;
    }
    m_written += n;
    if (!m_target->countsProgress())
        m_meter.add(static_cast<long long>(n));
    return kOk;
}

int UploadCycle::close()
{
    std::lock_guard lock(m_mutex);
    if (!alive())
        return kFailed;
    const std::unique_ptr<UploadTarget> target = std::move(m_target);
    // Fewer bytes than announced: the file is not whole.
    const bool whole = !m_size || m_written == *m_size;
    const bool done = whole && target->commit();
    m_meter.end();
    return done ? kOk : kFailed;
}

} // namespace p2k
