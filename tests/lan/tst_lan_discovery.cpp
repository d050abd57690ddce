// Discovery, settings and the simulator's faults end to end on a virtual LAN:
// the manager's UdpSender and UdpListener on the manager side, tivaro-sim on
// the module side, a real broadcast over the virtual link between them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lan_support.h"
#include "protocol/messages.h"
#include "protocol/udp_endpoints.h"

using namespace tivaro;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// What the listener threads post, with the time each arrived.
class Inbox {
public:
    // The returned lambda keeps a raw pointer to this Inbox, so the Inbox must outlive whatever
    // calls it. In LanDiscovery, m_inbox is declared before m_listener, so it is built first and
    // destroyed last.
    UdpListener::Poster Poster() {
        return [this](DatagramEvent&& e) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Each arrival is timestamped while the lock is held, at the moment it is posted; the
            // delay case measures its reply time from this value.
            m_events.push_back({std::move(e), Clock::now()});
            // Wakes Collect, whose wait re-checks its count predicate under the same mutex.
            m_changed.notify_all();
        };
    }
    struct Arrival {
        DatagramEvent event;
        Clock::time_point at;
    };
    // Waits until n datagrams are in (or the time is up), then a little
    // longer for any that should not come, and returns all of them.
    std::vector<Arrival> Collect(std::size_t n, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds settle = 200ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns as soon as n arrivals are in, or when the timeout ends, whichever comes first.
        // With n = 0, as in the silent case, the predicate is already true, so only the settle
        // pause follows.
        m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= n; });
        lock.unlock();
        // The lock is released during the settle pause so listener threads can keep posting. Extra
        // datagrams, such as a fourth reply when three were asked for, are still gathered and show
        // up in the caller's size check.
        std::this_thread::sleep_for(settle);
        lock.lock();
        // Each call drains every arrival. The clear makes the moved-from vector empty again, so
        // the next Collect starts from nothing.
        auto out = std::move(m_events);
        m_events.clear();
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Arrival> m_events;
};

class LanDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the virtual LAN the test is skipped before the listener is started.
        if (!lan::CurrentLan()) GTEST_SKIP() << lan::kNotInLan;
        ASSERT_NO_THROW(m_listener.Start());
    }

    void StartSim(const std::vector<std::string>& args) { ASSERT_TRUE(m_sim.Start(args)) << m_sim.Error(); }

    // The first module's address plus i.
    static std::string Module(int i) { return "198.18.1." + std::to_string(10 + i); }

    Inbox m_inbox;
    UdpListener m_listener{m_inbox.Poster()};
    UdpSender m_sender;
    lan::SimProcess m_sim;
};

TEST_F(LanDiscovery, OneBroadcastReachesEveryModuleAndEachAnswersFromItsOwnAddress) {
    StartSim({"--count", "3"});
    m_sender.Close();
    m_sender.Send("255.255.255.255", kDeviceCommandPort, BuildDiscoveryRequest());

    // Waits up to 3 s for three replies, then 200 ms more, so a duplicate or a fourth reply makes
    // the size check below fail.
    const auto replies = m_inbox.Collect(3, 3s);
    std::set<std::string> from;
    for (const auto& r : replies) {
        EXPECT_EQ(ClassifyDatagram(r.event.AData), DatagramKind::DiscoveryReply) << HexDump(r.event.AData);
        EXPECT_EQ(r.event.PeerPort, kDeviceCommandPort);
        EXPECT_EQ(r.event.Port, kManagerListenPort);
        from.insert(r.event.PeerIP);
    }
    EXPECT_EQ(replies.size(), 3u) << m_sim.Output();
    EXPECT_EQ(from, (std::set<std::string>{Module(0), Module(1), Module(2)}));
    EXPECT_TRUE(m_sim.WaitForLine("3 replies sent, 0 failed", 1000)) << m_sim.Output();
    // One link: the request goes out exactly once.
    int requests = 0;
    // rfind with position 0 is a starts-with test. The bool result adds 1 for each matching line
    // and 0 otherwise.
    for (const auto& line : m_sim.Lines()) requests += line.rfind("broadcast BRCA from ", 0) == 0;
    EXPECT_EQ(requests, 1) << m_sim.Output();
}

