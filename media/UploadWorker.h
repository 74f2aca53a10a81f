#pragma once

#include "media/Categories.h"
#include "media/Commands.h"
#include "phone/TransferCalls.h"

#include <QObject>
#include <QString>
#include <memory>
#include <thread>

// One file's upload on a thread of its own, so the window keeps painting and answering while
// the library works. The result comes back on the worker object's thread.
class UploadWorker : public QObject
{
    Q_OBJECT

public:
    explicit UploadWorker(QObject *parent = nullptr);
    // A thread the library still holds is left to finish on its own; see anyLeftRunning().
    ~UploadWorker() override;

    bool running() const { return m_running; }
    const TransferCalls::Way &way() const { return m_way; }

    // Starts uploading path into the category's folder, with freeKb for the space rule.
    void start(MediaCategory category, const QString &path, double freeKb,
               const TransferCalls::Way &way);
    // Asks the upload under way to stop; false when the library cannot stop it.
    bool cancel();

    // Bytes the library has taken so far, and the file's length (-1 until it is opened).
    long long sent() const;
    long long total() const;

    // Whether an upload thread is still at work in the library, even one a gone worker left;
    // the program then ends without running the library's clean-up under it.
    static bool anyLeftRunning();

signals:
    // How the upload went; error is the run-time error it stopped with, empty when none.
    void finished(const Commands::UploadResult &result, const QString &error);

private:
    struct Shared;
    void done(const Commands::UploadResult &result, const QString &error);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    TransferCalls::Way m_way;
    bool m_running = false;
};
