// What `tivaro doctor` and `discover` read about the machine: the holder of a
// UDP port, the default route, the links and why a broadcast passes one over,
// the neighbour table, the makers of the OUI registry, and the reading of an
// nftables ruleset for inbound UDP 22223. Texts and prepared directory trees
// laid out like /proc and /sys.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/firewall_check.h"
#include "cli/link_report.h"
#include "cli/oui_registry.h"
#include "cli/system_facts.h"
#include "temp_tree.h"

namespace tivaro::cli {
namespace {

namespace fs = std::filesystem;

using Tree = test::TempTree;

// The header line of /proc/net/udp and /proc/net/udp6. The rows written below it follow its column
// order, with the inode in the tenth column.
const char* const kUdpHeader =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
    "pointer drops\n";

// 0x56CE is 22222 and 0x56CF is 22223. Port 22223 has inode 4242 in udp and inode 4343 in udp6.
// Process 77 holds socket:[4343], and process 78 holds inode 111 on port 22222. No process in the
// tree holds 4242, so only 77 is found as a holder. The fd/0 link to /dev/null is a non-socket
// link, and it must not confuse the search.
TEST_F(Tree, PortHolderIsFoundByTheSocketInode) {
    Write("net/udp",
          std::string(kUdpHeader) +
              "  1: 00000000:56CE 00000000:0000 07 00000000:00000000 00:00000000 00000000  0 0 111 2 0 0\n"
              "  2: 00000000:56CF 00000000:0000 07 00000000:00000000 00:00000000 00000000  0 0 4242 2 0 0\n");
    Write("net/udp6",
          std::string(kUdpHeader) +
              "  3: 00000000000000000000000000000000:56CF 00000000000000000000000000000000:0000 07 "
              "00000000:00000000 00:00000000 00000000 0 0 4343 2 0 0\n");
    // The comm file ends in a newline, and the expected program name has no newline.
    Write("77/comm", "tivaro-manager\n");
    fs::create_directories(m_root + "/77/fd");
    ASSERT_EQ(::symlink("socket:[4343]", (m_root + "/77/fd/5").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (m_root + "/77/fd/0").c_str()), 0);
    Write("78/comm", "other\n");
    fs::create_directories(m_root + "/78/fd");
    ASSERT_EQ(::symlink("socket:[111]", (m_root + "/78/fd/3").c_str()), 0);

    // UdpSocketInodes reads only the text it is given, so udp6's inode 4343 is not in this result.
    EXPECT_EQ(UdpSocketInodes(ReadTextFile(m_root + "/net/udp"), 22223), std::vector<unsigned long>{4242});
    const PortUse use = UdpPortUse(22223, m_root);
    EXPECT_TRUE(use.inUse);
    ASSERT_EQ(use.holders.size(), 1u);
    EXPECT_EQ(use.holders[0].pid, 77);
    EXPECT_EQ(use.holders[0].program, "tivaro-manager");
    // No row lists port 22224, so that port is reported as not in use.
    EXPECT_FALSE(UdpPortUse(22224, m_root).inUse);
}

// The route table has several default routes (destination 00000000). eth9 has the lowest metric,
// but its flags lack the up bit, so it is skipped. eth1 is not a default route. Among the
// remaining defaults, wg0's metric of 50 beats eth0's 600. An empty table gives "".
TEST(DefaultRoute, TheDefaultWithTheLowestMetricOfTheRoutesThatAreUp) {
    const std::string route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"
        "eth9\t00000000\t00000000\t0000\t0\t0\t1\t00000000\t0\t0\t0\n"  // not up
        "eth1\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    EXPECT_EQ(DefaultRouteInterface(route), "wg0");
    EXPECT_EQ(DefaultRouteInterface(""), "");
}

// Every link gets a /sys-style folder with flags, ifindex and type files. The reason reported for
// each link depends on those files, on whether the link has an IPv4 address, and, for tap0, on a
// tun_flags file.
TEST_F(Tree, LinksSayWhyTheBroadcastPassesThemOver) {
    struct Link {
        const char* name;
        int index;
        unsigned flags;
        int type;
        bool tun;
    };
    const Link links[] = {
        {"lo", 1, IFF_UP | IFF_LOOPBACK, 772, false},
        {"eth0", 2, IFF_UP | IFF_BROADCAST, 1, false},
        {"eth1", 3, IFF_BROADCAST, 1, false},           // down
        {"eth2", 4, IFF_UP | IFF_BROADCAST, 1, false},  // no address
        {"wg0", 5, IFF_UP | IFF_POINTOPOINT, 65534, false},
        {"tap0", 6, IFF_UP | IFF_BROADCAST, 1, true},
    };
    for (const Link& l : links) {
        char flags[16];
        // The flags are written as "0x..." hex followed by a newline, the form the tree's flags
        // files use.
        std::snprintf(flags, sizeof flags, "0x%x\n", l.flags);
        Write("class/net/" + std::string(l.name) + "/flags", flags);
        Write("class/net/" + std::string(l.name) + "/ifindex", std::to_string(l.index) + "\n");
        Write("class/net/" + std::string(l.name) + "/type", std::to_string(l.type) + "\n");
        if (l.tun) Write("class/net/" + std::string(l.name) + "/tun_flags", "0x1002\n");
    }
    // Builds an InterfaceAddress with flags copied from the links table, so the two always agree.
    // eth2 gets no entry here, which is why it is reported as "no IPv4 address".
    const auto address = [&](const char* name, unsigned index, std::uint32_t a, std::uint32_t mask) {
        const auto l = std::find_if(std::begin(links), std::end(links),
                                    [&](const Link& x) { return std::string(x.name) == name; });
        return InterfaceAddress{name, index, l->flags, a, mask};
    };
    const std::vector<InterfaceAddress> addresses = {
        address("lo", 1, 0x7F000001, 0xFF000000),   address("eth0", 2, 0xC0A80164, 0xFFFFFF00),
        address("eth1", 3, 0xC0A80264, 0xFFFFFF00), address("wg0", 5, 0x0A000002, 0xFFFFFFFF),
        address("tap0", 6, 0x0A080001, 0xFFFF0000),
    };
    const auto result = NetworkLinks(addresses, m_root);
    std::map<std::string, std::string> reasons;
    // Each link name maps to "broadcast" if the broadcast uses the link, and otherwise to the
    // reason it is passed over.
    for (const LinkInfo& l : result) reasons[l.name] = l.broadcast ? "broadcast" : l.passedOver;
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"lo", "loopback"},
                                                           {"eth0", "broadcast"},
                                                           {"eth1", "down"},
                                                           {"eth2", "no IPv4 address"},
                                                           {"wg0", "tunnel (point-to-point)"},
                                                           {"tap0", "broadcast"}}));
    const auto tap =
        std::find_if(result.begin(), result.end(), [](const LinkInfo& l) { return l.name == "tap0"; });
    EXPECT_TRUE(tap->tunnel);  // a VPN's tap link carries the broadcast but is a tunnel all the same
    const auto eth0 =
        std::find_if(result.begin(), result.end(), [](const LinkInfo& l) { return l.name == "eth0"; });
    EXPECT_FALSE(OutsideLinkSubnets(0xC0A80132, eth0->index, eth0->ipv4));
    EXPECT_TRUE(OutsideLinkSubnets(0xC0A80232, eth0->index, eth0->ipv4));
}

