#pragma once

#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"

#include <array>
#include <cstddef>
#include <string>

namespace p2k
{

// ---- Answers ------------------------------------------------------------------------------
// The program relies on two answers only: P2K_GetStatus 1 for a usable phone, File_Delete 0
// for a deleted file. The others are this library's own, the same from every transport.
constexpr int kOk = Wire::kSuccess;
constexpr int kFailed = -1;
constexpr int kNotDeleted = 1;

// ---- The phone's identity, as Seem_Read gives it --------------------------------------------
// Each text sits in a 64-byte settings record at its element's offset, cut to its length; the
// model is stored with a zero after each character. Texts are the phone's 1251 bytes.
struct Identity {
    std::string model, firmware, flex;
};

struct IdentityField {
    Wire::IdentityElement where;
    std::string Identity::*text;
    std::size_t maxChars;
    std::size_t stride;
};

constexpr int kIdentityRecordBytes = 64;
constexpr std::array<IdentityField, 3> kIdentityFields{{
    {Wire::kModel, &Identity::model, 4, 2},
    {Wire::kFirmware, &Identity::firmware, 16, 1},
    {Wire::kFlex, &Identity::flex, 15, 1},
}};

// The field that holds a text (every text of Identity has one).
constexpr const IdentityField &identityField(std::string Identity::*text)
{
    std::size_t i = 0;
    while (i + 1 < kIdentityFields.size() && kIdentityFields[i].text != text)
        ++i;
    return kIdentityFields[i];
}

// How many characters of a text the phone keeps.
constexpr std::size_t identityMaxChars(std::string Identity::*text)
{
    return identityField(text).maxChars;
}

// Answers one Seem_Read from an identity: kOk with `bytes` bytes of the record from `offset`,
// or kFailed for an element the phone does not have or a read outside its record.
int readIdentity(const Identity &identity, int element, int record, int offset, int bytes,
                 void *buffer);

// Fills File_VolInfo's buffer for a volume letter (as much of it as `size` allows).
void writeVolumeInfo(void *buffer, int size, char volume);

// ---- A transport ----------------------------------------------------------------------------
// One way of reaching a phone, behind the library's eleven calls (P2kApi.cpp forwards each
// call to the transport chosen at the first call). The contract every transport keeps:
//
// Threads. Any call may come while another runs on a second thread: the program polls
// P2K_GetStatus three times a second, between and beside the calls of an upload or a delete.
// status() and statusText() answer from what the transport already knows and never wait on
// the phone; the upload calls are serialised by the transport (UploadCycle), so a second
// createFile waits for a running closeFile and then abandons nothing of it. The connection
// procedure is called from the transport's own thread (the watcher, or the MTP device thread),
// never with a lock of the transport's held, so the program may call straight back in.
//
// Calls, and what each returns:
//   init(proc)        kOk once the transport watches for its phone; proc is called once each
//                     time a phone comes online (and once more for a phone that is already
//                     online when init is called again). kFailed if no watch could start.
//   status()          1 (Wire::kStatusConnected) while a phone is connected and usable; 0 else.
//   restart()         kOk when a restart began: the phone is offline until the watcher sees it
//                     again and calls proc; an upload under way is lost. kFailed without a phone.
//   fileCount()       how many files fileList would fill, clamped to INT_MAX; 0 without a phone.
//   fileList(e, n)    fills up to n 512-byte listing records (Wire.h), sorted by path, with the
//                     phone's files (a card's or an MTP storage's: those of the three media
//                     folders), each path at most Wire::kPathField - 1 bytes and one that
//                     deleteFile accepts for exactly that file; returns how many.
//   volumeInfo(b, n)  free bytes, clamped to INT_MAX; b gets the separator and volume letter.
//   seemRead(...)     the identity texts, through readIdentity; kFailed without a phone.
//   deleteFile(path)  kOk when this call removed the file; kNotDeleted otherwise (no phone, a
//                     path outside the media folders, no such file, the phone refused).
//   createFile(p, a)  kOk when an upload to p has begun; any upload begun before is abandoned
//                     and never lands. kFailed for a path the listing could not carry back, one
//                     outside the media folders, or no phone. `a` is ignored.
//   writeFile(b, n, l) appends n bytes of b to the open upload; kOk or kFailed. A zero-byte
//                     write (an empty file is written that way) is a write that succeeds and
//                     adds nothing. The third argument says nothing the byte count does not.
//                     After a failed write the upload never lands.
//   closeFile()       kOk only when the whole file is on the phone under its path, replacing
//                     the file that was there; otherwise kFailed, and no part of this upload
//                     is listed or left on the phone (what a phone that went away kept is
//                     removed once it is back), and the file it was to replace is still there,
//                     byte for byte: the virtual phone and a card write a staging file beside
//                     it and rename it over at the close; an MTP phone gets the new object
//                     under a staging name in the same folder, which no listing shows, and
//                     only once the phone has confirmed it whole is the old object renamed
//                     aside, the new one renamed to its name and the old one deleted (a phone
//                     that refuses a rename keeps its old file, and is then treated as one
//                     that cannot rename until it is unplugged; one that cannot rename at all
//                     has the old file deleted right before the send). A phone that went away
//                     or restarted since createFile fails it.
//   statusText()      why no phone is connected, for a person; while one is, "" or what the
//                     transport could not read of it (a listing cut short at a limit).
//
// Additions, beyond the eleven calls (P2kApi.h says what each promises the program):
//   abilities()       P2K_ABLE_APPEND | P2K_ABLE_KEEP_OLD on every transport (UploadCycle).
//   expectSize(n)     kOk, and the next createFile begins a file of n bytes: a write beyond
//                     them fails the upload, and so does a close short of them. An MTP phone
//                     then takes each write as it comes, into one send begun at createFile,
//                     holding a few MiB at most; without it, MTP gathers the file and sends it
//                     at closeFile. kFailed for a negative n.
//   progress()        from the transport's TransferMeter, any thread, never waiting: an upload
//                     counts the bytes the phone (or the staging file) has taken, of n (-1
//                     without expectSize); an MTP phone's first walk counts P2K_ACTIVITY_
//                     READING_PHONE as files and folders read, of those its listings named so
//                     far, while status() is still 0.
//   cancel()          any thread, never waiting: the writeFile or closeFile running (or the next
//                     one) returns kFailed within about a second, and the upload leaves nothing,
//                     as a failed closeFile. An MTP send is stopped at its next piece (libmtp's
//                     handler cancels), and what arrived is removed before the call returns.
//                     Without an upload under way it does nothing.
//   readFile(p, s, c) a phone file's bytes, in pieces, to the program's sink; see File_Read.
//                     kOk when every byte of the file at p (a path fileList gives, below the
//                     three media folders) went to the sink, in order, in pieces of 1 to
//                     FileRead::kPieceBytes bytes, each answered 0. kFailed for no phone, any
//                     other path (no escape through a link or ".."), no plain file there, a
//                     failed read, the phone gone since the read began, a sink that answered
//                     non-zero (it is not called again) or cancel(). Reads only: no request
//                     that writes, and the listing and every stored byte stay as they were.
//                     progress() counts the bytes read, as P2K_ACTIVITY_SAVE of the file's size.
//                     The virtual phone and a card call the sink on the caller's thread, MTP on
//                     its libmtp thread inside the phone's GetObject; either way the sink calls
//                     nothing of the library's but progress, cancel, status and statusText, and
//                     is never called once readFile has returned.
// No call throws into the caller.
class PhoneBackend
{
public:
    using ConnectProc = void (*)();

