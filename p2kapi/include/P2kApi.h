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

// ---- Transfers: more additions of this library's, each looked up by name like the one above.

// What this library's uploads can do beyond one File_Write of the whole file, as bits.
// P2K_ABLE_APPEND: File_Write may be called several times, each appending.
// P2K_ABLE_KEEP_OLD: File_Create over an existing file keeps it, byte for byte, until
// File_Close succeeds; a failed or cancelled upload leaves it as it was, so no File_Delete is
// needed first.
#define P2K_ABLE_APPEND 0x1u
#define P2K_ABLE_KEEP_OLD 0x2u
P2K_EXPORT unsigned P2K_CALL P2K_Abilities(void);

// The size in bytes of the file the next File_Create begins. A phone that must know a file's
// size before its bytes (MTP) then takes each File_Write as it comes instead of gathering the
// file until File_Close. The upload fails at File_Close when the writes do not add up to it.
// 0, or -1 for a negative size.
P2K_EXPORT int P2K_CALL File_SetSize(long long bytes);

// What the library is busy with, for a progress bar.
#define P2K_ACTIVITY_NONE 0
#define P2K_ACTIVITY_UPLOAD 1        // done/total: bytes the phone has taken, of the file's
#define P2K_ACTIVITY_READING_PHONE 2 // done/total: files read so far, of those known so far
#define P2K_ACTIVITY_SAVE 3          // done/total: bytes read off the phone, of the file's
typedef struct P2kProgress {
    int activity;
    long long done;
    long long total; // -1 while unknown
} P2kProgress;
// Fills *progress and returns 0; any thread, at any time, and it never waits on the phone.
P2K_EXPORT int P2K_CALL P2K_Progress(P2kProgress *progress);

// Stops the transfer under way; any thread may call it. The File_Write or File_Close running
// (or the next one) returns -1 within about a second, and nothing of that upload stays on the
// phone. Without a transfer under way it does nothing; File_Create starts afresh.
P2K_EXPORT void P2K_CALL P2K_Cancel(void);

// Reads a phone file, a path as File_List gives it, in pieces: `sink` gets each piece in
// order (never zero bytes, at most 1 MiB) and answers 0 to go on, anything else to stop.
// 0 when the whole file came; -1 otherwise (no phone, no such file, the phone failed, the
// sink stopped, or P2K_Cancel). Nothing on the phone changes. The sink may be called on a
// thread of the library's; it calls nothing of the library's but P2K_Progress, P2K_Cancel,
// P2K_GetStatus and P2K_StatusText, and it is never called once File_Read has returned.
typedef int(P2K_CALL *P2kReadSink)(void *context, const void *data, int bytes);
P2K_EXPORT int P2K_CALL File_Read(const char *path, P2kReadSink sink, void *context);

#ifdef __cplusplus
}
#endif
