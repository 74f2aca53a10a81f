/*
 * Implements the phone library's C calls against one process-wide State that tests script
 * beforehand and inspect afterwards. Most calls append a text form of themselves to state().calls
 * under a mutex, and those that change the phone are also logged when made on the application's
 * main thread; the status, status text, ability and progress calls only count or answer. An upload
 * runs File_Create, an optional File_SetSize, File_Write pieces, then File_Close, which lists the
 * written bytes as a record only when the upload was whole. File_Read streams a path's bytes to a
 * sink in pieces, honouring holds, cancels and a scripted failure point. Tests call reset() in
 * init() so no answer or log carries over.
 */
#include "tests/support/FakePhone.h"

#include "p2kapi/include/P2kApi.h"
#include "p2kapi/include/Wire.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace FakePhone
{

// A function-local static, so the State is built on first use and shared by every caller in the
// process.
State &state()
{
    static State s;
    return s;
}

// Writes each field back to the value the State declares, callbacks included, so no earlier test's
// hooks or answers reach the next test.
void reset()
{
    State &s = state();
    s.status = 1;
    s.statusReads = 0;
    s.connectProc = nullptr;
    s.connectDuringInit = false;
    s.model.clear();
    s.firmware.clear();
    s.flex.clear();
    s.freeBytes = 0;
    s.volume.clear();
    s.records.clear();
    s.useCountOverride = false;
    s.countOverride = 0;
    s.fillLimit = -1;
    s.deleteAnswer = nullptr;
    s.onCall = nullptr;
    s.createAnswer = s.writeAnswer = s.closeAnswer = 0;
    s.storeOnClose = true;
    s.storedSizeChange = 0;
    s.createdPath.clear();
    s.written.clear();
    s.writtenBytes = 0;
    s.discardWrites = false;
    s.lastWriteHadZeroAfter = false;
    s.statusText.clear();
    s.statusTextReads = 0;
    s.calls.clear();
    s.deletedPaths.clear();
    s.deleteGotNull = false;
    s.abilities = P2K_ABLE_APPEND | P2K_ABLE_KEEP_OLD;
    s.announcedSize = -1;
    s.holdWrites = false;
    s.writeHeld = false;
    s.cancelStopsWrites = true;
    s.cancelled = false;
    s.cancels = 0;
    s.uploading = false;
    s.walkDone = -1;
    s.walkTotal = -1;
    s.changesOnMainThread.clear();
    s.contents.clear();
    s.readPiece = 1 << 20;
    s.holdReads = false;
    s.readHeld = false;
    s.failReadAfter = -1;
    s.reading = false;
    s.readBytes = 0;
    s.readTotal = -1;
    s.readsOnMainThread.clear();
}

// Clearing the flag lets File_Read's waiting loop pass at its next 1 ms check.
void releaseReads()
{
    state().holdReads = false;
}

// Clearing the flag lets File_Write's waiting loop pass at its next 1 ms check.
void releaseWrites()
{
    state().holdWrites = false;
}

Record makeRecord(const QByteArray &path, unsigned size, unsigned second)
{
    // Value-initialised, so a path shorter than its field is followed by zeros.
    Record r{};
    // Size and second value are stored least significant byte first; size 0x12345678 becomes 78 56
    // 34 12.
    for (std::size_t i = 0; i < 4; ++i) {
        r.bytes[Wire::kSizeOffset + i] = (unsigned char)(size >> (8 * i));
        r.bytes[Wire::kSecondValueOffset + i] = (unsigned char)(second >> (8 * i));
    }
    // The path is copied without its NUL and cut to the path field.
    std::memcpy(r.bytes + Wire::kPathOffset, path.constData(),
                std::min<size_t>(size_t(path.size()), Wire::kPathField));
    return r;
}

void addFile(const QByteArray &path, unsigned size, unsigned second)
{
    state().records.push_back(makeRecord(path, size, second));
}

// Matching the name plus an opening parenthesis keeps longer names that merely begin with it out
// of the result.
QStringList callsNamed(const QString &name)
{
    QStringList out;
    for (const QString &c : state().calls)
        if (c.startsWith(name + QLatin1Char('(')))
            out << c;
    return out;
}

QStringList phoneChanges()
{
    // This list includes restarts but not File_SetSize, unlike the list record() keeps for
    // main-thread changes.
    static const char *const changing[] = {"File_Delete(", "File_Create(", "File_Write(",
                                           "File_Close(", "P2K_Restart("};
    QStringList out;
    for (const QString &call : state().calls)
        for (const char *name : changing)
            if (call.startsWith(QLatin1String(name)))
                out << call;
    return out;
}

QByteArray bytesOf(const QByteArray &path)
{
    const State &s = state();
    // Scripted contents win; otherwise a listed path yields as many bytes as its record lists, and
    // an unlisted path yields an empty array.
    if (const auto it = s.contents.constFind(path); it != s.contents.constEnd())
        return *it;
    for (const Record &r : s.records) {
        const char *listed = reinterpret_cast<const char *>(r.bytes + Wire::kPathOffset);
        if (QByteArray(listed, int(qstrnlen(listed, Wire::kPathField))) != path)
            continue;
        unsigned size = 0;
        for (std::size_t i = 0; i < 4; ++i)
            size |= unsigned(r.bytes[Wire::kSizeOffset + i]) << (8 * i);
        QByteArray bytes(int(size), Qt::Uninitialized);
        // Mixing a hash of the path with the byte index makes files differ from one another and
        // along their length.
        const auto seed = unsigned(qHash(path));
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((unsigned(i) * 131u + seed + unsigned(i) / 251u) & 0xFFu);
        return bytes;
    }
    return QByteArray();
}

int summaryReads()
{
    // Each summary read makes three Seem_Read calls, so the count divided by three is the number
    // of reads; a partial read rounds down.
    return int(callsNamed(QStringLiteral("Seem_Read")).size() / 3);
}

} // namespace FakePhone

