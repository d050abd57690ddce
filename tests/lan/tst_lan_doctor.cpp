// Why nothing answered, end to end on a virtual LAN with 8 simulated units:
// a desktop firewall in the manager's namespace (nftables, input policy drop,
// established/related and loopback accepted) drops every reply; `discover`,
// `get` and `switch` say where to look and `tivaro doctor` names the firewall
// and the fix, which, once run, lets everything answer. Also: doctor names a
// program holding port 22223 and counts replies the reverse-path filter
// drops, and discovery shows the units' MAC address.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <fstream>

#include "cli_run.h"
#include "lan_support.h"
#include "protocol/udp_endpoints.h"

using namespace tivaro;
using namespace Qt::StringLiterals;

namespace {

using test::CliRun;
using test::Tivaro;

const char* const kHint =
    "tivaro: hint: replies come to UDP port 22223, which a host firewall may drop; "
    "'tivaro doctor' checks\n";

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

QJsonDocument Json(const CliRun& r) { return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)); }

class LanDoctor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lan::CurrentLan()) GTEST_SKIP() << lan::kNotInLan;
        ASSERT_TRUE(m_sim.Start({"--count", "8"})) << m_sim.Error();  // 198.18.1.10 to .17
    }
    void TearDown() override { Shell("nft delete table inet desktop 2>/dev/null"); }

    lan::SimProcess m_sim;
};

TEST_F(LanDoctor, AFirewallThatDropsRepliesIsNamedWithItsFix) {
    if (!Shell("command -v nft >/dev/null")) GTEST_SKIP() << "nft (nftables) is not installed";
    ASSERT_TRUE(
        Shell("nft add table inet desktop && "
              "nft add chain inet desktop input '{ type filter hook input priority 0; policy drop; }' && "
              "nft add rule inet desktop input ct state established,related accept && "
              "nft add rule inet desktop input iif lo accept"));

    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{u"discover"_s}, "tivaro: no answer from any unit within 500 ms\n"},
        {{u"get"_s, u"198.18.1.10"_s}, "tivaro: no answer from 198.18.1.10 within 500 ms\n"},
        {{u"switch"_s, u"198.18.1"_s, u"--yes"_s},
         "tivaro: no answer from any unit to the switch to 198.18.1.XXX within 500 ms; the request was sent, "
         "so "
         "units may have moved to 198.18.1.XXX\n"},
    };
    for (const Case& c : cases) {
        const CliRun r = Tivaro(c.args + QStringList{u"--wait"_s, u"500"_s});
        EXPECT_EQ(r.code, 1) << r.Describe();
        EXPECT_EQ(r.err, std::string(c.message) + kHint) << r.Describe();
    }
    EXPECT_TRUE(m_sim.WaitForLine("BRCX from", 2000)) << "the switch did reach the units\n" << m_sim.Output();

    const CliRun blocked = Tivaro({u"doctor"_s, u"--wait"_s, u"500"_s});
    EXPECT_EQ(blocked.code, 1) << blocked.Describe();
    EXPECT_NE(
        blocked.out.find("FAIL  firewall   nftables drops the units' replies: chain input of table inet "
                         "desktop drops what it does not accept"),
        std::string::npos)
        << blocked.Describe();
    const std::string fixLine = "fix: sudo nft insert rule inet desktop input udp dport 22223 accept\n";
    const auto fix = blocked.out.find(fixLine);
    ASSERT_NE(fix, std::string::npos) << blocked.Describe();

    // The fix as doctor prints it (this test runs as root) lets every reply in.
    ASSERT_TRUE(Shell(blocked.out.substr(fix + 10, fixLine.size() - 11)));
    const CliRun found = Tivaro({u"discover"_s, u"--json"_s, u"--wait"_s, u"1000"_s});
    EXPECT_EQ(found.code, 0) << found.Describe();
    EXPECT_EQ(Json(found).array().size(), 8) << found.Describe();
    const CliRun clean = Tivaro({u"doctor"_s, u"--json"_s, u"--wait"_s, u"1000"_s});
    EXPECT_EQ(clean.code, 0) << clean.Describe();
    const QJsonObject report = Json(clean).object();
    EXPECT_EQ(report.value(u"result"_s).toString(), u"clear"_s) << clean.out;
    for (const auto& f : report.value(u"findings"_s).toArray())
        EXPECT_EQ(f.toObject().value(u"status"_s).toString(), u"OK"_s) << clean.out;
    EXPECT_EQ(report.value(u"units"_s).toArray().size(), 8) << clean.out;
}

TEST_F(LanDoctor, NamesTheProgramThatHoldsThePort) {
    UdpListener other([](DatagramEvent&&) {});
    other.Start();
    const CliRun r = Tivaro({u"doctor"_s, u"--wait"_s, u"200"_s});
    EXPECT_EQ(r.code, 1) << r.Describe();
    EXPECT_NE(r.out.find("FAIL  port       UDP 22223 is held by tst_lan_doctor (pid " +
                         std::to_string(getpid()) + "): replies go to it, not to tivaro\n"),
              std::string::npos)
        << r.Describe();
    EXPECT_NE(r.out.find("fix: close tst_lan_doctor, or: kill " + std::to_string(getpid()) + "\n"),
              std::string::npos)
        << r.Describe();
}