TEST_F(LanDiscovery, SettingsWriteChangesWhatTheModuleReportsNext) {
    StartSim({"--count", "2"});
    auto fetch = [this](const std::string& module) -> std::optional<ModuleSettings> {
        m_sender.Send(module, kDeviceCommandPort, BuildSettingsRequest());
        // A short 50 ms settle keeps each fetch quick. A reply counts only if it is the only one
        // and came from the module that was asked; anything else yields nullopt.
        const auto replies = m_inbox.Collect(1, 2s, 50ms);
        if (replies.size() != 1 || replies[0].event.PeerIP != module) return std::nullopt;
        return ParseSettingsReply(replies[0].event.AData);
    };

    const auto before = fetch(Module(1));
    ASSERT_TRUE(before) << m_sim.Output();
    EXPECT_EQ(FormatIpv4(before->IP_ADDRESS), Module(1));
    EXPECT_EQ(before->MYSQL_PORT, 3306);

    // Starts from the module's own values, so the whole-struct comparison after the write checks
    // the changed fields and every untouched one.
    ModuleSettings wanted = *before;
    wanted.MASK_ADDRESS = {255, 255, 0, 0};
    wanted.PORT_TX = 30001;
    wanted.MYSQL_URL = u"db.tivaro.test";
    wanted.MYSQL_User = u"anna";
    wanted.MYSQL_Pass = u"";
    m_sender.Close();  // as the setup dialog does: a write leaves from a fresh socket
    m_sender.Send(Module(1), kDeviceCommandPort, BuildSettingsWrite(wanted));
    std::string line;
    ASSERT_TRUE(m_sim.WaitForLine(" SET from ", 2000, &line)) << m_sim.Output();
    EXPECT_NE(line.find("after ip=" + Module(1) + " mask=255.255.0.0 gw=198.18.1.1 tx=30001"),
              std::string::npos)
        << line;

    const auto after = fetch(Module(1));
    ASSERT_TRUE(after) << m_sim.Output();
    EXPECT_EQ(*after, wanted);
    // Module(0) was not written, so it must still report its default database host.
    const auto other = fetch(Module(0));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->MYSQL_URL, u"198.18.1.1") << "the write reached one module only";
}

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    bool broadcast;         // discovery to everyone, else a settings request to the first module
    // simSent and delivered differ only where the listener discards data: oversized sends 1 and
    // delivers 0.
    int simSent;            // datagrams the simulator sent
    std::size_t delivered;  // datagrams the listener hands over
    std::function<void(const std::vector<Inbox::Arrival>&, Clock::time_point sent)> check;
};

class LanFaults : public LanDiscovery, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LanFaults, ManagerSeesTheFault) {
    const FaultCase& c = GetParam();
    StartSim(c.simArgs);
    // Taken before sending, so the measured delay includes the request's own trip as well as the
    // reply's.
    const auto sent = Clock::now();
    if (c.broadcast)
        m_sender.Send("255.255.255.255", kDeviceCommandPort, BuildDiscoveryRequest());
    else
        m_sender.Send(Module(0), kDeviceCommandPort, BuildSettingsRequest());
    // The module's console shows that it handled the request, whatever it answered.
    EXPECT_TRUE(m_sim.WaitForLine(c.broadcast ? "broadcast BRCA" : " GET from ", 2000)) << m_sim.Output();
    // A longer 400 ms settle gives late or surplus datagrams time to arrive and be counted.
    const auto got = m_inbox.Collect(c.delivered, 3s, 400ms);
    ASSERT_EQ(got.size(), c.delivered) << m_sim.Output();
    // Cases without a check (silent, oversized) are judged by the count alone.
    if (c.check) c.check(got, sent);
    // The simulator is stopped first, and its summary is then looked for with a 0 ms wait. For
    // burst, the expected text is " 8 out, 0 failed".
    m_sim.Stop();
    EXPECT_TRUE(m_sim.WaitForLine(" " + std::to_string(c.simSent) + " out, 0 failed", 0)) << m_sim.Output();
}

const FaultCase kFaultCases[] = {
    {"silent", {"--count", "2", "--silent"}, true, 0, 0, nullptr},
    {"duplicate",
     {"--count", "1", "--duplicate"},
     false,
     2,
     2,
     [](const std::vector<Inbox::Arrival>& got, Clock::time_point) {
         // The duplicate is byte for byte the same datagram, and that datagram is a valid settings
         // reply.
         EXPECT_EQ(got[0].event.AData, got[1].event.AData);
         EXPECT_TRUE(ParseSettingsReply(got[0].event.AData));
     }},
    {"burst",
     {"--count", "2", "--burst", "4"},
     true,
     8,
     8,
     [](const std::vector<Inbox::Arrival>& got, Clock::time_point) {
         std::map<std::string, int> perModule;
         for (const auto& a : got) ++perModule[a.event.PeerIP];
         // Four replies per burst from each of the two modules: 2 × 4 = 8, matching delivered.
         EXPECT_EQ(perModule, (std::map<std::string, int>{{"198.18.1.10", 4}, {"198.18.1.11", 4}}));
     }},
    {"malformed",
     {"--count", "1", "--malformed"},
     false,
     1,
     1,
     [](const std::vector<Inbox::Arrival>& got, Clock::time_point) {
         // The header still marks it as a settings reply, but the body does not parse.
         EXPECT_EQ(ClassifyDatagram(got[0].event.AData), DatagramKind::SettingsReply);
         EXPECT_FALSE(ParseSettingsReply(got[0].event.AData));
     }},
    // Longer than 8192 bytes: the listener drops it whole.
    {"oversized", {"--count", "1", "--oversized"}, false, 1, 0, nullptr},
    {"delay",
     {"--count", "1", "--delay", "300"},
     false,
     1,
     1,
     [](const std::vector<Inbox::Arrival>& got, Clock::time_point sent) {
         // The simulator is asked for 300 ms; the check allows 10 ms of slack under that.
         EXPECT_GE(got[0].at - sent, 290ms) << "the reply came early";
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, LanFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                             // The case's name becomes the test's suffix, for example
                             // Faults/LanFaults.ManagerSeesTheFault/burst. gtest only accepts
                             // letters, digits and underscores here.
                             return std::string(i.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
