#pragma once

#include "p2kapi/common/FolderMap.h"
#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/common/TransferMeter.h"
#include "p2kapi/mtp/DeviceWatch.h"
#include "p2kapi/mtp/MtpCache.h"
#include "p2kapi/mtp/MtpDetector.h"
#include "p2kapi/mtp/MtpSession.h"
#include "p2kapi/mtp/MtpState.h"
#include "p2kapi/mtp/MtpUpload.h"
#include "p2kapi/mtp/MtpWalk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <libmtp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace p2k::mtp
{

// The first MTP device, behind the library's calls.
//
// One thread of the transport's own ("the device thread") finds the phone (MtpDetector), opens
// it uncached, walks the three media folders (walk()), reaps the phone's announcements and
// re-walks for them; where it is with its phone is one state of the table in MtpState.h. The
// program's calls answer from MtpCache at once; only an upload (at File_Close) and a delete
// talk to the phone, and only for their own requests. Every libmtp call goes through MtpSession
// to the one libmtp thread; the program's connection procedure is called with no lock held.
//
// What the program sees:
//   P2K_GetStatus  1 once the first walk after opening is done; a flag, never USB.
//   statusText     "" while connected, unless the walk stopped at one of its limits (see
//                  WalkLimits), which it then says; else no phone, busy (and who holds it), no
//                  storage (locked or not in file-transfer mode), reading, restarting, or
//                  stopped answering (and what it left unanswered). Each change among no
//                  phone, busy, no storage and stopped answering is also printed once to
//                  stderr; a limit, and the objects a walk did not believe, once per walk.
//   unplugging     a phone gone from USB still counts as connected for `settle`; if the same
//                  serial number comes back in that time it is reopened and walked afresh.
//   P2K_Restart    releases the phone, reports it offline, reopens the same serial number
//                  (its address may change) and calls the procedure once it is read.
//   a silent phone a phone that leaves a request (or its opening) unanswered for `silence` is
//                  let go at once: not connected, "stopped answering" in statusText and on
//                  stderr, no request sent to it again but its release. libmtp is left to end
//                  the request by its own timeout; then the phone is opened afresh, if it
//                  answers. A delete or an upload waiting on it fails; no call of the program
//                  waits longer than `silence` on a silent phone, and the transport's end never
//                  waits on it.
//
// The phone's announcements (objects and storages added or removed) are read with
// LIBMTP_Read_Event_Async and reaped in non-blocking LIBMTP_Handle_Events_Timeout_Completed
// slices on the libmtp thread: LIBMTP_Read_Event would block inside libmtp for the whole USB
// timeout, holding the libmtp thread that long. An announcement of an
// object the library itself just sent or deleted is no news; any other one is followed by a
// fresh storage read and walk. A phone that announces nothing shows its own changes at the
// next connection.
//
// Requests: the walk lists the storage's top level (to find the three folders) and everything
// below the three folders, one libmtp call per folder; detection runs only while no phone is
// open; an idle connected phone, the poll, the summary and Read Phone make none; a delete
// makes one; an upload makes two per missing folder, one to remove the file it replaces, the
// send itself and one more: each object made is looked at once under the handle the phone
// names for it, and nothing is recorded or deleted by a handle whose ObjectInfo is not that
// object's. Volume 'a' is the first fixed, writable storage; without one the phone counts as
// locked.
//
// A read (File_Read, MtpRead.h) talks to the phone too, about the object the listing maps its
// path to and nothing else: GetObject and what libmtp asks of that object first (two of its
// properties), never a walk, and no request that writes.
class MtpPhone : public p2k::PhoneBackend
{
public:
    struct Timing {
        std::chrono::milliseconds settle{3000};       // a phone gone this long is unplugged
        std::chrono::milliseconds detectPoll{2000};   // detection while no phone is open
        std::chrono::milliseconds eventSlice{100};    // how often announcements are reaped
        std::chrono::milliseconds walkDelay{300};     // announcements gathered before a walk
        std::chrono::milliseconds restartWait{30000}; // a restart waits this long for its phone
        // A request the phone shows no sign of life for this long is unanswered.
        std::chrono::milliseconds silence{8000};
    };

    static MtpPhone &instance();
    MtpPhone(std::unique_ptr<DeviceWatch> watch, Timing timing);
    ~MtpPhone() override;
    MtpPhone(const MtpPhone &) = delete;
    MtpPhone &operator=(const MtpPhone &) = delete;

    int init(ConnectProc proc) override;
    int status() override;
    int restart() override;
    int fileCount() override;
    int fileList(void *entries, int count) override;
    int volumeInfo(void *buffer, int size) override;
    int seemRead(int element, int record, int offset, int bytes, void *buffer) override;
    int deleteFile(const char *path) override;
    int createFile(const char *path, int attributes) override;
    int writeFile(const void *buffer, int bytes, int last) override;
    int closeFile() override;
    std::string statusText() override;
    P2kProgress progress() override { return m_meter.read(); }
    void cancel() override { m_meter.cancel(); }
    int readFile(const char *path, P2kReadSink sink, void *context) override;

private:
    using Clock = std::chrono::steady_clock;

    enum class Reason {
        Starting,
        NoPhone,
        Busy,
        NoStorage,
        Reading,
        Restarting,
        Unanswered,
        Connected
    };

    // The phone's announcements: a read is asked for, and comes back through takeEvents().
    enum class EventRead { Idle, Armed, Broken };

    // Device thread.
    void run();
    void restartNow();
    void runClosed(std::unique_lock<std::mutex> &lock);
    void runOpen(std::unique_lock<std::mutex> &lock);
    void waitOpen(std::unique_lock<std::mutex> &lock);
    void detect();
    void opened(const MtpDetector::Phone &phone);
    enum class Outcome { Done, Empty, Failed, Interrupted };
    bool checkStorage(bool probe, Clock::time_point now);
    Outcome readStorage();
    Outcome walkStorage();
    void reportWalk(const WalkResult &result);
    void walkNow();
    void removeLeftovers();
    void tellConnected();
    void handle(const MtpSession::Event &event);
    void armEvents();
    void closeDevice();
    void lose();
    void unanswered();
    void connectionDropped();
    void storageGone();
    bool deviceLeft();
    void enter(MtpState to);
    bool storageKnown() const;

    void startWatch();
    void setReason(Reason reason, std::string detail = {});

    // Program's thread.
    // Where an upload to a phone path goes on the phone; nothing for one it cannot take.
    std::optional<MtpUpload::Plan> planUpload(const std::string &phonePath, unsigned session);

    const Timing m_timing;
    const std::unique_ptr<DeviceWatch> m_watch;
    MtpCache m_cache;
    MtpSession m_session;
    // What the program sees: set by the device thread's moves, cleared early by P2K_Restart.
    std::atomic<bool> m_connected{false};

    // Under m_mutex, which is never held across a libmtp call: what other threads tell the
    // device thread, and what it tells the program.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_stopping = false;
    bool m_detectNow = false;
    bool m_restartAsked = false;
    std::vector<std::pair<int, int>> m_left; // USB devices gone: bus, address
    bool m_tellAgain = false; // a new procedure hears about the phone already connected
    ConnectProc m_proc = nullptr;
    Reason m_reason = Reason::Starting;
    std::string m_detail;
    Reason m_printed = Reason::Starting;
    std::string m_printedDetail;
    p2k::FolderMap m_folderMap; // the one the open phone was walked with
    std::string m_walkNote;     // what the latest walk could not read, for statusText

    // The device thread's own.
    MtpState m_state = MtpState::Detecting;
    EventRead m_eventRead = EventRead::Idle;
    MtpDetector m_detector;
    p2k::FolderMap m_folders;
    std::optional<Clock::time_point> m_walkAt;
    bool m_readStorageFirst = false; // an announcement: the free space is read before the walk
    Clock::time_point m_nextStorageCheck{};

    // The upload under way; gathered here, sent at the commit.
    UploadCycle m_uploads;
    TransferMeter m_meter;
};

} // namespace p2k::mtp