// The 0x2 flag marks a complete entry, and the 0x0 row is dropped, which leaves two entries. The
// same IP address appears on eth0 and on eth1 with different MACs, and MACs come back in
// lowercase.
TEST(NeighbourTable, CompleteEntriesOnTheAskedLink) {
    const auto table = ParseArpTable(
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.50     0x1         0x2         00:0C:29:AA:BB:CC     *        eth0\n"
        "192.168.1.51     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
        "192.168.1.50     0x1         0x2         02:00:00:00:00:01     *        eth1\n");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(MacOf(table, "192.168.1.50", "eth0"), "00:0c:29:aa:bb:cc");
    EXPECT_EQ(MacOf(table, "192.168.1.50", "eth1"), "02:00:00:00:00:01");
    EXPECT_EQ(MacOf(table, "192.168.1.50", "eth2"), "");  // the same address on another link is another box
    // When no link is named, the eth0 entry is returned, which is the first in the text.
    EXPECT_EQ(MacOf(table, "192.168.1.50"), "00:0c:29:aa:bb:cc");
    EXPECT_EQ(MacOf(table, "192.168.1.51"), "");  // incomplete
}

// The text registry is read from its "(hex)" lines with dashed OUIs, while the address
// continuation lines are ignored. The CSV registry is read by its Assignment column, and a quoted
// comma stays inside the organization name. A folder with neither file gives "" for every address.
TEST_F(Tree, MakersFromTheRegistryTextOrCsv) {
    Write("txt/oui.txt",
          "OUI/MA-L                                                    Organization\n\n"
          "00-22-72   (hex)\t\tAmerican Micro-Fuel Device Corp.\n"
          "002272     (base 16)\t\tAmerican Micro-Fuel Device Corp.\n"
          "\t\t\t\t2181 Buchanan Loop\n\n"
          "08-00-27   (hex)\t\tPCS Systemtechnik GmbH\n");
    Write("csv/oui.csv",
          "Registry,Assignment,Organization Name,Organization Address\n"
          "MA-L,002272,\"Maker, Inc.\",somewhere\n");
    OuiRegistry txt(m_root + "/txt");
    EXPECT_EQ(txt.MakerOf("00:22:72:01:02:03"), "American Micro-Fuel Device Corp.");
    EXPECT_EQ(txt.MakerOf("08:00:27:aa:bb:cc"), "PCS Systemtechnik GmbH");
    EXPECT_EQ(txt.MakerOf("00:11:22:33:44:55"), "");
    // A first byte of 0x0a has the locally administered bit set, so such an address is not looked
    // up in the registry.
    EXPECT_EQ(txt.MakerOf("0a:22:72:01:02:03"), "");  // locally administered: nobody's registration
    EXPECT_EQ(OuiRegistry(m_root + "/csv").MakerOf("00:22:72:01:02:03"), "Maker, Inc.");
    EXPECT_EQ(OuiRegistry(m_root + "/none").MakerOf("00:22:72:01:02:03"), "");
}

