#pragma once
// The link each unit was last heard on: fed every received datagram, asked by
// the sender for the link of a unicast's destination. One thread only (the
// manager's UI thread, the command line's main thread).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "protocol/udp_endpoints.h"

namespace tivaro {

// An IPv4 address in host byte order, from its octets or from dotted text
// (nothing for any other text).
std::uint32_t Ipv4Number(const Ipv4Octets& octets);
std::optional<std::uint32_t> Ipv4Number(const std::string& dotted);

class UnitLinks {
public:
    // Remembers the link of an IPv4 datagram that says where it came in; a
    // later datagram from the same address, on another link too, replaces it.
    void Heard(const DatagramEvent& event);
    // The link the unit at this address was last heard on.
    std::optional<UnitLink> Find(std::uint32_t address) const;
    // Names the link of a unit by hand (tivaro --interface).
    void Set(std::uint32_t address, const UnitLink& link) { m_links[address] = link; }
    // A unit told to take a new address is reached there through the link it
    // had (when it had one), until it is heard from the new address itself.
    void Moved(std::uint32_t from, std::uint32_t to);

private:
    std::unordered_map<std::uint32_t, UnitLink> m_links;
};

}  // namespace tivaro
