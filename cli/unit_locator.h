#pragma once
// Finds the units a `tivaro` command talks to by their own answer: one
// discovery broadcast, waited on until the asked address has answered or the
// wait has passed, and shared by every unit the command asks for (each row of
// a --from file, also one that answers after the first row was found). It
// watches every datagram the inbox receives, whatever the current request
// keeps, so it knows the port each unit answered the discovery from and the
// link each unit answered on last. Locate, LinkOf and the constructor run on
// the main thread; what the inbox's threads record is guarded.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/reply_inbox.h"
#include "protocol/unit_links.h"

namespace tivaro::cli {

class UnitLocator {
public:
    // Watches inbox from now on (call before inbox.Start).
    UnitLocator(ReplyInbox& inbox, DatagramSender& sender, std::chrono::milliseconds wait);

    // The port from which the unit at ip answered the discovery; nothing when
    // it has not answered by the end of the discovery's wait (or a signal
    // interrupted the inbox). The first call broadcasts the discovery request
    // from a new socket; a broadcast that cannot be sent finds nothing. Sets
    // the inbox's request. Never throws a NetworkError.
    std::optional<std::uint16_t> Locate(const std::string& ip);

    // The link the unit at this address answered on last, if it has.
    std::optional<UnitLink> LinkOf(std::uint32_t address) const;

private:
    struct Seen;  // shared with the observer on the inbox's threads

    std::optional<std::uint16_t> portOf(const std::string& ip) const;

    ReplyInbox& m_inbox;
    DatagramSender& m_sender;
    std::chrono::milliseconds m_wait;
    std::optional<ReplyInbox::Clock::time_point> m_discoveryEnd;  // set once the broadcast went out
    std::shared_ptr<Seen> m_seen;
};

}  // namespace tivaro::cli
