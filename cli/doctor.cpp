/*
 * Runs a fixed sequence of network checks and records each result as a Finding at level OK, WARN
 * or FAIL. Run reads the links once into m_links, and the link, route, reverse-path and discovery
 * checks all use that list. The reverse-path check records strict links in m_strict, and the drop
 * and unit reports read it later, so it must run before the live discovery. add both stores a
 * finding and, outside JSON mode, prints it at once; JSON mode prints a single document at the
 * end. The exit code is 1 whenever any finding is FAIL.
 */
#include "cli/doctor.h"

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "cli/firewall_check.h"
#include "cli/kernel_counters.h"
#include "cli/link_report.h"
#include "cli/reply_inbox.h"
#include "cli/system_facts.h"
#include "cli/text_formats.h"
#include "protocol/unit_links.h"

namespace tivaro::cli {

namespace {

const char* const kBroadcastHost = "255.255.255.255";

// Hands FormatIpv4 the four bytes from the highest down, so the first octet is the top byte:
// 0xC0A80001 gives the bytes 192, 168, 0, 1.
std::string dotted(std::uint32_t a) {
    return FormatIpv4({static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                       static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)});
}

// Counts the leading one bits and stops at the first zero: 0xFFFFFF00 gives 24 and 0 gives 0.
int prefixLength(std::uint32_t mask) {
    int n = 0;
    for (; mask & 0x80000000u; mask <<= 1) ++n;
    return n;
}

std::string addressesOf(const LinkInfo& link) {
    std::vector<std::string> parts;
    parts.reserve(link.ipv4.size());
    for (const InterfaceAddress& a : link.ipv4)
        parts.push_back(dotted(a.address) + "/" + std::to_string(prefixLength(a.netmask)));
    // A link without IPv4 addresses is shown as the same "no IPv4 address" text that checkLinks
    // compares against.
    return parts.empty() ? std::string("no IPv4 address") : Join(parts, ", ");
}

// The kernel applies the larger of "all" and the link's own value, so both go to loose.
std::string rpFilterFix(const std::set<std::string>& links) {
    // Example: {"eth0"} yields the "all" setting followed by net.ipv4.conf.eth0.rp_filter=2.
    // Because the set is sorted, the link names come out in alphabetical order.
    std::string fix = "sudo sysctl -w net.ipv4.conf.all.rp_filter=2";
    for (const std::string& link : links) fix += " net.ipv4.conf." + link + ".rp_filter=2";
    return fix;
}

// One discovery reply: the sender's address and port, and the name of the link whose interface
// index it arrived on (empty when that index is not in m_links). outside is set when the address
// lies outside that link's subnets.
struct Unit {
    std::string ip;
    std::uint16_t port = 0;
    std::string link;
    bool outside = false;
};

class Doctor {
public:
    Doctor(int waitMs, bool json, std::ostream& out) : m_waitMs(waitMs), m_json(json), m_out(out) {}

    int Run() {
        // The port result decides whether the live discovery runs at all, because replies to a
        // held port go to the program that holds it.
        const bool portFree = checkPort();
        // Read once, before every check that walks the links; checkReversePath must come before
        // liveDiscovery because the reports read m_strict.
        m_links = NetworkLinks(Ipv4InterfaceAddresses());
        checkLinks();
        checkRoute();
        checkFirewall();
        checkReversePath();
        if (portFree)
            liveDiscovery();
        else
            add(Level::Warn, "discovery", "not run while another program holds UDP 22223");
        // Computed after the discovery, so a FAIL raised by the drop counters also makes the
        // result blocked.
        const bool blocked = std::any_of(m_findings.begin(), m_findings.end(),
                                         [](const Finding& f) { return f.level == Level::Fail; });
        if (m_json) {
            writeJson(blocked);
        } else {
            const auto count = [this](Level l) {
                return std::count_if(m_findings.begin(), m_findings.end(),
                                     [l](const Finding& f) { return f.level == l; });
            };
            m_out << "\n"
                  << count(Level::Fail) << " FAIL, " << count(Level::Warn) << " WARN: "
                  << (blocked ? "something keeps replies from arriving; see the fixes above"
                              : "nothing keeps replies from arriving")
                  << std::endl;
        }
        return blocked ? 1 : 0;
    }

private:
    // In text mode the level is padded to 6 columns and the check name to 11, so the fix line's
    // 17-space indent lines up under the text.
    void add(Level level, const std::string& check, const std::string& text, const std::string& fix = {}) {
        m_findings.push_back({level, check, text, fix});
        if (m_json) return;
        const std::string name = LevelName(level);
        m_out << name << std::string(6 - name.size(), ' ') << check << std::string(11 - check.size(), ' ')
              << text << "\n";
        if (!fix.empty()) m_out << std::string(17, ' ') << "fix: " << fix << "\n";
        // Flushed so each finding shows up before the discovery's wait starts.
        m_out.flush();
    }

