#include "p2kapi/common/FileRead.h"

#include "p2kapi/common/ConfinedFs.h"
#include "p2kapi/common/PhoneBackend.h"
#include "p2kapi/common/PhonePath.h"
#include "p2kapi/common/TransferMeter.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace p2k::FileRead
{

namespace
{

ssize_t readSome(int fd, unsigned char *buffer, std::size_t size)
{
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return n;
}

// Piece by piece to the end of the file; false as soon as anything says stop.
bool copyToSink(int fd, std::size_t bufferBytes, P2kReadSink sink, void *context,
                TransferMeter &meter, const std::function<bool()> &stillThere)
{
    // Not zeroed: a large buffer is written over before it is read.
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferBytes]);
    for (;;) {
        if (meter.cancelled() || !stillThere())
            return false;
        const ssize_t n = readSome(fd, buffer.get(), bufferBytes);
        if (n <= 0)
            return n == 0;
        meter.add(n);
        if (sink(context, buffer.get(), int(n)) != 0)
            return false;
    }
}

} // namespace

int readAt(int volumeFolder, const PhonePath &path, P2kReadSink sink, void *context,
           TransferMeter &meter, const std::function<bool()> &stillThere)
{
    const UniqueFd folder = ConfinedFs::openFolderAt(volumeFolder, path, false);
    if (!folder.valid())
        return kFailed;
    struct stat st = {};
    ConfinedFs::Opened how = ConfinedFs::Opened::Failed;
    const UniqueFd file =
        ConfinedFs::openRegular(folder.get(), path.name().c_str(), O_RDONLY, &st, &how);
    if (how != ConfinedFs::Opened::Regular)
        return kFailed;
    // A small file takes a buffer of its own size; one that grows meanwhile still comes whole.
    const std::size_t bufferBytes =
        std::size_t(std::clamp<off_t>(st.st_size, 1, off_t(kPieceBytes)));
    meter.begin(P2K_ACTIVITY_SAVE, st.st_size);
    const bool whole = copyToSink(file.get(), bufferBytes, sink, context, meter, stillThere);
    meter.end();
    return whole ? kOk : kFailed;
}

} // namespace p2k::FileRead
