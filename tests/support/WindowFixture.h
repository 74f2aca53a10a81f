#pragma once

#include "ui/Application.h"
#include "ui/Media.h"

#include <QTest>
#include <QTimer>
#include <memory>

// The main window as tests and benchmarks use it: made, its timers stopped so the caller
// drives the ticks, shown and exposed. Null when it never got on screen.
inline std::unique_ptr<TOne> makeShownWindow()
{
    auto window = std::make_unique<TOne>();
    window->Timer1->stop();
    window->Timer2->stop();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

// main() for a test of the window: the program's own application object, which shows the
// run-time errors that escape a command.
#define PHONEMEDIA_WINDOW_TEST_MAIN(TestClass)                                                     \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
