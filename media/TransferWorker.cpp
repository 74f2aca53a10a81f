/*
 * Runs one transfer job at a time on its own thread and hands the result back on the worker's
 * thread through a queued call to finish(), which emits finished. The worker and its thread share
 * a Shared block by shared_ptr. The thread posts only while owner is set, and the worker clears
 * owner under the mutex when it is destroyed or starts again, so a job that outlives its worker
 * posts nothing.
 */
#include "media/TransferWorker.h"

#include "media/Messages.h"
#include "media/RunError.h"

#include <atomic>
#include <mutex>
#include <new>

namespace
{
// Counts threads started and not yet ended across all workers, for anyLeftRunning().
std::atomic<int> s_threadsAtWork{0};
} // namespace

struct TransferWorker::Shared {
    std::mutex mutex;
    TransferWorker *owner = nullptr; // null once the worker is gone
    TransferControl control;
    std::atomic<bool> finished{false};
};

TransferWorker::TransferWorker(QObject *parent) : QObject(parent)
{
}

TransferWorker::~TransferWorker()
{
    if (m_shared) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    if (!m_thread.joinable())
        return;
    // A thread that has set finished is past its lock and needs only a moment to end; one still in
    // its job is detached and keeps Shared alive through its own copy.
    if (m_shared->finished)
        m_thread.join();
    else
        m_thread.detach();
}

void TransferWorker::start(Job job, const TransferCalls::Way &way)
{
    if (m_running)
        return;
    // The last thread has posted its result, so it is on its way out.
    if (m_thread.joinable())
        m_thread.join();
    if (m_shared) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    // Each run gets a fresh block, so done, total and cancelled start again from their initial
    // values.
    m_shared = std::make_shared<Shared>();
    m_shared->owner = this;
    m_way = way;
    m_running = true;
    ++s_threadsAtWork;
    m_thread = std::thread([shared = m_shared, job = std::move(job)] {
        std::any result;
        QString error;
        try {
            result = job(shared->control);
        } catch (const RunError &e) {
            error = e.message();
        } catch (const std::bad_alloc &) {
            error = Messages::text(Messages::kOutOfMemory);
        }
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Posted while the owner cannot go; Qt drops it if the owner goes before it runs.
            if (TransferWorker *owner = shared->owner) {
                QMetaObject::invokeMethod(
                    owner, [owner, result, error] { owner->finish(result, error); },
                    Qt::QueuedConnection);
            }
            shared->finished = true;
        }
        --s_threadsAtWork;
    });
}

void TransferWorker::finish(const std::any &result, const QString &error)
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    emit finished(result, error);
}

bool TransferWorker::cancel()
{
    if (!m_running || !m_way.canCancel)
        return false;
    m_shared->control.cancelled = true;
    TransferCalls::cancel();
    return true;
}

long long TransferWorker::done() const
{
    return m_shared ? m_shared->control.done.load() : 0;
}

long long TransferWorker::total() const
{
    return m_shared ? m_shared->control.total.load() : -1;
}

bool TransferWorker::anyLeftRunning()
{
    return s_threadsAtWork.load() > 0;
}