using FakePhone::State;
using FakePhone::state;

namespace
{
// The program calls from its upload thread and its window's thread.
std::mutex &callsMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool onMainThread()
{
    // Without a QCoreApplication no thread counts as the main one.
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void record(const QString &call)
{
    {
        // Both the log and the main-thread list are written under the lock, since the program
        // calls from more than one thread.
        std::lock_guard<std::mutex> lock(callsMutex());
        state().calls << call;
        static const char *const changing[] = {"File_Delete(", "File_Create(", "File_Write(",
                                               "File_Close(", "File_SetSize("};
        if (onMainThread())
            for (const char *name : changing)
                if (call.startsWith(QLatin1String(name)))
                    state().changesOnMainThread << call;
    }
    // onCall runs after the lock is released, so a hook may itself make recorded calls without
    // blocking on the non-recursive mutex.
    if (state().onCall)
        state().onCall(call);
}

QByteArray recordPath(const FakePhone::Record &r)
{
    const char *path = reinterpret_cast<const char *>(r.bytes + Wire::kPathOffset);
    // qstrnlen stops at the end of the path field, so a path that fills it without a NUL ends
    // there.
    return QByteArray(path, int(qstrnlen(path, Wire::kPathField)));
}

void removeRecord(const QByteArray &path)
{
    auto &records = state().records;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const FakePhone::Record &r) { return recordPath(r) == path; }),
                  records.end());
}

void writeBuffer(void *buffer, int size, const QByteArray &bytes)
{
    // Copies at most size bytes and never more than the script holds; an empty script leaves the
    // caller's buffer as it was.
    if (buffer && size > 0)
        std::memcpy(buffer, bytes.constData(),
                    std::min<size_t>(size_t(size), size_t(bytes.size())));
}
} // namespace

