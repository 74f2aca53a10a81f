#pragma once

#include "p2kapi/include/P2kApi.h"

#include <cstdint>

namespace p2k
{
class TransferMeter;
}

namespace p2k::mtp
{

class MtpSession;

// File_Read over MTP: the object is read with GetObject on the libmtp thread, and each piece is
// handed to the program's sink as it arrives, gathered into pieces of at most
// FileRead::kPieceBytes. The sink runs inside the libmtp call; that time is not the phone's
// silence. P2K_Cancel, or a sink that answers non-zero, cancels the transfer at the phone's next
// piece. Once the program's call has returned (the phone stopped answering), a call still
// running inside libmtp never touches the sink, its context or the meter again.
// kOk when the whole object came; kFailed otherwise, or when `session` is no longer the open one.
int readObject(MtpSession &session, unsigned sessionNumber, std::uint32_t id, std::uint64_t size,
               P2kReadSink sink, void *context, TransferMeter &meter);

} // namespace p2k::mtp