    virtual ~PhoneBackend() = default;

    virtual int init(ConnectProc proc) = 0;
    virtual int status() = 0;
    virtual int restart() = 0;
    virtual int fileCount() = 0;
    virtual int fileList(void *entries, int count) = 0;
    virtual int volumeInfo(void *buffer, int size) = 0;
    virtual int seemRead(int element, int record, int offset, int bytes, void *buffer) = 0;
    virtual int deleteFile(const char *path) = 0;
    virtual int createFile(const char *path, int attributes) = 0;
    virtual int writeFile(const void *buffer, int bytes, int last) = 0;
    virtual int closeFile() = 0;

    virtual std::string statusText() { return {}; }

    virtual unsigned abilities() { return 0; }
    virtual int expectSize(long long bytes) { return bytes < 0 ? kFailed : kOk; }
    virtual P2kProgress progress() { return P2kProgress{P2K_ACTIVITY_NONE, 0, -1}; }
    virtual void cancel() {}
    virtual int readFile(const char *, P2kReadSink, void *) { return kFailed; }
};

// Which phone the library reaches: $P2K_PHONE, read once when the library starts.
//   unset, empty or "virtual"  the virtual phone (a folder standing for a phone)
//   "mtp"                      the first MTP device
//   an absolute folder path    a mounted memory card or mass-storage phone
constexpr const char *kPhoneVariable = "P2K_PHONE";

} // namespace p2k