// Each ruleset is read for UDP arriving on port 22223. NoFilter means no input chain drops the
// traffic. Blocked means the policy or a final reject catches it. Allowed means an accept is
// reached, directly or through jump and goto chains. Unclear means an accept might cover the
// traffic but cannot be judged, as with a source-address match or a named set.
TEST(NftRuleset, InboundUdp22223) {
    struct Case {
        const char* what;
        const char* ruleset;
        InboundVerdict expected;
    };
    const Case cases[] = {
        {"no rules", "", InboundVerdict::NoFilter},
        {"a desktop firewall: policy drop, established and loopback accepted",
         "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n"
         "\t\tct state established,related accept\n\t\tiif \"lo\" accept\n\t}\n}\n",
         InboundVerdict::Blocked},
        {"the same with the rule for the port",
         "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n"
         "\t\tct state established,related accept\n\t\tudp dport 22223 counter packets 3 bytes 90 "
         "accept\n\t}\n}\n",
         InboundVerdict::Allowed},
        {"a set and a range",
         "table ip f {\n chain in {\n  type filter hook input priority 0; policy drop;\n"
         "  udp dport { 53, 22000-22500 } accept\n }\n}\n",
         InboundVerdict::Allowed},
        {"tcp only",
         "table ip f {\n chain in {\n  type filter hook input priority 0; policy drop;\n"
         "  tcp dport 22223 accept\n  udp dport { 53, 5353 } accept\n }\n}\n",
         InboundVerdict::Blocked},
        {"policy accept, nothing dropped",
         "table inet f {\n chain in {\n  type filter hook input priority 0; policy accept;\n"
         "  tcp dport 22 accept\n }\n}\n",
         InboundVerdict::NoFilter},
        {"an output chain and an IPv6 table do not filter IPv4 replies",
         "table ip f {\n chain out {\n  type filter hook output priority 0; policy drop;\n }\n}\n"
         "table ip6 g {\n chain in {\n  type filter hook input priority 0; policy drop;\n }\n}\n",
         InboundVerdict::NoFilter},
        {"firewalld: a reject at the end, the service accepted in a zone chain",
         "table inet firewalld {\n\tchain filter_INPUT {\n"
         "\t\ttype filter hook input priority filter + 10; policy accept;\n"
         "\t\tct state { established, related } accept\n\t\tjump filter_INPUT_ZONES\n"
         "\t\treject with icmpx admin-prohibited\n\t}\n"
         "\tchain filter_INPUT_ZONES {\n\t\tgoto filter_IN_public\n\t}\n"
         "\tchain filter_IN_public {\n\t\tjump filter_IN_public_allow\n\t}\n"
         "\tchain filter_IN_public_allow {\n\t\ttcp dport 22 accept\n"
         "\t\tudp dport 22223 ct state { new, untracked } accept\n\t}\n}\n",
         InboundVerdict::Allowed},
        {"ufw through iptables-nft: a limit chain reached only by tcp is no way in",
         "# Warning: table ip filter is managed by iptables-nft, do not touch!\n"
         "table ip filter {\n\tchain INPUT {\n\t\ttype filter hook input priority filter; policy drop;\n"
         "\t\tcounter packets 5 bytes 300 jump ufw-before-input\n\t}\n"
         "\tchain ufw-before-input {\n\t\tiifname \"lo\" counter packets 0 bytes 0 accept\n"
         "\t\tct state related,established counter packets 0 bytes 0 accept\n"
         "\t\tmeta l4proto udp udp sport 67 udp dport 68 counter packets 0 bytes 0 accept\n"
         "\t\tcounter packets 0 bytes 0 jump ufw-user-input\n\t}\n"
         "\tchain ufw-user-input {\n"
         "\t\tmeta l4proto tcp tcp dport 22 counter packets 0 bytes 0 jump ufw-user-limit-accept\n\t}\n"
         "\tchain ufw-user-limit-accept {\n\t\tcounter packets 0 bytes 0 accept\n\t}\n}\n",
         InboundVerdict::Blocked},
        {"ufw after 'ufw allow 22223/udp'",
         "table ip filter {\n\tchain INPUT {\n\t\ttype filter hook input priority filter; policy drop;\n"
         "\t\tcounter packets 5 bytes 300 jump ufw-user-input\n\t}\n"
         "\tchain ufw-user-input {\n"
         "\t\tmeta l4proto udp udp dport 22223 counter packets 0 bytes 0 accept\n\t}\n}\n",
         InboundVerdict::Allowed},
        {"an accept by source address may cover the replies",
         "table inet f {\n set lan { type ipv4_addr; elements = { 10.0.0.1,\n 10.0.0.2 } }\n"
         " chain in {\n  type filter hook input priority 0; policy drop;\n  ip saddr 198.18.0.0/15 accept\n "
         "}\n}\n",
         InboundVerdict::Unclear},
        {"a named set of ports cannot be read",
         "table inet f {\n chain in {\n  type filter hook input priority 0; policy drop;\n"
         "  udp dport @ports accept\n }\n}\n",
         InboundVerdict::Unclear},
    };
    for (const Case& c : cases) {
        const InboundReading r = ReadInboundUdp(c.ruleset, 22223);
        EXPECT_EQ(static_cast<int>(r.verdict), static_cast<int>(c.expected)) << c.what;
    }
    // cases[1] is the desktop firewall. The reading names the family, table and chain of the hook
    // that blocks the traffic.
    const InboundReading blocked = ReadInboundUdp(cases[1].ruleset, 22223);
    EXPECT_EQ(blocked.family + " " + blocked.table + " " + blocked.chain, "inet filter input");
    EXPECT_FALSE(blocked.iptables);
    // cases[8] is the ruleset with the iptables-nft warning comment, so the reading is marked as
    // iptables.
    EXPECT_TRUE(ReadInboundUdp(cases[8].ruleset, 22223).iptables);  // its fix is an iptables command
}

}  // namespace
}  // namespace tivaro::cli
