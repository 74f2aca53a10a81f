// Linked into a start-up child: prints the monotonic time at which the first frame has been
// painted and handed to the window system, then ends the program's event loop.
#include "bench/BenchCommon.h"

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>

namespace
{

class FirstPaintProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_seen = true;
            // Queued: it runs once the whole frame this paint belongs to has been flushed.
            QMetaObject::invokeMethod(this, &FirstPaintProbe::report, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void report()
    {
        std::printf("%lld\n", static_cast<long long>(Bench::wallNs()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    bool m_seen = false;
};

// Runs inside the application object's constructor, before any window exists.
void installProbe()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new FirstPaintProbe(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
