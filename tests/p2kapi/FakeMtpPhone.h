#pragma once

// The MTP transport on the fake libmtp's phone, as the tests drive it.

#include "p2kapi/mtp/MtpPhone.h"
#include "tests/p2kapi/FakeLibmtp.h"

#include <chrono>
#include <memory>

namespace FakeMtp
{

// Quick enough for tests, in the same proportions as the shipped timing.
inline p2k::mtp::MtpPhone::Timing fastTiming()
{
    p2k::mtp::MtpPhone::Timing t;
    t.settle = std::chrono::milliseconds(400);
    t.detectPoll = std::chrono::milliseconds(40);
    t.eventSlice = std::chrono::milliseconds(10);
    t.walkDelay = std::chrono::milliseconds(20);
    t.restartWait = std::chrono::milliseconds(1500);
    t.silence = std::chrono::milliseconds(2000);
    return t;
}

// The transport, told of the fake phone's coming and going by the fake USB watch (or, without
// hot-plug, left to learn of it from failing requests).
inline std::unique_ptr<p2k::mtp::MtpPhone> makePhone(bool hotplug = true)
{
    return std::make_unique<p2k::mtp::MtpPhone>(std::make_unique<Watch>(hotplug), fastTiming());
}

} // namespace FakeMtp
