#include "phone/ConnectionWatch.h"

#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"

#include <mutex>

namespace
{

// Guards the current watch against the library's threads. Never destroyed: the library may
// still call while the process exits.
std::mutex &watchMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

ConnectionWatch *s_current = nullptr;

} // namespace

ConnectionWatch::ConnectionWatch(QObject *parent) : QObject(parent)
{
    std::lock_guard<std::mutex> lock(watchMutex());
    s_current = this;
}

ConnectionWatch::~ConnectionWatch()
{
    std::lock_guard<std::mutex> lock(watchMutex());
    // A newer watch may already be the one the library reaches.
    if (s_current == this)
        s_current = nullptr;
}

void ConnectionWatch::start()
{
    P2K_Init(&ConnectionWatch::procedure);
}

bool ConnectionWatch::poll()
{
    ++m_polls;
    return phoneConnected();
}

bool ConnectionWatch::phoneConnected()
{
    return P2K_GetStatus() == Wire::kStatusConnected;
}

// The library may call this from its own thread, even inside P2K_Init; queue it onto the
// watch's thread. Posting is safe while the watch lives, and Qt drops the call if it goes first.
void ConnectionWatch::procedure()
{
    std::lock_guard<std::mutex> lock(watchMutex());
    ConnectionWatch *watch = s_current;
    if (!watch)
        return;
    const quint64 polls = watch->m_polls.load();
    QMetaObject::invokeMethod(
        watch,
        [watch, polls] {
            if (watch->m_polls.load() == polls)
                emit watch->connected();
        },
        Qt::QueuedConnection);
}
