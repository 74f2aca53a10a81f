// The library's eleven calls. Nothing may escape into the caller, which may be C.
#include "phone/P2kApi.h"

#include "p2kapi/virtual/VirtualPhone.h"

#include <exception>

using vphone::VirtualPhone;

namespace
{

template <typename Call> int guarded(int onError, Call call) noexcept
{
    try {
        return call(VirtualPhone::instance());
    } catch (...) {
        return onError;
    }
}

} // namespace

extern "C" {

int P2K_CALL P2K_Init(void (*onConnect)(void))
{
    return guarded(-1, [&](VirtualPhone &p) { return p.init(onConnect); });
}

int P2K_CALL P2K_GetStatus(void)
{
    return guarded(0, [](VirtualPhone &p) { return p.status(); });
}

int P2K_CALL P2K_Restart(void)
{
    return guarded(-1, [](VirtualPhone &p) { return p.restart(); });
}

int P2K_CALL File_Count(void)
{
    return guarded(0, [](VirtualPhone &p) { return p.fileCount(); });
}

int P2K_CALL File_List(void *entries, int count)
{
    return guarded(0, [&](VirtualPhone &p) { return p.fileList(entries, count); });
}

int P2K_CALL File_VolInfo(void *buffer, int size)
{
    return guarded(0, [&](VirtualPhone &p) { return p.volumeInfo(buffer, size); });
}

int P2K_CALL Seem_Read(int element, int record, int offset, int bytes, void *buffer)
{
    return guarded(
        -1, [&](VirtualPhone &p) { return p.seemRead(element, record, offset, bytes, buffer); });
}

int P2K_CALL File_Delete(const char *path)
{
    return guarded(1, [&](VirtualPhone &p) { return p.deleteFile(path); });
}

int P2K_CALL File_Create(const char *path, int attributes)
{
    return guarded(-1, [&](VirtualPhone &p) { return p.createFile(path, attributes); });
}

int P2K_CALL File_Write(const void *buffer, int bytes, int last)
{
    return guarded(-1, [&](VirtualPhone &p) { return p.writeFile(buffer, bytes, last); });
}

int P2K_CALL File_Close(void)
{
    return guarded(-1, [](VirtualPhone &p) { return p.closeFile(); });
}

} // extern "C"