    // A port in use with no holders listed is reported as another user's program. When holders are
    // known, the fix names the first one's program and kills every listed pid.
    bool checkPort() {
        const PortUse use = UdpPortUse(kManagerListenPort);
        if (!use.inUse) {
            add(Level::Ok, "port", "UDP 22223 is free for replies");
            return true;
        }
        if (use.holders.empty()) {
            add(Level::Fail, "port",
                "UDP 22223 is held by a program of another user: replies go to it, not to tivaro",
                "sudo tivaro doctor (names the program), then close it");
            return false;
        }
        std::vector<std::string> names, pids;
        for (const PortHolder& h : use.holders) {
            names.push_back(h.program + " (pid " + std::to_string(h.pid) + ")");
            pids.push_back(std::to_string(h.pid));
        }
        add(Level::Fail, "port",
            "UDP 22223 is held by " + Join(names, ", ") + ": replies go to it, not to tivaro",
            "close " + use.holders.front().program + ", or: kill " + Join(pids, " "));
        return false;
    }

    // A broadcasting link is OK. A link passed over for having no address or for being unable to
    // broadcast is a WARN, and only the missing address gets a fix. Any other reason is OK, with a
    // fix only for "down". FAIL when no link broadcasts.
    void checkLinks() {
        bool any = false;
        for (const LinkInfo& l : m_links) {
            const std::string head = l.name + " (" + addressesOf(l) + "): ";
            if (l.broadcast) {
                any = true;
                add(Level::Ok, "link", head + "the broadcast goes out here");
            } else if (l.passedOver == "no IPv4 address" || l.passedOver == "cannot broadcast") {
                add(Level::Warn, "link",
                    l.name + ": passed over, " + l.passedOver + "; units cabled to it are not found",
                    l.passedOver == "no IPv4 address" ? "sudo ip addr add ADDRESS/24 dev " + l.name +
                                                            " (a free address in the units' subnet)"
                                                      : std::string());
            } else {
                add(Level::Ok, "link", head + "passed over, " + l.passedOver,
                    l.passedOver == "down" ? "sudo ip link set " + l.name + " up (if units are cabled to it)"
                                           : std::string());
            }
        }
        if (!any)
            add(Level::Fail, "link", "no link can carry the broadcast: no unit can be found",
                "connect the cabinet's cable and give its link an address: sudo ip addr add ADDRESS/24 dev "
                "LINK");
    }

    // An empty name means /proc/net/route shows no default route. A default route through a link
    // not in m_links is still reported as OK.
    void checkRoute() {
        const std::string name = DefaultRouteInterface(ReadTextFile("/proc/net/route"));
        const auto link =
            std::find_if(m_links.begin(), m_links.end(), [&](const LinkInfo& l) { return l.name == name; });
        if (name.empty()) {
            add(Level::Ok, "route", "no default route: units are reached only on the links' own subnets");
        } else if (link != m_links.end() && link->tunnel) {
            add(Level::Warn, "route",
                "the default route goes through " + name +
                    ", a VPN or tunnel: replies of units outside their link's subnets may be routed into it "
                    "or dropped by the reverse-path filter",
                "disconnect the VPN, or allow local network access in its settings");
        } else {
            add(Level::Ok, "route", "the default route goes through " + name);
        }
    }

