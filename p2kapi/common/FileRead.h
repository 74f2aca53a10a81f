#pragma once

#include "p2kapi/include/P2kApi.h"

#include <cstddef>
#include <functional>

namespace p2k
{

class PhonePath;
class TransferMeter;

// File_Read on a phone that is a folder (the virtual phone, a card): the file is read below the
// folder that stands for the volume, never through a link, and handed to the program's sink.
namespace FileRead
{

// The most the program's sink is handed at once, on every transport.
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

// Reads the plain file at `path` below an open volume folder to the sink, in order, in pieces
// of 1 to kPieceBytes bytes, counting them on `meter` as a save. `stillThere` is asked before
// each piece whether the phone the read began on is still connected. kOk when the whole file
// came; kFailed when it is missing or no plain file, a read failed, the phone went, the sink
// answered non-zero, or the meter was cancelled.
int readAt(int volumeFolder, const PhonePath &path, P2kReadSink sink, void *context,
           TransferMeter &meter, const std::function<bool()> &stillThere);

} // namespace FileRead

} // namespace p2k
