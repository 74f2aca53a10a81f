#pragma once

#include "media/Messages.h"
#include "media/RunError.h"

#include <QApplication>
#include <new>

// The application object: run-time errors that escape a handler end up here and are shown
// once in the error box, after which the program goes on.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The program file's name without folder and extension, letters after the first in lower
    // case.
    static QString titleFor(const QString &programPath);
    // The running program's title, the caption of its error box.
    static QString title();
    // The error text as the box shows it: a full stop is added when the last character's code
    // is above that of "." (0x2E), so after letters and digits, but also after "/" and ":";
    // nothing after an empty text or after ".", "-", "," or a blank.
    static QString errorText(const QString &message);

    static void showError(const QString &message);

    // Runs a command and shows the run-time error it stops with. Widget signals reach commands
    // through this: Qt's widget code is built without exception support and must not be
    // unwound through.
    template <typename Command> static void run(Command &&command)
    {
        try {
            command();
        } catch (const RunError &error) {
            showError(error.message());
        } catch (const std::bad_alloc &) {
            showError(Messages::text(Messages::kOutOfMemory));
        }
    }
};
