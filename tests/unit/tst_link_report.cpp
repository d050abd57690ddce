// What `tivaro` says about links and failed sends: whether a unit lies outside
// its link's subnets, the reverse-path filter report, and the English lines of
// network errors, told apart by their code.
#include <gtest/gtest.h>
#include <net/if.h>

#include <cerrno>

#include "cli/link_report.h"
#include "cli/network_errors.h"

namespace tivaro::cli {
namespace {

TEST(OutsideLinkSubnets, OnlyTheSubnetsOfTheUnitsOwnLinkCount) {
    // Link 2 holds 192.168.1.101/24 and 10.0.0.5/8; link 3 holds 172.16.0.1/16.
    const std::vector<InterfaceAddress> addresses = {
        {"eth0", 2, IFF_UP, 0xC0A80165, 0xFFFFFF00},
        {"eth0:1", 2, IFF_UP, 0x0A000005, 0xFF000000},
        {"wlan0", 3, IFF_UP, 0xAC100001, 0xFFFF0000},
    };
    struct Case {
        std::uint32_t unit;
        unsigned link;
        bool outside;
    };
    const Case cases[] = {
        {0xC0A80132, 2, false},                         // 192.168.1.50 on its own link's /24
        {0x0A636363, 2, false},                         // 10.99.99.99 in the label's /8
        {0xC0A80232, 2, true},                          // 192.168.2.50: no subnet of link 2
        {0xAC100505, 2, true},                          // 172.16.5.5 is link 3's, not link 2's
        {0xAC100505, 3, false}, {0xC0A80132, 4, true},  // a link without IPv4 address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unit) + " on " + std::to_string(c.link));
        EXPECT_EQ(OutsideLinkSubnets(c.unit, c.link, addresses), c.outside);
    }
}

TEST(ReversePathFilterReport, CountsNamesTheFilteringLinksAndGivesTheFix) {
    const auto lines = ReversePathFilterReport(3, {{"eth1", 2}, {"wlan0", 1}}, 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("dropped 3 datagrams"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "rp_filter is 2 on eth1, 1 on wlan0");
    EXPECT_NE(lines[2].find("sysctl net.ipv4.conf.eth1.rp_filter=0"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("conf.all"), std::string::npos) << lines[2];

    // "all" filters every link as well: it must be turned off too.
    const auto all = ReversePathFilterReport(1, {{"eth1", 2}}, 2);
    EXPECT_NE(all[0].find("dropped 1 datagram "), std::string::npos) << all[0];
    EXPECT_NE(all[1].find("net.ipv4.conf.all.rp_filter is 2"), std::string::npos) << all[1];
    EXPECT_NE(all[2].find("net.ipv4.conf.all.rp_filter=0"), std::string::npos) << all[2];

    const auto none = ReversePathFilterReport(2, {}, 0);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_NE(none[1].find("0 everywhere"), std::string::npos) << none[1];
}

TEST(NetworkErrors, EnglishReasonAndHintByCodeNeverTheGermanText) {
    struct Case {
        int code;
        const char* line;  // how the line begins
    };
    const Case cases[] = {
        {ENETUNREACH, "cannot reach 192.168.1.50: network unreachable: no route to it; "},
        {EHOSTUNREACH, "cannot reach 192.168.1.50: no route to host: "},
        {EPERM, "cannot reach 192.168.1.50: operation not permitted: a firewall rule"},
        {kHostNotFoundCode, "cannot reach 192.168.1.50: host not found: "},
        {ENOBUFS, "cannot reach 192.168.1.50: no buffer space available: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The German text of the manager is not looked at.
        const NetworkFailure f = SendFailure(NetworkError("Socket-Fehler # 0\r\n", c.code), "192.168.1.50");
        EXPECT_EQ(std::string(f.what()).rfind(c.line, 0), 0u) << f.what();
        EXPECT_EQ(f.code(), c.code);
    }

    // A taken port is known by EADDRINUSE, whatever the message says.
    EXPECT_STREQ(ListenFailure(NetworkError("anything", EADDRINUSE), 22223).what(),
                 "port 22223 is in use by another program; is tivaro-manager running?");
    EXPECT_STREQ(ListenFailure(NetworkError(kBindFailedMessage, EACCES), 22223).what(),
                 "cannot listen on port 22223: permission denied");
}

}  // namespace
}  // namespace tivaro::cli
