#pragma once

// The phone access library's eleven calls, exactly as the program makes them.
// The real library uses the Win32 standard convention on 32-bit Windows.

#if defined(_WIN32) && !defined(_WIN64)
#define P2K_CALL __stdcall
#else
#define P2K_CALL
#endif

#if defined(P2K_BUILDING_LIBRARY) && defined(__GNUC__)
#define P2K_EXPORT __attribute__((visibility("default")))
#else
#define P2K_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void(P2K_CALL *P2kConnectProc)(void);

P2K_EXPORT int P2K_CALL P2K_Init(void (*onConnect)(void));
P2K_EXPORT int P2K_CALL P2K_GetStatus(void);
P2K_EXPORT int P2K_CALL P2K_Restart(void);
P2K_EXPORT int P2K_CALL File_Count(void);
P2K_EXPORT int P2K_CALL File_List(void *entries, int count);
P2K_EXPORT int P2K_CALL File_VolInfo(void *buffer, int size);
P2K_EXPORT int P2K_CALL Seem_Read(int element, int record, int offset, int bytes, void *buffer);
P2K_EXPORT int P2K_CALL File_Delete(const char *path);
P2K_EXPORT int P2K_CALL File_Create(const char *path, int attributes);
P2K_EXPORT int P2K_CALL File_Write(const void *buffer, int bytes, int last);
P2K_EXPORT int P2K_CALL File_Close(void);

// An addition of this library's: why no phone is connected, for a person (while one is: "", or
// what could not be read of it). Other libraries with the same eleven calls may not have it, so
// the program looks it up before using it.
P2K_EXPORT const char *P2K_CALL P2K_StatusText(void);

#ifdef __cplusplus
}
#endif
