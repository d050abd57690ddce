/*
 * Converts IPv4 octets or dotted text to a host-order number and keeps a map from peer address to
 * UnitLink: Heard fills it from received datagrams, Find reads it, and Moved copies an entry to a
 * new address.
 */
#include "protocol/unit_links.h"

namespace tivaro {

std::uint32_t Ipv4Number(const Ipv4Octets& o) {
    return std::uint32_t{o[0]} << 24 | std::uint32_t{o[1]} << 16 | std::uint32_t{o[2]} << 8 | o[3];
}

std::optional<std::uint32_t> Ipv4Number(const std::string& dotted) {
    const auto octets = ParseIpv4(dotted);
    if (!octets) return std::nullopt;
    return Ipv4Number(*octets);
}

void UnitLinks::Heard(const DatagramEvent& event) {
    // An interface index of 0 gives no incoming link, so the datagram is ignored.
    if (event.InterfaceIndex == 0) return;
    const auto peer = Ipv4Number(event.PeerIP);
    if (!peer) return;
    // A local address that does not parse is stored as 0.
    m_links[*peer] = UnitLink{event.InterfaceIndex, Ipv4Number(event.LocalIP).value_or(0)};
}

std::optional<UnitLink> UnitLinks::Find(std::uint32_t address) const {
    const auto it = m_links.find(address);
    if (it == m_links.end()) return std::nullopt;
    return it->second;
}

void UnitLinks::Moved(std::uint32_t from, std::uint32_t to) {
    if (from == to) return;
    // A from-address never heard leaves the map unchanged; an entry already at to is overwritten.
    if (const auto link = Find(from)) m_links[to] = *link;
}

}  // namespace tivaro