    // Without a readable ruleset, the result depends only on whether a service is active. With
    // rules and no active service, "nftables" is named as the owner.
    void checkFirewall() {
        const FirewallServices services = ActiveFirewallServices();
        std::vector<std::string> active;
        if (services.ufw) active.emplace_back("ufw");
        if (services.firewalld) active.emplace_back("firewalld");
        if (services.nftables) active.emplace_back("nftables");
        const std::string who = active.empty() ? std::string("nftables") : Join(active, " and ");
        const auto ruleset = NftRuleset();
        if (!ruleset) {
            if (active.empty())
                add(Level::Ok, "firewall",
                    "no firewall service is active (ufw, firewalld, nftables); rules set up otherwise are "
                    "read "
                    "as root: sudo tivaro doctor");
            else
                add(Level::Warn, "firewall",
                    who + (active.size() == 1 ? " is" : " are") +
                        " active; whether inbound UDP 22223 is let in can be read only as root",
                    "sudo tivaro doctor; to let the replies in: " + allowFix(services, {}));
            return;
        }
        const InboundReading r = ReadInboundUdp(*ruleset, kManagerListenPort);
        // Used only in the Unclear and Blocked messages, where r names the input chain the reading
        // picked.
        const std::string chain = "chain " + r.chain + " of table " + r.family + " " + r.table;
        switch (r.verdict) {
            case InboundVerdict::NoFilter:
                add(Level::Ok, "firewall", "no input rule drops inbound UDP 22223");
                break;
            case InboundVerdict::Allowed:
                add(Level::Ok, "firewall", who + " lets inbound UDP 22223 in");
                break;
            case InboundVerdict::Unclear:
                add(Level::Warn, "firewall",
                    who + ": " + chain +
                        " drops what it does not accept; a rule may let UDP 22223 in, but that cannot be "
                        "read "
                        "for sure",
                    allowFix(services, r));
                break;
            case InboundVerdict::Blocked:
                add(Level::Fail, "firewall",
                    who + " drops the units' replies: " + chain +
                        " drops what it does not accept and no rule accepts inbound UDP 22223 (replies come "
                        "to that port, never as answers the connection tracker expects)",
                    allowFix(services, r));
                break;
        }
    }

    // ufw takes precedence over firewalld, then iptables-nft, then plain nft. When no ruleset was
    // read, the empty reading has no table, which gives "inet filter input".
    static std::string allowFix(const FirewallServices& services, const InboundReading& r) {
        // The package's profiles where they are installed, the bare port otherwise.
        if (services.ufw)
            return access("/etc/ufw/applications.d/tivaro-manager", F_OK) == 0 ? "sudo ufw allow TIVARO"
                                                                               : "sudo ufw allow 22223/udp";
        if (services.firewalld) {
            const std::string what = access("/usr/lib/firewalld/services/tivaro.xml", F_OK) == 0
                                         ? "--add-service=tivaro"
                                         : "--add-port=22223/udp";
            // Applied both at runtime and permanently, so the rule works now and survives a
            // reload.
            return "sudo firewall-cmd " + what + " && sudo firewall-cmd --permanent " + what;
        }
        if (r.iptables) return "sudo iptables -I " + r.chain + " -p udp --dport 22223 -j ACCEPT";
        const bool known = !r.table.empty();
        return "sudo nft insert rule " +
               (known ? r.family + " " + r.table + " " + r.chain : std::string("inet filter input")) +
               " udp dport 22223 accept";
    }

