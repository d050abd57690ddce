/*
 * Reads facts about the machine from /proc and /sys text files and parses them with pure functions
 * that take that text. Small helpers split text into lines and whitespace-separated words and read
 * hex numbers; unreadable files become empty text, so they add nothing to a result. UdpPortUse
 * joins the socket inodes bound to a port with the socket links under each process's fd directory.
 * NetworkLinks joins the sysfs link entries with the given IPv4 addresses and the broadcast rule,
 * and MacOf searches a table parsed from the ARP file.
 */
#include "cli/system_facts.h"

#include <dirent.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tivaro::cli {

namespace {

// Link types whose traffic goes through a tunnel: PPP, IPIP, IPv6 tunnel,
// SIT, GRE, IPv6 GRE, and "none" (WireGuard, tun).
constexpr int kTunnelLinkTypes[] = {512, 768, 769, 776, 778, 823, 65534};

// Splits on any whitespace; a blank line gives an empty vector.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Text that is not hex gives 0, and a leading 0x is accepted, as strtoul allows.
unsigned long hex(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

// A missing or unreadable directory gives an empty list. Names are sorted as strings, so 10 comes
// before 9.
std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the whole text when it has no LF, and "" when the file cannot be read.
std::string firstLine(const std::string& path) {
    const std::string text = ReadTextFile(path);
    return text.substr(0, text.find('\n'));
}

}  // namespace

// An empty result cannot tell a missing file from an empty one.
std::string ReadTextFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Data lines begin with a slot number ending in a colon; the header line does not. The local
// address is hex IP:port, and rfind finds the port's colon in IPv6 addresses too: port 53 appears
// as 0035.
std::vector<unsigned long> UdpSocketInodes(const std::string& procNetUdp, std::uint16_t port) {
    std::vector<unsigned long> inodes;
    for (const std::string& line : lines(procNetUdp)) {
        const auto w = words(line);
        // sl local_address rem_address st queues tr retrnsmt uid timeout inode ...
        if (w.size() < 10 || w[0].back() != ':') continue;
        const auto colon = w[1].rfind(':');
        if (colon == std::string::npos || hex(w[1].substr(colon + 1)) != port) continue;
        const unsigned long inode = std::strtoul(w[9].c_str(), nullptr, 10);
        // An inode that is 0 or does not parse comes out as 0 and is not kept.
        if (inode != 0) inodes.push_back(inode);
    }
    return inodes;
}

PortUse UdpPortUse(std::uint16_t port, const std::string& procRoot) {
    PortUse use;
    std::vector<std::string> sockets;
    // Inodes from the IPv4 and IPv6 tables are merged into one list of socket link targets.
    for (const char* file : {"/net/udp", "/net/udp6"})
        for (unsigned long inode : UdpSocketInodes(ReadTextFile(procRoot + file), port))
            sockets.push_back("socket:[" + std::to_string(inode) + "]");
    use.inUse = !sockets.empty();
    // With no socket on the port, no process directory is scanned.
    if (!use.inUse) return use;
    for (const std::string& pid : directoryEntries(procRoot)) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string processDir = std::string(procRoot).append("/").append(pid);
        const std::string fdDir = processDir + "/fd";
        for (const std::string& fd : directoryEntries(fdDir)) {
            char target[64];
            const ssize_t n =
                readlink(std::string(fdDir).append("/").append(fd).c_str(), target, sizeof target - 1);
            // Descriptors of processes that cannot be read fail here or list nothing, which leaves
            // holders empty while inUse is true.
            if (n <= 0) continue;
            if (std::find(sockets.begin(), sockets.end(), std::string(target, static_cast<std::size_t>(n))) ==
                sockets.end())
                continue;
            use.holders.push_back({std::atoi(pid.c_str()), firstLine(processDir + "/comm")});
            // One match is enough: each process is listed once, however many of its descriptors
            // hold the port.
            break;
        }
    }
    return use;
}

