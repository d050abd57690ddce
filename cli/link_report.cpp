/*
 * Builds what is told about links: names from interface indexes, whether an address falls outside
 * the subnets listed for its link, the links that filter by reverse path (modes read through
 * EffectiveReversePathFilter), and the report lines built from those results.
 */
#include "cli/link_report.h"

#include <net/if.h>

#include "cli/kernel_counters.h"

namespace tivaro::cli {

std::string InterfaceName(unsigned index) {
    // IF_NAMESIZE leaves room for the terminating null; if_indextoname fails for an index no
    // interface has.
    char name[IF_NAMESIZE] = {};
    if (index == 0 || !::if_indextoname(index, name)) return {};
    return name;
}

bool OutsideLinkSubnets(std::uint32_t address, unsigned index,
                        const std::vector<InterfaceAddress>& addresses) {
    for (const InterfaceAddress& a : addresses)
        if (a.index == index && (a.address & a.netmask) == (address & a.netmask)) return false;
    return true;
}

std::vector<FilteringLink> FilteringLinks(const std::string& procRoot) {
    std::vector<FilteringLink> links;
    struct if_nameindex* list = ::if_nameindex();
    if (!list) return links;
    // The list ends with an entry of index 0; names are copied before it is freed below.
    for (const struct if_nameindex* i = list; i->if_index != 0; ++i) {
        const std::string name = i->if_name;
        if (name == "lo") continue;
        const auto mode = EffectiveReversePathFilter(name, procRoot);
        // Mode 0 and unreadable modes are left out.
        if (mode && (*mode == 1 || *mode == 2)) links.push_back({name, *mode});
    }
    ::if_freenameindex(list);
    return links;
}

std::vector<std::string> ReversePathFilterReport(std::uint64_t dropped,
                                                 const std::vector<FilteringLink>& links, int allMode) {
    std::vector<std::string> lines;
    lines.push_back(
        "the kernel's reverse-path filter dropped " + std::to_string(dropped) +
        (dropped == 1 ? " datagram" : " datagrams") +
        " during this command: replies from a unit that this PC's routes do not lead back to (no route "
        "to its subnet, or one through another link) never reach tivaro");
    if (links.empty()) {
        lines.emplace_back("no link filters now (rp_filter is 0 everywhere); the drops came while it was on");
        return lines;
    }
    std::string filtering = "rp_filter is ";
    for (std::size_t i = 0; i < links.size(); ++i)
        filtering += (i ? ", " : "") + std::to_string(links[i].mode) + " on " + links[i].name;
    if (allMode == 1 || allMode == 2)
        filtering += " (net.ipv4.conf.all.rp_filter is " + std::to_string(allMode) + ")";
    lines.push_back(filtering);
    // The suggested route and sysctl name only the first filtering link.
    const std::string& first = links.front().name;
    std::string fix =
        "fix: give this PC a route or an address for the unit's subnet on the unit's link (as root: ip "
        "route add UNIT-SUBNET dev " +
        first + "), or turn the filter off there: sysctl net.ipv4.conf." + first + ".rp_filter=0";
    // The kernel applies the larger of the link's and the "all" value, so with all at 1 or 2
    // turning the link off alone would leave it filtering.
    if (allMode == 1 || allMode == 2) fix += " net.ipv4.conf.all.rp_filter=0";
    lines.push_back(fix);
    return lines;
}

}  // namespace tivaro::cli
