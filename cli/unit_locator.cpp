#include "cli/unit_locator.h"

#include <map>
#include <mutex>

namespace tivaro::cli {

struct UnitLocator::Seen {
    mutable std::mutex mutex;
    std::map<std::string, std::uint16_t> ports;  // discovery replies: address, first source port
    UnitLinks links;                             // every datagram: the sender's latest link
};

UnitLocator::UnitLocator(ReplyInbox& inbox, DatagramSender& sender, std::chrono::milliseconds wait)
    : m_inbox(inbox), m_sender(sender), m_wait(wait), m_seen(std::make_shared<Seen>()) {
    // The observer keeps what it records alive on its own, whichever of the
    // inbox and the locator goes first.
    inbox.SetObserver([seen = m_seen](const DatagramEvent& e) {
        const bool discovery = ClassifyDatagram(e.AData) == DatagramKind::DiscoveryReply;
        const std::lock_guard<std::mutex> lock(seen->mutex);
        seen->links.Heard(e);
        // The first answer's port, as the manager's unit list keeps it.
        if (discovery) seen->ports.emplace(e.PeerIP, e.PeerPort);
    });
}

std::optional<std::uint16_t> UnitLocator::portOf(const std::string& ip) const {
    const std::lock_guard<std::mutex> lock(m_seen->mutex);
    const auto found = m_seen->ports.find(ip);
    if (found == m_seen->ports.end()) return std::nullopt;
    return found->second;
}

std::optional<UnitLink> UnitLocator::LinkOf(std::uint32_t address) const {
    const std::lock_guard<std::mutex> lock(m_seen->mutex);
    return m_seen->links.Find(address);
}

std::optional<std::uint16_t> UnitLocator::Locate(const std::string& ip) {
    if (const auto port = portOf(ip)) return port;
    const bool first = !m_discoveryEnd;
    const auto end = first ? ReplyInbox::Clock::now() + m_wait : *m_discoveryEnd;
    // Keep this unit's answer from now on: one that came before was recorded
    // above or is recorded by the time of the second look below.
    m_inbox.Expect(
        [ip](const DatagramEvent& e) {
            return e.PeerIP == ip && ClassifyDatagram(e.AData) == DatagramKind::DiscoveryReply;
        },
        end, true);
    if (first) {
        m_discoveryEnd = end;
        try {
            m_sender.SendFromNewSocket("255.255.255.255", kDeviceCommandPort, BuildDiscoveryRequest());
        } catch (const NetworkError&) {
            // No way to broadcast (no link that can): nothing is found, and
            // the unit is sent to by the route, whose own error tells more.
            m_discoveryEnd = ReplyInbox::Clock::now();
            return std::nullopt;
        }
    }
    if (const auto port = portOf(ip)) return port;
    if (m_inbox.Next(end)) return portOf(ip);
    return std::nullopt;
}

}  // namespace tivaro::cli
