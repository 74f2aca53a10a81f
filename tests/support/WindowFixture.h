#pragma once

#include "tests/support/FakePhone.h"
#include "ui/Application.h"
#include "ui/Media.h"

#include <QByteArray>
#include <QTest>
#include <QTimer>
#include <initializer_list>
#include <memory>

// Whether the window's own timers tick, or the caller drives the ticks.
enum class Ticks { ByCaller, Running };

// The main window as tests and benchmarks use it: made, shown and exposed, by default with its
// timers stopped so the caller drives the ticks. Null when it never got on screen.
inline std::unique_ptr<TOne> makeShownWindow(Ticks ticks = Ticks::ByCaller)
{
    auto window = std::make_unique<TOne>();
    if (ticks == Ticks::ByCaller) {
        window->Timer1->stop();
        window->Timer2->stop();
    }
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

// A file the fake phone holds when a window test starts: its phone path and size in bytes.
struct FakeFile {
    const char *path;
    unsigned size;
};

// The set-up the window tests share, inherited beside QObject: the fake phone seeded, the window
// made over it, and Read Phone done for the tests that start from a listing. The test's own
// init() picks the steps; its cleanup() resets w.
class WindowFixture
{
protected:
    // The fake library reset to a phone on volume "/a" that holds these files and this much
    // free memory.
    static void seedPhone(std::initializer_list<FakeFile> files, int freeKb = 0)
    {
        FakePhone::reset();
        FakePhone::State &phone = FakePhone::state();
        phone.volume = QByteArray("\0/a", 3);
        phone.freeBytes = freeKb * 1024;
        for (const FakeFile &file : files)
            FakePhone::addFile(file.path, file.size);
    }

    // The window made over the phone and on screen; false when it never got there.
    bool showWindow(Ticks ticks = Ticks::ByCaller)
    {
        w = makeShownWindow(ticks);
        return w != nullptr;
    }

    // Read Phone and the tick that takes the intro panel away; the call log then holds only
    // what the test itself makes the window do.
    void readPhone()
    {
        w->ReadPhLabClick();
        w->Timer1Timer();
        FakePhone::state().calls.clear();
    }

    std::unique_ptr<TOne> w;
};

// main() for a test of the window: the program's own application object, which shows the
// run-time errors that escape a command.
#define PHONEMEDIA_WINDOW_TEST_MAIN(TestClass)                                                     \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