std::string DefaultRouteInterface(const std::string& procNetRoute) {
    std::string best;
    unsigned long bestMetric = 0;
    for (const std::string& line : lines(procNetRoute)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        const auto w = words(line);
        // A default route has destination 0 and mask 0, and flag bit 0 (RTF_UP) set; the header
        // line is skipped by its name.
        if (w.size() < 8 || w[0] == "Iface" || hex(w[1]) != 0 || hex(w[7]) != 0 || !(hex(w[3]) & 1)) continue;
        const unsigned long metric = std::strtoul(w[6].c_str(), nullptr, 10);
        // Lowest metric wins, and a tie keeps the earlier line: eth0 at 100 beats wlan0 at 600.
        if (best.empty() || metric < bestMetric) {
            best = w[0];
            bestMetric = metric;
        }
    }
    return best;
}

std::vector<LinkInfo> NetworkLinks(const std::vector<InterfaceAddress>& addresses,
                                   const std::string& sysRoot) {
    const std::vector<unsigned> broadcast = BroadcastInterfaceIndexes(addresses);
    std::vector<LinkInfo> links;
    for (const std::string& name : directoryEntries(sysRoot + "/class/net")) {
        const std::string dir = std::string(sysRoot).append("/class/net/").append(name);
        LinkInfo l;
        l.name = name;
        // Unreadable ifindex or flags files give 0.
        l.index = static_cast<unsigned>(std::atoi(firstLine(dir + "/ifindex").c_str()));
        l.flags = static_cast<unsigned>(hex(firstLine(dir + "/flags")));
        const int type = std::atoi(firstLine(dir + "/type").c_str());
        // Any one of the three tests marks the link as a tunnel.
        l.tunnel = (l.flags & IFF_POINTOPOINT) || access((dir + "/tun_flags").c_str(), F_OK) == 0 ||
                   std::find(std::begin(kTunnelLinkTypes), std::end(kTunnelLinkTypes), type) !=
                       std::end(kTunnelLinkTypes);
        for (const InterfaceAddress& a : addresses)
            if (a.index == l.index) l.ipv4.push_back(a);
        l.broadcast = std::find(broadcast.begin(), broadcast.end(), l.index) != broadcast.end();
        // The first reason that applies is reported, in this order, so a loopback link that is
        // down reads "loopback".
        if (l.broadcast)
            l.passedOver.clear();
        else if (l.flags & IFF_LOOPBACK)
            l.passedOver = "loopback";
        else if (!(l.flags & IFF_UP))
            l.passedOver = "down";
        else if (l.ipv4.empty())
            l.passedOver = "no IPv4 address";
        else if (l.tunnel)
            l.passedOver = "tunnel (point-to-point)";
        else
            l.passedOver = "cannot broadcast";
        links.push_back(l);
    }
    // Directory order is by name; this puts the result in index order.
    std::sort(links.begin(), links.end(),
              [](const LinkInfo& a, const LinkInfo& b) { return a.index < b.index; });
    return links;
}

std::vector<Neighbour> ParseArpTable(const std::string& text) {
    constexpr unsigned long kComplete = 0x2;  // ATF_COM
    std::vector<Neighbour> table;
    for (const std::string& line : lines(text)) {
        // IP address, HW type, Flags, HW address, Mask, Device
        const auto w = words(line);
        // The header line starts with "IP", and flags are hex text such as 0x2.
        if (w.size() < 6 || w[0] == "IP" || !(hex(w[2]) & kComplete) || w[3] == "00:00:00:00:00:00") continue;
        std::string mac = w[3];
        // Lower-casing makes MACs compare equal whatever case the kernel wrote.
        std::transform(mac.begin(), mac.end(), mac.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        table.push_back({w[0], mac, w[5]});
    }
    return table;
}

std::vector<Neighbour> ReadNeighbourTable(const std::string& procRoot) {
    return ParseArpTable(ReadTextFile(procRoot + "/net/arp"));
}

std::string MacOf(const std::vector<Neighbour>& table, const std::string& ip, const std::string& device) {
    // The same address on another link is another box.
    for (const Neighbour& n : table)
        if (n.ip == ip && (device.empty() || n.device == device)) return n.mac;
    return {};
}

}  // namespace tivaro::cli
