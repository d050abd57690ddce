#pragma once
// What `tivaro doctor` and `discover` read about this machine without root:
// who holds a UDP port (/proc/net/udp inode, then /proc/PID/fd), the link of
// the default route (/proc/net/route), every network link with the reason a
// broadcast passes it over (/sys/class/net plus the IPv4 addresses), and the
// kernel's neighbour table (/proc/net/arp). Each reader has a pure parser of
// the text it reads; roots are parameters so tests read prepared trees.
// Plain reads, main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/udp_endpoints.h"

namespace tivaro::cli {

// The file's whole text, "" when it cannot be read.
std::string ReadTextFile(const std::string& path);

// The socket inodes bound to local port `port` in a /proc/net/udp or udp6 text.
std::vector<unsigned long> UdpSocketInodes(const std::string& procNetUdp, std::uint16_t port);

struct PortHolder {
    int pid = 0;
    std::string program;  // the process's name (comm)
};

struct PortUse {
    bool inUse = false;
    // The processes whose descriptors hold the port; empty while in use means
    // they could not be read (another user's process, without root).
    std::vector<PortHolder> holders;
};

PortUse UdpPortUse(std::uint16_t port, const std::string& procRoot = "/proc");

// The interface name of the IPv4 default route in a /proc/net/route text
// (the one with the lowest metric), "" when there is none.
std::string DefaultRouteInterface(const std::string& procNetRoute);

// One network link as doctor reports it.
struct LinkInfo {
    std::string name;
    unsigned index = 0;
    unsigned flags = 0;   // IFF_* flags
    bool tunnel = false;  // point-to-point, a tun device or a tunnel link type (a VPN)
    std::vector<InterfaceAddress> ipv4;
    bool broadcast = false;  // the broadcast to 255.255.255.255 goes out here
    std::string passedOver;  // why it does not, "" when it does
};

// Every link in sysRoot/class/net with its IPv4 addresses from `addresses`;
// `broadcast` follows BroadcastInterfaceIndexes, the sender's own rule.
std::vector<LinkInfo> NetworkLinks(const std::vector<InterfaceAddress>& addresses,
                                   const std::string& sysRoot = "/sys");

struct Neighbour {
    std::string ip;
    std::string mac;  // "aa:bb:cc:dd:ee:ff", lower case
    std::string device;
};

// The complete entries of a /proc/net/arp text (incomplete ones have no address yet).
std::vector<Neighbour> ParseArpTable(const std::string& text);
std::vector<Neighbour> ReadNeighbourTable(const std::string& procRoot = "/proc");
// The MAC address of ip on `device` (on any link when it is ""); "" when unknown.
std::string MacOf(const std::vector<Neighbour>& table, const std::string& ip, const std::string& device = {});

}  // namespace tivaro::cli
