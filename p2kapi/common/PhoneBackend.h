#pragma once

#include <cstdlib>
#include <string>

namespace p2k
{

// One way of reaching a phone, behind the library's eleven calls. Each call answers as the
// library's call of the same name; none may throw into the caller.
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

    // Why no phone is connected, for a person; empty while one is.
    virtual std::string statusText() { return {}; }
};

// Which phone the library reaches: $P2K_PHONE, read once when the library starts.
//   unset, empty or "virtual"  the virtual phone (a folder standing for a phone)
//   "mtp"                      the first MTP device
//   an absolute folder path    a mounted memory card or mass-storage phone
constexpr const char *kPhoneVariable = "P2K_PHONE";

} // namespace p2k
