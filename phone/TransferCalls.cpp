/*
 * Looks up the library's optional transfer calls with dlsym and keeps one bound set in a
 * function-local static. From that set it works out how uploads and saves may proceed. bound()
 * binds the program's own library on first use unless bind() ran before, and way(), readWay(),
 * progress() and cancel() all go through bound().
 */
#include "phone/TransferCalls.h"

#include <dlfcn.h>

namespace TransferCalls
{

namespace
{

template <typename Call> Call symbol(void *handle, const char *name)
{
    // dlsym gives null for a missing name, so each absent call stays nullptr in Calls.
    return reinterpret_cast<Call>(::dlsym(handle, name));
}

struct Binding {
    bool bound = false;
    Calls calls;
};

Binding &binding()
{
    static Binding b;
    return b;
}

} // namespace

Calls lookUp(void *handle)
{
    Calls calls;
    calls.abilities = symbol<AbilitiesCall>(handle, "P2K_Abilities");
    calls.setSize = symbol<SetSizeCall>(handle, "File_SetSize");
    calls.progress = symbol<ProgressCall>(handle, "P2K_Progress");
    calls.cancel = symbol<CancelCall>(handle, "P2K_Cancel");
    calls.read = symbol<ReadCall>(handle, "File_Read");
    return calls;
}

void bind(void *handle)
{
    binding().calls = lookUp(handle);
    binding().bound = true;
}

const Calls &bound()
{
    if (!binding().bound)
        bind(RTLD_DEFAULT);
    return binding().calls;
}

Way wayFor(const Calls &calls, unsigned abilities)
{
    Way way;
    // Without the abilities call no bit counts, so every field except reportsProgress comes out
    // false.
    if (!calls.abilities)
        abilities = 0;
    way.pieces = (abilities & P2K_ABLE_APPEND) != 0;
    way.keepsOld = (abilities & P2K_ABLE_KEEP_OLD) != 0;
    // A library that appends but lacks File_SetSize still takes the upload in pieces, only without
    // announcing the size.
    way.announcesSize = way.pieces && calls.setSize;
    // Stopping between pieces needs the library to drop what it has taken so far.
    way.canCancel = way.pieces && calls.cancel;
    way.reportsProgress = calls.progress != nullptr;
    return way;
}

Way way()
{
    const Calls &calls = bound();
    return wayFor(calls, calls.abilities ? calls.abilities() : 0u);
}

bool canRead()
{
    return bound().read != nullptr;
}

Way readWay()
{
    Way way;
    way.pieces = true;
    way.canCancel = true;
    way.reportsProgress = bound().progress != nullptr;
    return way;
}

std::optional<P2kProgress> progress()
{
    const Calls &calls = bound();
    if (!calls.progress)
        return std::nullopt;
    // Preset to no activity, 0 and -1, so fields the call leaves unwritten keep known values; any
    // non-zero return counts as no answer.
    P2kProgress p{P2K_ACTIVITY_NONE, 0, -1};
    if (calls.progress(&p) != 0)
        return std::nullopt;
    return p;
}

bool cancel()
{
    const Calls &calls = bound();
    if (!calls.cancel)
        return false;
    // True means the request was passed on, not that the transfer has already stopped.
    calls.cancel();
    return true;
}

} // namespace TransferCalls
