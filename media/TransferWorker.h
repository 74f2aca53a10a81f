#pragma once

#include "media/TransferControl.h"
#include "phone/TransferCalls.h"

#include <QObject>
#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <thread>

// One transfer (an upload, or a save off the phone) on a thread of its own, so the window keeps
// painting and answering while the library works. The result comes back on the worker object's
// thread.
class TransferWorker : public QObject
{
    Q_OBJECT

public:
    // The transfer itself, run on the worker's thread; what it returns is handed back as it is.
    using Job = std::function<std::any(TransferControl &)>;

    explicit TransferWorker(QObject *parent = nullptr);
    // A thread the library still holds is left to finish on its own; see anyLeftRunning().
    ~TransferWorker() override;

    bool running() const { return m_running; }
    const TransferCalls::Way &way() const { return m_way; }

    // Starts the job; way says how the library takes it (a second call meanwhile, a cancel).
    void start(Job job, const TransferCalls::Way &way);
    // Asks the transfer under way to stop; false when the library cannot stop it.
    bool cancel();

    // Bytes moved so far, and the file's length (-1 until it is known).
    long long done() const;
    long long total() const;

    // Whether a transfer thread is still at work in the library, even one a gone worker left;
    // the program then ends without running the library's clean-up under it.
    static bool anyLeftRunning();

signals:
    // What the job returned (nothing when it stopped with an error), and the run-time error it
    // stopped with, empty when none.
    void finished(const std::any &result, const QString &error);

private:
    struct Shared;
    void finish(const std::any &result, const QString &error);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    TransferCalls::Way m_way;
    bool m_running = false;
};
