#pragma once
// What `tivaro` tells about the links units answer on: the link's name, whether
// a unit's address lies outside every subnet of its link (so this PC has no
// route of its own to it), and, when the kernel's reverse-path filter dropped
// replies during a command, which links filter and how to stop it. Main thread
// (the system reads); the text builders are pure.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/udp_endpoints.h"

namespace tivaro::cli {

// The interface's name ("eth0"); "" for index 0 or an interface that is gone.
std::string InterfaceName(unsigned index);

// Whether address (host byte order) lies outside every IPv4 subnet that
// `addresses` list for interface index; true for a link without IPv4 address.
bool OutsideLinkSubnets(std::uint32_t address, unsigned index,
                        const std::vector<InterfaceAddress>& addresses);

// A link and the reverse-path filter mode the kernel applies on it (1 strict, 2 loose).
struct FilteringLink {
    std::string name;
    int mode = 0;
};

// Every interface on which the kernel applies a reverse-path filter now,
// loopback left out, in the system's order; procRoot for tests.
std::vector<FilteringLink> FilteringLinks(const std::string& procRoot = "/proc");

// The lines (without "tivaro: ") that say `dropped` replies were dropped by
// the reverse-path filter, which links filter, and the fix. allMode is the
// "all" setting, which the kernel applies on every link as a lower bound.
std::vector<std::string> ReversePathFilterReport(std::uint64_t dropped,
                                                 const std::vector<FilteringLink>& links, int allMode);

}  // namespace tivaro::cli
