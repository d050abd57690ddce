#pragma once
// What the kernel can tell `tivaro` without root about replies that never
// reached a socket: the reverse-path filter's drop counter and the UDP
// receive-buffer errors of this network namespace, and each link's rp_filter
// mode. Plain reads of /proc, main thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace tivaro::cli {

struct KernelDropCounters {
    bool readable = false;                     // false when /proc could not be read
    std::uint64_t reversePathFilter = 0;       // TcpExt IPReversePathFilter (/proc/net/netstat)
    std::uint64_t udpReceiveBufferErrors = 0;  // Udp RcvbufErrors (/proc/net/snmp)
};

// The value named `field` in the two-line block of `table` ("TcpExt", "Udp")
// of a /proc/net/netstat or /proc/net/snmp text: a header line "Table: name
// name ..." followed by a line "Table: value value ...". Nothing when absent.
std::optional<std::uint64_t> ProcNetCounter(const std::string& text, const std::string& table,
                                            const std::string& field);

// The counters as they are now; procRoot lets tests read a prepared tree.
KernelDropCounters ReadKernelDropCounters(const std::string& procRoot = "/proc");

// The reverse-path filter mode of a link (0 off, 1 strict, 2 loose) from
// procRoot/sys/net/ipv4/conf/NAME/rp_filter; nothing when it cannot be read
// or the name is not a plain interface name. The kernel applies the larger of
// the link's own and the "all" value.
std::optional<int> ReversePathFilterMode(const std::string& interfaceName,
                                         const std::string& procRoot = "/proc");

// The mode the kernel applies on a link: max(all, link); nothing when neither reads.
std::optional<int> EffectiveReversePathFilter(const std::string& interfaceName,
                                              const std::string& procRoot = "/proc");

}  // namespace tivaro::cli
