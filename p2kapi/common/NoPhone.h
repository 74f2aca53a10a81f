/*
 * A transport that reports no phone: status 0, empty counts and listing, and failure for every
 * restart, read, delete and upload, while statusText gives the reason passed at construction.
 */
#pragma once

#include "p2kapi/common/PhoneBackend.h"

#include <string>
#include <utility>

namespace p2k
{

// A phone that is never there, for a choice the library cannot serve; says why.
class NoPhone : public PhoneBackend
{
public:
    explicit NoPhone(std::string why) : m_why(std::move(why)) {}

    int init(ConnectProc) override { return kOk; }
    int status() override { return 0; }
    int restart() override { return kFailed; }
    int fileCount() override { return 0; }
    int fileList(void *, int) override { return 0; }
    int volumeInfo(void *, int) override { return 0; }
    int seemRead(int, int, int, int, void *) override { return kFailed; }
    // The delete contract answers only kOk or kNotDeleted, so this is not kFailed.
    int deleteFile(const char *) override { return kNotDeleted; }
    int createFile(const char *, int) override { return kFailed; }
    int writeFile(const void *, int, int) override { return kFailed; }
    int closeFile() override { return kFailed; }
    std::string statusText() override { return m_why; }

private:
    std::string m_why;
};

} // namespace p2k