TEST_F(LanDoctor, CountsTheRepliesTheReversePathFilterDrops) {
    // The units' subnet routed through another link, with the strict filter:
    // their replies arrive on tv0, which is not the way back to them.
    ASSERT_TRUE(
        Shell("ip link add tvx0 type veth peer name tvx1 && ip link set tvx0 up && "
              "ip route replace 198.18.1.0/24 dev tvx0 && "
              "sysctl -qw net.ipv4.conf.all.rp_filter=1 net.ipv4.conf.tv0.rp_filter=1"));
    const CliRun r = Tivaro({u"doctor"_s, u"--wait"_s, u"1000"_s});
    Shell(
        "ip link del tvx0; ip route replace 198.18.1.0/24 via 198.18.0.2 dev tv0; "
        "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.tv0.rp_filter=0");
    EXPECT_EQ(r.code, 1) << r.Describe();
    EXPECT_NE(r.out.find("WARN  rp_filter  tv0: strict (1)"), std::string::npos) << r.Describe();
    EXPECT_NE(r.out.find("FAIL  discovery  the reverse-path filter dropped 8 datagrams during the discovery"),
              std::string::npos)
        << r.Describe();
    EXPECT_NE(r.out.find("fix: sudo sysctl -w net.ipv4.conf.all.rp_filter=2 net.ipv4.conf.tv0.rp_filter=2"),
              std::string::npos)
        << r.Describe();
    // Said once, among the findings, not again on stderr.
    EXPECT_EQ(r.err.find("reverse-path filter dropped"), std::string::npos) << r.Describe();
}

TEST_F(LanDoctor, ADefaultRouteThroughAVpnIsWarnedOf) {
    if (!Shell("ip tuntap add dev tun7 mode tun 2>/dev/null")) GTEST_SKIP() << "no tun device here";
    ASSERT_TRUE(Shell(
        "ip addr add 10.8.0.2/24 dev tun7 && ip link set tun7 up && ip route replace default dev tun7"));
    const CliRun r = Tivaro({u"doctor"_s, u"--wait"_s, u"300"_s});
    Shell("ip link del tun7; ip route replace default dev tv0");
    EXPECT_EQ(r.code, 0) << r.Describe();  // a warning, nothing that blocks
    EXPECT_NE(r.out.find("OK    link       tun7 (10.8.0.2/24): passed over, tunnel (point-to-point)\n"),
              std::string::npos)
        << r.Describe();
    EXPECT_NE(r.out.find("WARN  route      the default route goes through tun7, a VPN or tunnel"),
              std::string::npos)
        << r.Describe();
}

TEST_F(LanDoctor, DiscoveryShowsTheUnitsMacAddressAndMaker) {
    // The simulated units answer through the module side's veth; give it an
    // address of a registered maker and let both sides resolve each other anew.
    const std::string mac = "00:22:72:00:10:01";
    ASSERT_TRUE(Shell("ip -n " + lan::CurrentLan()->modNs + " link set dev tv1 address " + mac +
                      " && ip -n " + lan::CurrentLan()->modNs +
                      " neigh flush dev tv1 && ip neigh flush dev tv0"));
    const bool registry = std::ifstream("/usr/share/ieee-data/oui.txt").good() ||
                          std::ifstream("/usr/share/ieee-data/oui.csv").good();
    const CliRun r = Tivaro({u"discover"_s, u"--json"_s});
    ASSERT_EQ(r.code, 0) << r.Describe();
    int identified = 0;
    for (const auto& u : Json(r).array()) {
        const QJsonObject unit = u.toObject();
        // Simulated units share one kernel, so only the first to answer asks
        // for the manager's address, and only it is in the neighbour table.
        if (unit.value(u"mac"_s).toString().isEmpty()) continue;
        ++identified;
        EXPECT_EQ(unit.value(u"mac"_s).toString().toStdString(), mac) << r.out;
        EXPECT_EQ(unit.value(u"maker"_s).toString(),
                  registry ? u"American Micro-Fuel Device Corp."_s : QString())
            << r.out;
    }
    EXPECT_GE(identified, 1) << r.out;

    const CliRun table = Tivaro({u"discover"_s});
    EXPECT_EQ(table.out.substr(0, table.out.find('\n')), "ip\tport\tmac\tmaker\tlink") << table.Describe();
    const CliRun csv = Tivaro({u"discover"_s, u"--csv"_s});
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "ip,port,mac,maker,link,outside_link_subnets")
        << csv.Describe();
    EXPECT_NE(csv.out.find("," + mac + ","), std::string::npos) << csv.Describe();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
