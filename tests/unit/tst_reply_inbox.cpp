// What the inbox of `tivaro` holds under a flood on loopback: nothing before
// a request asks or after its deadline, each sender once, no more than its
// caps with a count of the rest, and a wait that a signal ends. The caps are
// small and the floods paced, so that the kernel's receive buffer keeps every
// datagram even under a sanitizer: what the inbox refuses is its own doing.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cli/reply_inbox.h"
#include "reply_flood.h"

using namespace tivaro;
using cli::ReplyInbox;
using test::ReplyFlood;

namespace {

using namespace std::chrono_literals;

class ReplyInboxFlood : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_THROW(m_inbox.Start()); }

    // Floods the inbox from `sources` loopback addresses and waits for the end.
    void Flood(std::uint32_t sources, std::uint64_t datagrams, std::size_t bytes = 4,
               double perSecond = 5000) {
        Bytes payload = BuildDiscoveryRequest();  // "BRCA"
        payload.resize(bytes, 'x');
        ReplyFlood flood;
        ASSERT_TRUE(flood.Start(
            {"", "127.0.0.1", m_inbox.Port(), payload, "127.1.0.0", sources, 0, datagrams, 20000, perSecond}))
            << flood.Error();
        flood.Join();
        std::this_thread::sleep_for(200ms);  // the listener's last hand-overs
    }
    std::vector<DatagramEvent> ReadAll() {
        std::vector<DatagramEvent> all;
        while (auto e = m_inbox.Next(ReplyInbox::Clock::now())) all.push_back(std::move(*e));
        return all;
    }

    static constexpr cli::InboxCaps kCaps{500, 65536};
    ReplyInbox m_inbox{0, kCaps};
};

TEST_F(ReplyInboxFlood, KeepsNothingUnaskedOrLate) {
    Flood(100, 2000);
    EXPECT_EQ(m_inbox.Held(), 0u);  // as while `switch` asks its question
    m_inbox.Expect([](const DatagramEvent&) { return true; }, ReplyInbox::Clock::now() + 100ms, false);
    std::this_thread::sleep_for(150ms);
    Flood(100, 2000);
    EXPECT_EQ(m_inbox.Held(), 0u);
    EXPECT_TRUE(ReadAll().empty());
}

TEST_F(ReplyInboxFlood, KeepsEachSenderOnceUpToTheCap) {
    const auto accept = [](const DatagramEvent& e) {
        return ClassifyDatagram(e.AData) == DatagramKind::DiscoveryReply;
    };
    m_inbox.Expect(accept, ReplyInbox::Clock::now() + 60s, true);
    const std::uint32_t sources = kCaps.senders + 100;
    Flood(sources, sources + 500);  // every source once, then 500 repeats
    const auto all = ReadAll();
    std::set<std::string> senders;
    for (const auto& e : all) senders.insert(e.PeerIP);
    EXPECT_EQ(all.size(), kCaps.senders);
    EXPECT_EQ(senders.size(), all.size());
    EXPECT_GT(m_inbox.Dropped(), 0u);
    EXPECT_EQ(m_inbox.Held(), 0u);
}

TEST_F(ReplyInboxFlood, HoldsNoMoreThanItsBytes) {
    m_inbox.Expect([](const DatagramEvent&) { return true; }, ReplyInbox::Clock::now() + 60s, false);
    Flood(1, 30, 8000, 500);  // 240 kB from one sender
    EXPECT_LE(m_inbox.Held(), kCaps.bytes);
    EXPECT_GT(m_inbox.Dropped(), 0u);
    EXPECT_LE(ReadAll().size(), kCaps.bytes / 8000);
}

TEST_F(ReplyInboxFlood, InterruptEndsAWait) {
    m_inbox.Expect([](const DatagramEvent&) { return true; }, ReplyInbox::Clock::now() + 60s, false);
    std::thread signal([this] {
        std::this_thread::sleep_for(100ms);
        m_inbox.Interrupt();
    });
    const auto start = ReplyInbox::Clock::now();
    EXPECT_FALSE(m_inbox.Next(start + 60s));
    EXPECT_LT(ReplyInbox::Clock::now() - start, 30s);  // a bound against hanging only
    signal.join();
}

}  // namespace