extern "C" {

int P2K_Init(void (*onConnect)(void))
{
    record(QStringLiteral("P2K_Init()"));
    // Kept in connectProc so a test can reach the procedure the program gave.
    state().connectProc = onConnect;
    if (state().connectDuringInit && onConnect)
        onConnect();
    return 0;
}

int P2K_GetStatus(void)
{
    // Not recorded: the poll asks three times a second and would drown the interesting calls.
    ++state().statusReads;
    return state().status;
}

const char *P2K_StatusText(void)
{
    // Not recorded with the calls: the poll asks too, as often as it asks for the status.
    ++state().statusTextReads;
    return state().statusText.constData();
}

int P2K_Restart(void)
{
    record(QStringLiteral("P2K_Restart()"));
    return 0;
}

int File_Count(void)
{
    record(QStringLiteral("File_Count()"));
    const State &s = state();
    // countOverride lets File_Count disagree with what File_List will fill.
    return s.useCountOverride ? s.countOverride : int(s.records.size());
}

int File_List(void *entries, int count)
{
    record(QStringLiteral("File_List(%1)").arg(count));
    const State &s = state();
    // Copies min(count, records) records, further capped by a non-negative fillLimit: count 5,
    // three records and fillLimit 2 copy two. The answer is 0 either way, so a short fill shows
    // only in the buffer.
    int n = std::min<int>(count, int(s.records.size()));
    if (s.fillLimit >= 0)
        n = std::min(n, s.fillLimit);
    if (entries && n > 0)
        std::memcpy(entries, s.records.data(), size_t(n) * sizeof(FakePhone::Record));
    return 0;
}

int File_VolInfo(void *buffer, int size)
{
    record(QStringLiteral("File_VolInfo(%1)").arg(size));
    // The volume bytes go into the caller's buffer; the free byte count is the return value.
    writeBuffer(buffer, size, state().volume);
    return state().freeBytes;
}

int Seem_Read(int element, int recordNo, int offset, int bytes, void *buffer)
{
    // The element is logged as four lowercase hex digits, so 279 shows as 0x0117.
    record(QStringLiteral("Seem_Read(0x%1,%2,%3,%4)")
               .arg(element, 4, 16, QLatin1Char('0'))
               .arg(recordNo)
               .arg(offset)
               .arg(bytes));
    const State &s = state();
    // Only the three identity elements get scripted bytes; any other element leaves the buffer
    // alone.
    if (element == Wire::kModel.element)
        writeBuffer(buffer, bytes, s.model);
    else if (element == Wire::kFirmware.element)
        writeBuffer(buffer, bytes, s.firmware);
    else if (element == Wire::kFlex.element)
        writeBuffer(buffer, bytes, s.flex);
    return 0;
}

int File_Delete(const char *path)
{
    State &s = state();
    // A null path is flagged and answers 1 without reaching deleteAnswer.
    if (!path) {
        s.deleteGotNull = true;
        record(QStringLiteral("File_Delete(NULL)"));
        return 1;
    }
    record(QStringLiteral("File_Delete(%1)").arg(QString::fromLatin1(path)));
    s.deletedPaths.push_back(QByteArray(path));
    const int answer = s.deleteAnswer ? s.deleteAnswer(path) : 0;
    // The listing loses the record only when the answer is 0.
    if (answer == 0)
        removeRecord(QByteArray(path));
    return answer;
}

int File_Create(const char *path, int attributes)
{
    record(QStringLiteral("File_Create(%1,%2)").arg(QString::fromLatin1(path)).arg(attributes));
    State &s = state();
    s.createdPath = QByteArray(path);
    // Each create starts a fresh capture and clears any earlier cancel; uploading turns on only
    // for a create that answers 0, so progress shows an upload only then.
    s.written.clear();
    s.writtenBytes = 0;
    s.cancelled = false;
    s.uploading = s.createAnswer == 0;
    return s.createAnswer;
}

int File_Write(const void *buffer, int bytes, int last)
{
    record(QStringLiteral("File_Write(%1,%2)").arg(bytes).arg(last));
    State &s = state();
    // A slow phone: the write takes as long as the test holds it.
    while (s.holdWrites && !(s.cancelStopsWrites && s.cancelled)) {
        s.writeHeld = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s.writeHeld = false;
    // A cancelled write answers -1 and adds nothing to the count.
    if (s.cancelled)
        return -1;
    // The count grows even when discardWrites keeps the bytes themselves out of written.
    s.writtenBytes += bytes;
    if (buffer && bytes >= 0) {
        s.lastWriteHadZeroAfter = static_cast<const char *>(buffer)[bytes] == 0;
        if (!s.discardWrites)
            s.written.append(static_cast<const char *>(buffer), bytes);
    }
    return s.writeAnswer;
}

int File_Close(void)
{
    record(QStringLiteral("File_Close()"));
    State &s = state();
    // Cleared before any check, so even a rejected close ends the upload as P2K_Progress sees it.
    s.uploading = false;
    // A cancelled upload, or one short of the size it announced, leaves the old file as it was.
    const bool whole = !s.cancelled && (s.announcedSize < 0 || s.announcedSize == s.writtenBytes);
    // An announcement serves one upload only.
    s.announcedSize = -1;
    if (!whole)
        return -1;
    // The new record replaces any with the same path and lists the written count plus
    // storedSizeChange.
    if (s.closeAnswer == 0 && s.storeOnClose && !s.createdPath.isEmpty()) {
        removeRecord(s.createdPath);
        FakePhone::addFile(s.createdPath, unsigned(s.writtenBytes + s.storedSizeChange));
    }
    return s.closeAnswer;
}

unsigned P2K_Abilities(void)
{
    return state().abilities;
}

int File_SetSize(long long bytes)
{
    record(QStringLiteral("File_SetSize(%1)").arg(bytes));
    // A negative size is still stored, then answered with -1.
    state().announcedSize = bytes;
    return bytes < 0 ? -1 : 0;
}

int P2K_Progress(P2kProgress *progress)
{
    // Not recorded: the window asks several times a second.
    const State &s = state();
    // An upload takes precedence over a read, and both over the walk numbers; an upload's total is
    // the announced size, -1 when none was given.
    if (s.uploading)
        *progress = P2kProgress{P2K_ACTIVITY_UPLOAD, s.writtenBytes, s.announcedSize};
    else if (s.reading)
        *progress = P2kProgress{P2K_ACTIVITY_SAVE, s.readBytes, s.readTotal};
    else if (s.walkDone >= 0)
        *progress = P2kProgress{P2K_ACTIVITY_READING_PHONE, s.walkDone, s.walkTotal};
    else
        *progress = P2kProgress{P2K_ACTIVITY_NONE, 0, -1};
    return 0;
}

void P2K_Cancel(void)
{
    record(QStringLiteral("P2K_Cancel()"));
    State &s = state();
    ++s.cancels;
    // Every call is counted, but cancelled is set only during an upload or a read.
    if (s.uploading || s.reading)
        s.cancelled = true;
}

int File_Read(const char *path, P2kReadSink sink, void *context)
{
    record(QStringLiteral("File_Read(%1)").arg(QString::fromLatin1(path)));
    State &s = state();
    // Main-thread reads are noted under the mutex that guards the call log.
    if (onMainThread()) {
        std::lock_guard<std::mutex> lock(callsMutex());
        s.readsOnMainThread << QString::fromLatin1(path);
    }
    // Fails while no phone is connected (status other than 1) and for a path that neither contents
    // nor the listing holds.
    if (s.status != 1)
        return -1;
    const QByteArray phonePath(path);
    const bool held =
        s.contents.contains(phonePath) ||
        std::any_of(s.records.begin(), s.records.end(),
                    [&](const FakePhone::Record &r) { return recordPath(r) == phonePath; });
    if (!held)
        return -1;
    const QByteArray bytes = FakePhone::bytesOf(phonePath);
    s.cancelled = false;
    s.readBytes = 0;
    s.readTotal = bytes.size();
    s.reading = true;
    int answer = 0;
    // Pieces are at most readPiece bytes; a piece crossing failReadAfter is cut to end there,
    // sent, and the read answers -1. For 10 bytes, readPiece 4 and failReadAfter 6: pieces of 4
    // and 2, then -1.
    for (long long at = 0; at < bytes.size();) {
        // A slow phone: each piece after the first takes as long as the test holds it.
        while (at > 0 && s.holdReads && !s.cancelled) {
            s.readHeld = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        s.readHeld = false;
        if (s.cancelled) {
            answer = -1;
            break;
        }
        long long length = std::min<long long>(s.readPiece, bytes.size() - at);
        const bool failing = s.failReadAfter >= 0 && at + length > s.failReadAfter;
        if (failing)
            length = s.failReadAfter - at;
        // A sink that answers non-zero ends the read with -1.
        if (length > 0 && sink(context, bytes.constData() + at, int(length)) != 0) {
            answer = -1;
            break;
        }
        at += length;
        s.readBytes = at;
        if (failing) {
            answer = -1;
            break;
        }
    }
    // Cleared on every way out of the loop, so progress stops reporting the read.
    s.reading = false;
    return answer;
}

} // extern "C"
