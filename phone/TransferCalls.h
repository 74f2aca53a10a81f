#pragma once

#include "p2kapi/include/P2kApi.h"

#include <optional>

// The library's optional transfer calls: streaming writes, keeping the old file, a progress
// counter and a cancel. Another library with only the eleven calls lacks them, so they are looked
// up by name once, when the program binds the library; a library without them gets exactly the
// upload every phone library takes.
namespace TransferCalls
{

using AbilitiesCall = unsigned(P2K_CALL *)();
using SetSizeCall = int(P2K_CALL *)(long long);
using ProgressCall = int(P2K_CALL *)(P2kProgress *);
using CancelCall = void(P2K_CALL *)();
using ReadCall = int(P2K_CALL *)(const char *, P2kReadSink, void *);

struct Calls {
    AbilitiesCall abilities = nullptr;
    SetSizeCall setSize = nullptr;
    ProgressCall progress = nullptr;
    CancelCall cancel = nullptr;
    ReadCall read = nullptr; // File_Read: without it nothing can be saved off the phone
};

// The calls the library behind a dlopen() handle has (RTLD_DEFAULT: any loaded one).
Calls lookUp(void *handle);

// Binds the calls of the library behind the handle (RTLD_DEFAULT: the one the program is
// linked to). Before any transfer starts: the calls are read without a lock afterwards.
void bind(void *handle);
// The bound calls; the program's own library when bind() was never called.
const Calls &bound();

// How an upload through the bound library goes.
struct Way {
    bool pieces = false;        // File_Write may be called for each piece, appending
    bool keepsOld = false;      // File_Create keeps the old file until File_Close: no delete first
    bool announcesSize = false; // File_SetSize before File_Create
    bool canCancel = false;     // a transfer in pieces can be stopped (P2K_Cancel)
    bool reportsProgress = false;

    bool operator==(const Way &o) const
    {
        return pieces == o.pieces && keepsOld == o.keepsOld && announcesSize == o.announcesSize &&
               canCancel == o.canCancel && reportsProgress == o.reportsProgress;
    }
};
// Asks the library what it can do (a library call, so not while another runs).
Way way();
// The same from given calls and abilities; for tests.
Way wayFor(const Calls &calls, unsigned abilities);

// Whether the bound library reads phone files (File_Read), so the program can save them.
bool canRead();
// How a save goes: File_Read hands its pieces over as they come and takes the poll meanwhile;
// it stops when the sink says so even where the library has no cancel of its own.
Way readWay();

// The library's progress counter; nothing without the call. Any thread, any time.
std::optional<P2kProgress> progress();
// Asks the library to stop the transfer under way; false when it has no cancel. Any thread.
bool cancel();

} // namespace TransferCalls
