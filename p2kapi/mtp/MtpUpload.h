#pragma once

#include "p2kapi/common/UploadCycle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace p2k::mtp
{

class MtpCache;
class MtpSession;

// Where an upload to an MTP phone goes: its bytes are gathered, and sent whole at the commit,
// when the folders it needs are made and the file it replaces is deleted first (MTP would keep
// both side by side). Sent on the phone session it began on, or not at all.
class MtpUpload : public UploadTarget
{
public:
    struct Plan {
        std::string phonePath;
        std::vector<std::string> folders; // storage path components of the parent, UTF-8
        std::string name;                 // UTF-8
        unsigned session = 0;
    };

    MtpUpload(MtpSession &session, MtpCache &cache, Plan plan);

    bool write(const void *data, std::size_t bytes) override;
    bool commit() override;

private:
    std::optional<std::uint32_t> ensureFolders(std::uint32_t storage);
    bool removeOld();
    bool send(std::uint32_t parent, std::uint32_t storage);

    MtpSession &m_session;
    MtpCache &m_cache;
    const Plan m_plan;
    std::vector<unsigned char> m_bytes;
};

} // namespace p2k::mtp
