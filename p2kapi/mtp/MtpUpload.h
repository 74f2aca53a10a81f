#pragma once

#include "p2kapi/common/TransferMeter.h"
#include "p2kapi/common/UploadCycle.h"
#include "p2kapi/mtp/MtpSession.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace p2k::mtp
{

class MtpCache;
class PieceQueue;

// Where an upload to an MTP phone goes. With its size known from the start, its bytes stream
// into one send as the program writes them; without, they are gathered and sent at the commit.
// Either way the object is sent under a staging name no listing shows, in the folder it is
// meant for, and takes its own name only once the phone has confirmed it whole; the file it
// replaces stays until then (see swapIn() for the order). A phone that cannot rename gets it
// under its own name, the file it replaces deleted just before the send. Sent on the phone
// session it began on, or not at all.
class MtpUpload : public UploadTarget
{
public:
    struct Plan {
        std::string phonePath;
        std::vector<std::string> folders; // storage path components of the parent, UTF-8
        std::string name;                 // UTF-8
        unsigned session = 0;
    };
    // What one send did on the phone.
    struct Sent {
        int result = -1;
        std::uint32_t id = 0;    // the object SendObjectInfo named, whole or not
        bool ours = false;       // the phone's ObjectInfo of it names what was sent
        bool removed = false;    // what arrived of a broken send is gone again
        bool staged = false;     // sent under its staging name, for a rename at the commit
        bool oldDeleted = false; // a phone that cannot rename: the old file went first
    };

    MtpUpload(MtpSession &session, MtpCache &cache, std::shared_ptr<TransferMeter> meter,
              Plan plan);
    // Gives up a send under way, and waits a moment for what it left to be removed.
    ~MtpUpload() override;
    MtpUpload(const MtpUpload &) = delete;
    MtpUpload &operator=(const MtpUpload &) = delete;

    // Streams every write into one send of `size` bytes from now on; false when the send
    // could not begin (its folders could not be made, the phone is gone).
    bool stream(std::uint64_t size);

    bool write(const void *data, std::size_t bytes) override;
    bool commit() override;
    bool countsProgress() const override { return true; }

private:
    std::optional<std::uint32_t> ensureFolders(std::uint32_t storage);
    bool startSend(std::uint64_t size);
    bool feed(const unsigned char *data, std::size_t bytes);
    std::optional<Sent> finishSend();
    bool swapIn(const Sent &sent);
    bool removeStaged(std::uint32_t id);
    void record(std::uint32_t id);

    MtpSession &m_session;
    MtpCache &m_cache;
    const std::shared_ptr<TransferMeter> m_meter;
    const Plan m_plan;
    const std::string m_stagedName;
    const std::string m_backupName; // the replaced file's, while the new one takes its name
    std::uint64_t m_size = 0;
    std::vector<unsigned char> m_gathered; // without a size, until the commit
    std::shared_ptr<PieceQueue> m_queue;
    std::optional<MtpSession::Started<Sent>> m_send;
    std::optional<std::uint32_t> m_old; // the file it replaces, as the cache knew it
    std::uint32_t m_storage = 0;
    std::uint32_t m_parent = 0;
};

} // namespace p2k::mtp