    // Only links that carry the broadcast are checked, and links whose mode could not be read are
    // skipped silently. Mode 1 is strict, 2 is loose, and any other value is reported as off.
    void checkReversePath() {
        for (const LinkInfo& l : m_links) {
            if (!l.broadcast) continue;
            const auto mode = EffectiveReversePathFilter(l.name);
            if (!mode) continue;
            if (*mode == 1) {
                m_strict.insert(l.name);
                add(Level::Warn, "rp_filter",
                    l.name +
                        ": strict (1): drops replies of units whose address this PC routes through another "
                        "link, such as units outside " +
                        l.name + "'s subnets while the default route is elsewhere",
                    rpFilterFix({l.name}));
            } else {
                add(Level::Ok, "rp_filter",
                    l.name + (*mode == 2 ? ": loose (2): drops only replies from addresses no link routes to"
                                         : ": off (0): drops nothing"));
            }
        }
    }

    // The counters are read before listening, and the inbox is started and given its filter before
    // the request goes out. Listening and reading replies share one deadline that is m_waitMs from
    // now.
    void liveDiscovery() {
        const KernelDropCounters before = ReadKernelDropCounters();
        ReplyInbox inbox;
        UdpSender sender;
        const auto deadline = ReplyInbox::Clock::now() + std::chrono::milliseconds(m_waitMs);
        try {
            inbox.Start();
            inbox.Expect(
                [](const DatagramEvent& e) {
                    return ClassifyDatagram(e.AData) == DatagramKind::DiscoveryReply;
                },
                deadline, true);
            sender.Send(kBroadcastHost, kDeviceCommandPort, BuildDiscoveryRequest());
        } catch (const NetworkError& e) {
            // Trailing newlines are stripped so the error fits on the finding's single line.
            std::string why = e.what();
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
            add(Level::Fail, "discovery", "the discovery could not be sent: " + why);
            return;
        }
        // Collects every reply until the deadline; each reply adds a Unit, and repeated replies
        // from one unit are not merged.
        while (auto e = inbox.Next(deadline)) {
            Unit u{e->PeerIP, e->PeerPort, {}, false};
            const auto link = std::find_if(m_links.begin(), m_links.end(),
                                           [&e](const LinkInfo& l) { return l.index == e->InterfaceIndex; });
            if (link != m_links.end()) {
                u.link = link->name;
                const auto address = Ipv4Number(u.ip);
                // outside stays false when the peer address does not parse as IPv4.
                u.outside = address && OutsideLinkSubnets(*address, link->index, link->ipv4);
            }
            m_units.push_back(u);
        }
        // Read after the wait, so the difference covers the whole listening window; these are the
        // kernel's host-wide totals, not counts for the units alone.
        const KernelDropCounters after = ReadKernelDropCounters();
        reportDrops(before, after);
        reportUnits();
    }

    void reportUnits() {
        const std::string within = " within " + std::to_string(m_waitMs) + " ms";
        // When some earlier FAIL already explains the silence, the warning points to it and
        // carries no fix.
        if (m_units.empty()) {
            const bool explained = std::any_of(m_findings.begin(), m_findings.end(),
                                               [](const Finding& f) { return f.level == Level::Fail; });
            add(Level::Warn, "discovery",
                "no unit answered" + within +
                    (explained
                         ? ": see the FAIL above"
                         : ": units are off or not cabled to this PC, or a firewall this user cannot read "
                           "dropped their replies"),
                explained ? std::string() : std::string("check cables and power; sudo tivaro doctor"));
            return;
        }
        // std::map groups replies by link name in sorted order; replies from an unknown interface
        // are grouped under "an unknown link".
        std::map<std::string, std::vector<std::string>> perLink, outside;
        for (const Unit& u : m_units) {
            const std::string link = u.link.empty() ? std::string("an unknown link") : u.link;
            perLink[link].push_back(u.ip);
            if (u.outside) outside[link].push_back(u.ip);
        }
        for (const auto& [link, ips] : perLink) {
            std::string text = std::to_string(ips.size());
            text += ips.size() == 1 ? " unit answered on " : " units answered on ";
            text += link;
            text += within;
            text += ": ";
            text += Join(ips, ", ");
            add(Level::Ok, "discovery", text);
        }
        // One warning per link that has units outside its subnets; it also mentions the strict
        // filter when that link is in m_strict.
        for (const auto& [link, ips] : outside)
            add(Level::Warn, "discovery",
                std::to_string(ips.size()) + (ips.size() == 1 ? " unit" : " units") + " on " + link +
                    " outside its subnets (" + Join(ips, ", ") +
                    "): settings requests to them need a route or an address in their subnet" +
                    (m_strict.count(link) ? ", and the strict reverse-path filter may drop their replies"
                                          : ""),
                "sudo ip addr add ADDRESS/24 dev " + link +
                    " (a free address in their subnet), or move them: "
                    "tivaro switch A.B.C");
    }

