#pragma once

#include <array>

namespace p2k::mtp
{

// Where the MTP transport's device thread is with its phone.
enum class MtpState {
    Detecting,  // no phone open: detection now and then, and at once on USB news
    Settling,   // the connected phone left: only its serial number is opened, until `settle`
    Restarting, // released for P2K_Restart: only its serial number is opened, until `restartWait`
    Open,       // opened and its identity read; its storage not read yet
    NoStorage,  // open, without a fixed writable storage: locked, or not in file-transfer mode
    Walking,    // storage found: the first walk since opening, or since the storage came back
    Connected,  // walked and the program told; the phone's announcements bring fresh walks
    Unanswered, // a request (or the opening) went unanswered: let go, and opened again once
                // libmtp is done with that request and the phone answers
};

// What a move does to the connection the program sees (P2K_GetStatus, and the answers from
// the cache). A phone that drops off while connected stays connected through Settling and, if
// it comes back, through its reopening until its first walk tells the program again.
enum class Seen { Same, Connected, NotConnected };

struct MtpMove {
    unsigned from; // a set of states, made with bit()
    MtpState to;
    Seen seen;
    const char *trigger;
};

constexpr unsigned bit(MtpState state)
{
    return 1u << unsigned(state);
}

constexpr unsigned kClosedStates = bit(MtpState::Detecting) | bit(MtpState::Settling) |
                                   bit(MtpState::Restarting) | bit(MtpState::Unanswered);
constexpr unsigned kOpenStates = bit(MtpState::Open) | bit(MtpState::NoStorage) |
                                 bit(MtpState::Walking) | bit(MtpState::Connected);

// Every move the device thread makes; a move not listed here is a mistake.
constexpr std::array<MtpMove, 11> kMtpMoves{{
    {kClosedStates, MtpState::Open, Seen::Same,
     "a phone opened; while settling or restarting, only the one with the same serial number"},
    {bit(MtpState::Settling), MtpState::Detecting, Seen::NotConnected,
     "`settle` ran out: the phone was unplugged"},
    {bit(MtpState::Restarting), MtpState::Detecting, Seen::Same,
     "`restartWait` ran out: any phone will do"},
    {bit(MtpState::Open) | bit(MtpState::NoStorage), MtpState::Walking, Seen::Same,
     "a storage read found a fixed writable storage"},
    {kOpenStates, MtpState::NoStorage, Seen::NotConnected,
     "a storage read found none (checked every `detectPoll` from then on)"},
    {bit(MtpState::Walking), MtpState::Connected, Seen::Connected,
     "the first walk finished: the program's procedure is called"},
    {kOpenStates, MtpState::Settling, Seen::Same,
     "lost (USB says it left, a request failed) while the program sees it connected"},
    {kOpenStates, MtpState::Detecting, Seen::Same, "lost while the program does not see it"},
    {kClosedStates | kOpenStates, MtpState::Restarting, Seen::NotConnected, "P2K_Restart"},
    {kClosedStates | kOpenStates, MtpState::Unanswered, Seen::NotConnected,
     "a request or an opening went unanswered for `silence`: the phone is let go at once"},
    {bit(MtpState::Unanswered), MtpState::Detecting, Seen::Same,
     "libmtp is done with the unanswered request and a round found no phone, or a busy one"},
}};

// The table's move from `from` to `to`; nullptr for one it does not allow.
constexpr const MtpMove *findMove(MtpState from, MtpState to)
{
    for (const MtpMove &move : kMtpMoves)
        if (move.to == to && (move.from & bit(from)) != 0)
            return &move;
    return nullptr;
}

} // namespace p2k::mtp
