#pragma once

#include "p2kapi/include/Wire.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <vector>

// A scriptable stand-in for the phone library: tests tell it what to answer and read back
// every call the program made, in order.
namespace FakePhone
{

struct Record {
    unsigned char bytes[Wire::kRecordSize];
};

struct State {
    std::atomic<int> status{1};
    std::atomic<int> statusReads{0}; // P2K_GetStatus calls
    void (*connectProc)() = nullptr;
    // Call the procedure from inside P2K_Init, as a library may when a phone is already there.
    bool connectDuringInit = false;

    // Summary answers. Each buffer holds what Seem_Read writes; an empty one writes nothing.
    QByteArray model, firmware, flex;
    int freeBytes = 0;
    // File_VolInfo writes these bytes at the start of its buffer; empty writes nothing.
    QByteArray volume;

    // Listing: File_Count answers countOverride when set, else records.size(); File_List
    // fills at most fillLimit records (all when negative).
    std::vector<Record> records;
    bool useCountOverride = false;
    int countOverride = 0;
    int fillLimit = -1;

    // File_Delete answers this for a path; default 0.
    std::function<int(const char *path)> deleteAnswer;

    // Upload answers: what File_Create, File_Write and File_Close return (0 = success). A
    // File_Close that answers 0 stores the written bytes as a listed file, unless storeOnClose
    // is off (a library that claims success and keeps nothing); storedSizeChange is added to
    // the size it lists.
    int createAnswer = 0, writeAnswer = 0, closeAnswer = 0;
    bool storeOnClose = true;
    int storedSizeChange = 0;

    // Upload capture. When discardWrites is set, File_Write keeps only the byte count.
    QByteArray createdPath;
    QByteArray written;
    std::atomic<long long> writtenBytes{0};
    bool discardWrites = false;
    bool lastWriteHadZeroAfter = false;

    // What P2K_StatusText answers (why no phone is connected), and how often it was asked.
    QByteArray statusText;
    std::atomic<int> statusTextReads{0};

    // The optional transfer calls. An executable has them only when it links
    // phonemedia_fake_transfers, which shows them to the program's lookup; without it the
    // fake is a library of another maker with the eleven calls alone.
    unsigned abilities = 0x3;                 // P2K_ABLE_APPEND | P2K_ABLE_KEEP_OLD
    std::atomic<long long> announcedSize{-1}; // what File_SetSize said last
    // While set, each File_Write waits (as a slow phone would) until it is cleared, or until
    // P2K_Cancel when cancelStopsWrites; writeHeld says a write is waiting now.
    std::atomic<bool> holdWrites{false};
    std::atomic<bool> writeHeld{false};
    bool cancelStopsWrites = true;
    // P2K_Cancel during an upload: the write under way and the close answer -1, and with
    // KEEP_OLD nothing of the new file is stored.
    std::atomic<bool> cancelled{false};
    std::atomic<int> cancels{0};
    std::atomic<bool> uploading{false}; // between File_Create and File_Close
    // What P2K_Progress says outside an upload: the first walk of a phone, when walkDone >= 0.
    std::atomic<long long> walkDone{-1};
    std::atomic<long long> walkTotal{-1};
    // File_Read: a path's bytes are what `contents` holds for it, or else, for a path the
    // listing holds, as many bytes as it lists (bytesOf() says which); sent in pieces of at
    // most readPiece bytes. While holdReads is set, each piece after the first waits until it
    // is cleared or P2K_Cancel; readHeld says a piece is waiting now. failReadAfter >= 0: the
    // phone fails once it has sent that many bytes.
    QHash<QByteArray, QByteArray> contents;
    int readPiece = 1 << 20;
    std::atomic<bool> holdReads{false};
    std::atomic<bool> readHeld{false};
    long long failReadAfter = -1;
    std::atomic<bool> reading{false}; // inside File_Read
    std::atomic<long long> readBytes{0};
    std::atomic<long long> readTotal{-1};
    // The threads File_Read was called on.
    QStringList readsOnMainThread;

    // The calls that change the phone made on the program's main thread (the window's).
    QStringList changesOnMainThread;

    // Every call in order, e.g. "File_Delete(/a/mobile/audio/x.mp3)", "File_Write(5,4)".
    QStringList calls;
    // Runs on every recorded call, as the library is at work on it.
    std::function<void(const QString &call)> onCall;
    std::vector<QByteArray> deletedPaths;
    bool deleteGotNull = false;
};

State &state();
void reset();

// A record with this path, size and second value.
Record makeRecord(const QByteArray &path, unsigned size = 0, unsigned second = 0);
void addFile(const QByteArray &path, unsigned size = 0, unsigned second = 0);

// Calls whose text starts with the given name.
QStringList callsNamed(const QString &name);

// The calls that change the phone, in order: deletes, the upload's calls and restarts.
QStringList phoneChanges();

// Frees a held File_Write and stops holding.
void releaseWrites();
// Frees a held File_Read piece and stops holding.
void releaseReads();

// What File_Read sends for a path: its contents, or the listed size's worth of bytes that
// differ from file to file and from place to place; empty for a path the phone does not hold.
QByteArray bytesOf(const QByteArray &path);

// Summary reads so far: each reads the three identity elements once.
int summaryReads();

} // namespace FakePhone