    // Both readings must be readable, or nothing can be compared. Example: reversePathFilter 10
    // before and 13 after gives rp = 3 and a FAIL.
    void reportDrops(const KernelDropCounters& before, const KernelDropCounters& after) {
        if (!before.readable || !after.readable) {
            add(Level::Warn, "discovery",
                "the kernel's drop counters could not be read (/proc/net/netstat, /proc/net/snmp)");
            return;
        }
        const auto rp = after.reversePathFilter - before.reversePathFilter;
        const auto buffer = after.udpReceiveBufferErrors - before.udpReceiveBufferErrors;
        if (rp > 0)
            add(Level::Fail, "discovery",
                "the reverse-path filter dropped " + std::to_string(rp) +
                    " datagrams during the discovery: replies of units this PC routes through another link",
                rpFilterFix(m_strict.empty() ? std::set<std::string>{"LINK"} : m_strict));
        if (buffer > 0)
            add(Level::Warn, "discovery",
                std::to_string(buffer) +
                    " UDP datagrams were dropped for a full receive buffer during the discovery",
                "sudo sysctl -w net.core.rmem_default=1048576");
        // OK only when both differences are zero.
        if (rp == 0 && buffer == 0)
            add(Level::Ok, "discovery",
                "the kernel dropped no reply during the discovery (reverse-path filter, "
                "receive buffer)");
    }

    // port and outside_subnets are inserted as raw JSON number and boolean text; every string goes
    // through JsonString.
    void writeJson(bool blocked) {
        std::vector<std::string> findings, units;
        for (const Finding& f : m_findings)
            findings.push_back(JsonObject({{"status", JsonString(LevelName(f.level))},
                                           {"check", JsonString(f.check)},
                                           {"message", JsonString(f.text)},
                                           {"fix", JsonString(f.fix)}}));
        for (const Unit& u : m_units)
            units.push_back(JsonObject({{"ip", JsonString(u.ip)},
                                        {"port", std::to_string(u.port)},
                                        {"link", JsonString(u.link)},
                                        {"outside_subnets", u.outside ? "true" : "false"}}));
        // result is "blocked" exactly when Run found a FAIL, matching the exit code.
        m_out << "{\"result\": " << JsonString(blocked ? "blocked" : "clear")
              << ",\n\"findings\": " << JsonArray(findings) << ",\n\"units\": " << JsonArray(units) << "}"
              << std::endl;
    }

    // Both the discovery deadline and the "within N ms" text use this value.
    int m_waitMs;
    bool m_json;
    std::ostream& m_out;
    std::vector<LinkInfo> m_links;
    std::set<std::string> m_strict;  // links with the strict reverse-path filter
    // Kept in the order add was called, which is also the printed order.
    std::vector<Finding> m_findings;
    std::vector<Unit> m_units;
};

}  // namespace

// Fail breaks out of the switch to the final return, so any value outside the three also yields
// "FAIL".
std::string LevelName(Level level) {
    switch (level) {
        case Level::Ok:
            return "OK";
        case Level::Warn:
            return "WARN";
        case Level::Fail:
            break;
    }
    return "FAIL";
}

// Each call builds a fresh Doctor, so no findings, links or units carry over between runs.
int RunDoctor(int waitMs, bool json, std::ostream& out) { return Doctor(waitMs, json, out).Run(); }

}  // namespace tivaro::cli
