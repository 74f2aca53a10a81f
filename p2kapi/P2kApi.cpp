// The library's eleven calls, and its additions. Nothing may escape into the
// caller, which may be C.
#include "p2kapi/include/P2kApi.h"

#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/NoPhone.h"
#include "p2kapi/folder/FolderPhone.h"
#include "p2kapi/mtp/MtpPhone.h"
#include "p2kapi/virtual/VirtualPhone.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

namespace
{

p2k::PhoneBackend &choose()
{
    const char *value = std::getenv(p2k::kPhoneVariable);
    const std::string choice = value ? value : "";
    if (choice.empty() || choice == "virtual")
        return p2k::vphone::VirtualPhone::instance();
    if (choice == "mtp")
        return p2k::mtp::MtpPhone::instance();
    if (choice.front() == '/') {
        static p2k::card::FolderPhone folder(choice, p2k::FolderMap::load());
        return folder;
    }
    // Relative to what? The library cannot know the folder the program was started in.
    if (choice.find('/') != std::string::npos || choice.front() == '.' || choice.front() == '~') {
        static p2k::NoPhone relative(std::string(p2k::kPhoneVariable) + "=" + choice +
                                     " is a relative folder; give the card's folder as an "
                                     "absolute path, such as /media/me/CARD");
        return relative;
    }
    static p2k::NoPhone unknown(std::string(p2k::kPhoneVariable) + "=" + choice +
                                " is not \"virtual\", \"mtp\" or an absolute folder");
    return unknown;
}

// Chosen once, at the first call: the program sets the variable before it starts the library.
p2k::PhoneBackend &backend()
{
    static p2k::PhoneBackend &chosen = choose();
    return chosen;
}

template <typename Call> int guarded(int onError, Call call) noexcept
{
    try {
        return call(backend());
    } catch (...) {
        return onError;
    }
}

} // namespace

extern "C" {

int P2K_CALL P2K_Init(void (*onConnect)(void))
{
    return guarded(p2k::kFailed, [&](p2k::PhoneBackend &p) { return p.init(onConnect); });
}

int P2K_CALL P2K_GetStatus(void)
{
    return guarded(0, [](p2k::PhoneBackend &p) { return p.status(); });
}

int P2K_CALL P2K_Restart(void)
{
    return guarded(p2k::kFailed, [](p2k::PhoneBackend &p) { return p.restart(); });
}

int P2K_CALL File_Count(void)
{
    return guarded(0, [](p2k::PhoneBackend &p) { return p.fileCount(); });
}

int P2K_CALL File_List(void *entries, int count)
{
    return guarded(0, [&](p2k::PhoneBackend &p) { return p.fileList(entries, count); });
}

int P2K_CALL File_VolInfo(void *buffer, int size)
{
    return guarded(0, [&](p2k::PhoneBackend &p) { return p.volumeInfo(buffer, size); });
}

int P2K_CALL Seem_Read(int element, int record, int offset, int bytes, void *buffer)
{
    return guarded(p2k::kFailed, [&](p2k::PhoneBackend &p) {
        return p.seemRead(element, record, offset, bytes, buffer);
    });
}

int P2K_CALL File_Delete(const char *path)
{
    return guarded(p2k::kNotDeleted, [&](p2k::PhoneBackend &p) { return p.deleteFile(path); });
}

int P2K_CALL File_Create(const char *path, int attributes)
{
    return guarded(p2k::kFailed,
                   [&](p2k::PhoneBackend &p) { return p.createFile(path, attributes); });
}

int P2K_CALL File_Write(const void *buffer, int bytes, int last)
{
    return guarded(p2k::kFailed,
                   [&](p2k::PhoneBackend &p) { return p.writeFile(buffer, bytes, last); });
}

int P2K_CALL File_Close(void)
{
    return guarded(p2k::kFailed, [](p2k::PhoneBackend &p) { return p.closeFile(); });
}

// Why no phone is connected, in a sentence; while one is, "" or what could not be read of it
// (a listing cut short at a limit). The text stays valid until the next call from any thread,
// which the program, calling from one thread only, never makes between reading it and copying
// it.
const char *P2K_CALL P2K_StatusText(void)
{
    static std::mutex mutex;
    static std::string text;
    std::lock_guard<std::mutex> lock(mutex);
    try {
        text = backend().statusText();
    } catch (...) {
        text.clear();
    }
    return text.c_str();
}

unsigned P2K_CALL P2K_Abilities(void)
{
    return unsigned(guarded(0, [](p2k::PhoneBackend &p) { return int(p.abilities()); }));
}

int P2K_CALL File_SetSize(long long bytes)
{
    return guarded(p2k::kFailed, [&](p2k::PhoneBackend &p) { return p.expectSize(bytes); });
}

int P2K_CALL P2K_Progress(P2kProgress *progress)
{
    if (!progress)
        return p2k::kFailed;
    *progress = P2kProgress{P2K_ACTIVITY_NONE, 0, -1};
    return guarded(p2k::kFailed, [&](p2k::PhoneBackend &p) {
        *progress = p.progress();
        return p2k::kOk;
    });
}

void P2K_CALL P2K_Cancel(void)
{
    guarded(0, [](p2k::PhoneBackend &p) {
        p.cancel();
        return 0;
    });
}

int P2K_CALL File_Read(const char *path, P2kReadSink sink, void *context)
{
    if (!path || !sink)
        return p2k::kFailed;
    return guarded(p2k::kFailed,
                   [&](p2k::PhoneBackend &p) { return p.readFile(path, sink, context); });
}

} // extern "C"
