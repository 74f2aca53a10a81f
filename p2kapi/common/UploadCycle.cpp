#include "p2kapi/common/UploadCycle.h"

#include "p2kapi/common/PhoneBackend.h"

namespace p2k
{

int UploadCycle::create(const Open &open, StillThere stillThere)
{
    std::lock_guard lock(m_mutex);
    // Whatever was open before is abandoned, never half-written into place.
    m_target.reset();
    m_stillThere = std::move(stillThere);
    m_target = open();
    return m_target ? kOk : kFailed;
}

bool UploadCycle::alive()
{
    if (m_target && (!m_stillThere || m_stillThere()))
        return true;
    // Unplugged or restarted mid-transfer: the file never arrives.
    m_target.reset();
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
    if (m_target->write(buffer, std::size_t(bytes)))
        return kOk;
    m_target.reset();
    return kFailed;
}

int UploadCycle::close()
{
    std::lock_guard lock(m_mutex);
    if (!alive())
        return kFailed;
    const std::unique_ptr<UploadTarget> target = std::move(m_target);
    return target->commit() ? kOk : kFailed;
}

} // namespace p2k
