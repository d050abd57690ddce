#include "cli/unit_locator.h"

namespace tivaro::cli {

UnitLocator::UnitLocator(ReplyInbox& inbox, DatagramSender& sender, UnitLinks& links,
                         std::chrono::milliseconds wait)
    : m_inbox(inbox), m_sender(sender), m_links(links), m_wait(wait) {}

void UnitLocator::note(const DatagramEvent& event) {
    m_links.Heard(event);
    // The first answer's port, as the manager's unit list keeps it.
    if (ClassifyDatagram(event.AData) == DatagramKind::DiscoveryReply)
        m_ports.emplace(event.PeerIP, event.PeerPort);
}

std::optional<DatagramEvent> UnitLocator::Next(ReplyInbox::Clock::time_point deadline) {
    auto event = m_inbox.Next(deadline);
    if (event) note(*event);
    return event;
}

void UnitLocator::Drain() {
    while (Next(ReplyInbox::Clock::time_point::min())) {
    }
}

std::optional<std::uint16_t> UnitLocator::Locate(const std::string& ip) {
    if (!m_discoveryEnd) {
        Drain();
        try {
            m_sender.SendFromNewSocket("255.255.255.255", kDeviceCommandPort, BuildDiscoveryRequest());
            m_discoveryEnd = ReplyInbox::Clock::now() + m_wait;
        } catch (const NetworkError&) {
            // No way to broadcast (no link that can): nothing is found, and
            // the unit is sent to by the route, whose own error tells more.
            m_discoveryEnd = ReplyInbox::Clock::now();
        }
    }
    for (;;) {
        const auto found = m_ports.find(ip);
        if (found != m_ports.end()) return found->second;
        if (!Next(*m_discoveryEnd)) return std::nullopt;
    }
}

}  // namespace tivaro::cli
