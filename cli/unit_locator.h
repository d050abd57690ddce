#pragma once
// Finds the units a `tivaro` command talks to by their own answer: one
// discovery broadcast, read until the asked address has answered or the
// wait has passed, and shared by every unit the command asks for (each row of
// a --from file). Every datagram the command takes from the inbox passes
// through here, so that the links know where each unit answered last and the
// sender reaches it there. Main thread only.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cli/reply_inbox.h"
#include "protocol/unit_links.h"

namespace tivaro::cli {

class UnitLocator {
public:
    UnitLocator(ReplyInbox& inbox, DatagramSender& sender, UnitLinks& links, std::chrono::milliseconds wait);

    // The port from which the unit at ip answered the discovery; nothing when
    // it has not answered by the end of the discovery's wait. The first call
    // broadcasts the discovery request from a new socket; a broadcast that
    // cannot be sent finds nothing. Never throws a NetworkError.
    std::optional<std::uint16_t> Locate(const std::string& ip);

    // The next datagram before deadline, noted.
    std::optional<DatagramEvent> Next(ReplyInbox::Clock::time_point deadline);
    // Notes and drops whatever is queued: late replies to an earlier request.
    void Drain();

private:
    void note(const DatagramEvent& event);

    ReplyInbox& m_inbox;
    DatagramSender& m_sender;
    UnitLinks& m_links;
    std::chrono::milliseconds m_wait;
    std::optional<ReplyInbox::Clock::time_point> m_discoveryEnd;  // set once the broadcast went out
    std::map<std::string, std::uint16_t> m_ports;                 // discovery replies: address, source port
};

}  // namespace tivaro::cli
