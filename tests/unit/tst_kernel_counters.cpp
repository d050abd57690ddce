// The kernel's drop counters and rp_filter modes as `tivaro` reads them from
// /proc, checked on texts and a prepared directory tree laid out like /proc.
#include <gtest/gtest.h>

#include "cli/kernel_counters.h"
#include "temp_tree.h"

namespace tivaro::cli {
namespace {

// A netstat text in the /proc layout: each table is a line of names followed by a line of values
// under the same "Name:" prefix, so IPReversePathFilter pairs with 17 and TW pairs with 4.
const char* const kNetstat =
    "TcpExt: SyncookiesSent IPReversePathFilter TW\n"
    "TcpExt: 0 17 4\n"
    "IpExt: InNoRoutes InTruncatedPkts\n"
    "IpExt: 0 0\n";

TEST(ProcNetCounter, FindsTheValueUnderItsNameInItsTable) {
    struct Case {
        const char* table;
        const char* field;
        std::optional<std::uint64_t> expected;
    };
    // A field's value is the word at the same position in its table's value line. A name that only
    // another table holds gives nothing.
    const Case cases[] = {
        {"TcpExt", "IPReversePathFilter", 17},   {"TcpExt", "TW", 4}, {"IpExt", "InNoRoutes", 0},
        {"TcpExt", "InNoRoutes", std::nullopt},   // a name of another table
        {"Udp", "RcvbufErrors", std::nullopt},    // a table that is not there
        {"Tcp", "SyncookiesSent", std::nullopt},  // "Tcp" is not a prefix match of "TcpExt"
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcNetCounter(kNetstat, c.table, c.field), c.expected) << c.table << " " << c.field;
}

// Each text breaks the pairing of names and values. The first has no value line. The second has a
// value that is no number. The third has fewer values than names, so IPReversePathFilter's
// position has no value.
TEST(ProcNetCounter, DamagedTextsGiveNothing) {
    EXPECT_EQ(ProcNetCounter("TcpExt: IPReversePathFilter\n", "TcpExt", "IPReversePathFilter"), std::nullopt);
    EXPECT_EQ(ProcNetCounter("TcpExt: IPReversePathFilter\nTcpExt: x\n", "TcpExt", "IPReversePathFilter"),
              std::nullopt);
    EXPECT_EQ(ProcNetCounter("TcpExt: A IPReversePathFilter\nTcpExt: 1\n", "TcpExt", "IPReversePathFilter"),
              std::nullopt);
}

// Root exposes the tree's directory, which the readers take in place of /proc.
class ProcTree : public test::TempTree {
protected:
    std::string Root() const { return m_root; }
};

// With no files, readable is false. Once net/netstat and net/snmp exist, TcpExt
// IPReversePathFilter gives 17 and Udp RcvbufErrors gives 3.
TEST_F(ProcTree, ReadsBothCountersAndSaysWhenNeitherIsThere) {
    EXPECT_FALSE(ReadKernelDropCounters(Root()).readable);
    Write("net/netstat", kNetstat);
    Write("net/snmp", "Udp: InDatagrams RcvbufErrors\nUdp: 29 3\n");
    const auto counters = ReadKernelDropCounters(Root());
    EXPECT_TRUE(counters.readable);
    EXPECT_EQ(counters.reversePathFilter, 17U);
    EXPECT_EQ(counters.udpReceiveBufferErrors, 3U);
}

// Mode 7 reads as nothing. The effective mode takes "all" into account: eth0 gives max(2,1)=2,
// eth1 gives max(2,0)=2, and a link without a file still gets 2 from "all".
TEST_F(ProcTree, TheLargerOfAllAndTheLinkIsApplied) {
    Write("sys/net/ipv4/conf/all/rp_filter", "2\n");
    Write("sys/net/ipv4/conf/eth0/rp_filter", "1\n");
    Write("sys/net/ipv4/conf/eth1/rp_filter", "0\n");
    Write("sys/net/ipv4/conf/bad/rp_filter", "7\n");
    EXPECT_EQ(ReversePathFilterMode("eth0", Root()), 1);
    EXPECT_EQ(ReversePathFilterMode("bad", Root()), std::nullopt);
    EXPECT_EQ(EffectiveReversePathFilter("eth0", Root()), 2);
    EXPECT_EQ(EffectiveReversePathFilter("eth1", Root()), 2);
    EXPECT_EQ(EffectiveReversePathFilter("gone", Root()), 2);
    // Names that are empty, or that step out of the conf directory such as "../all", give no mode
    // rather than another link's value.
    for (const char* name : {"", ".", "..", "../all", "eth0/../all"})
        EXPECT_EQ(ReversePathFilterMode(name, Root()), std::nullopt) << '"' << name << '"';
}

}  // namespace
}  // namespace tivaro::cli
