/*
 * Runs one upload at a time on a std::thread that shares a Shared block with the worker through a
 * shared_ptr. The thread calls Commands::upload and posts the result back as a queued call to
 * done(), which joins the thread and emits finished. cancel sets the flag in the shared control
 * and asks the library to stop. The destructor and start() clear the owner under the mutex, so a
 * thread that outlives its worker posts nothing. A count shared by all workers backs
 * anyLeftRunning().
 */
#include "media/UploadWorker.h"

#include "media/Messages.h"
#include "media/RunError.h"
#include "media/Upload.h"

#include <atomic>
#include <mutex>
#include <new>

namespace
{
// Raised on the caller's thread before the thread exists and lowered only after posting, so
// anyLeftRunning never misses a thread that has just started.
std::atomic<int> s_threadsAtWork{0};
} // namespace

struct UploadWorker::Shared {
    std::mutex mutex;
    UploadWorker *owner = nullptr; // null once the worker is gone
    Upload::Control control;
    // Set under the mutex after the result is posted; the destructor reads it to choose between
    // join and detach.
    std::atomic<bool> finished{false};
};

UploadWorker::UploadWorker(QObject *parent) : QObject(parent)
{
}

UploadWorker::~UploadWorker()
{
    // Clearing owner under the mutex means a thread that ends later finds null and posts nothing
    // to a freed object.
    if (m_shared) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    if (!m_thread.joinable())
        return;
    // A finished thread has only the counter decrement left, so joining is brief; one still inside
    // the library is detached rather than blocking the window.
    if (m_shared->finished)
        m_thread.join();
    else
        m_thread.detach();
}

void UploadWorker::start(MediaCategory category, const QString &path, double freeKb,
                         const TransferCalls::Way &way)
{
    // A second start while one runs is ignored.
    if (m_running)
        return;
    // The last thread has posted its result, so it is on its way out.
    if (m_thread.joinable())
        m_thread.join();
    if (m_shared) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    m_shared = std::make_shared<Shared>();
    m_shared->owner = this;
    m_way = way;
    m_running = true;
    ++s_threadsAtWork;
    // The lambda holds its own copies of the arguments and of shared, so it reads nothing from the
    // worker itself.
    m_thread = std::thread([shared = m_shared, category, path, freeKb, way] {
        Commands::UploadResult result;
        QString error;
        try {
            result = Commands::upload(category, path, freeKb, way, shared->control);
        } catch (const RunError &e) {
            error = e.message();
        } catch (const std::bad_alloc &) {
            error = Messages::text(Messages::kOutOfMemory);
        }
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Posted while the owner cannot go; Qt drops it if the owner goes before it runs.
            if (UploadWorker *owner = shared->owner) {
                QMetaObject::invokeMethod(
                    owner, [owner, result, error] { owner->done(result, error); },
                    Qt::QueuedConnection);
            }
            shared->finished = true;
        }
        --s_threadsAtWork;
    });
}

void UploadWorker::done(const Commands::UploadResult &result, const QString &error)
{
    // Cleared before emitting, so a slot that starts the next upload is not turned away.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    emit finished(result, error);
}

bool UploadWorker::cancel()
{
    // The flag reaches the running upload through the shared control, and TransferCalls::cancel
    // asks the library to drop the piece under way.
    if (!m_running || !m_way.canCancel)
        return false;
    m_shared->control.cancelled = true;
    TransferCalls::cancel();
    return true;
}

long long UploadWorker::sent() const
{
    // Before the first start there is no block, so 0 bytes sent and -1 for an unknown length.
    return m_shared ? m_shared->control.sent.load() : 0;
}

long long UploadWorker::total() const
{
    return m_shared ? m_shared->control.total.load() : -1;
}

bool UploadWorker::anyLeftRunning()
{
    return s_threadsAtWork.load() > 0;
}
