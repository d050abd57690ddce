#pragma once
// The datagrams that reach port 22223 while `tivaro` runs: a UdpListener whose
// threads keep what the current request asked for, and a blocking read of
// them with a deadline. Nothing is kept before a request asks (a question on
// the terminal may wait long) or after its deadline, each sender is kept once
// where the request says so, and what is held is capped, with a count of
// what was dropped: a flood costs no more than the caps, whoever reads the
// output and however slowly. Start, Expect, Next and Dropped are called on
// the main thread, Interrupt on any; the listener threads only append.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "protocol/udp_endpoints.h"

namespace tivaro::cli {

class ReplyInbox {
public:
    using Clock = std::chrono::steady_clock;
    using Filter = std::function<bool(const DatagramEvent&)>;    // called on a listener thread
    using Observer = std::function<void(const DatagramEvent&)>;  // called on a listener thread

    static constexpr std::size_t kMaxSenders = 65536;          // senders one request keeps, once each
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;  // datagrams kept and not yet read

    explicit ReplyInbox(std::uint16_t port = kManagerListenPort);
    ~ReplyInbox();
    ReplyInbox(const ReplyInbox&) = delete;
    ReplyInbox& operator=(const ReplyInbox&) = delete;

    // Shown every datagram that arrives, whatever the request asks for, before
    // it is kept or not: it must be thread-safe and quick. Set before Start.
    void SetObserver(Observer observer) { m_observer = std::move(observer); }
    // Binds the port. Throws NetworkError (kBindFailedMessage when the port is taken).
    void Start();
    std::uint16_t Port() const { return m_listener.Port(); }
    // From now until `until`, keeps the datagrams that `accept` takes, with
    // oncePerSender only the first of each sender address; forgets what was
    // kept for an earlier request and its drop count.
    void Expect(Filter accept, Clock::time_point until, bool oncePerSender);
    // The next datagram kept, waiting until the earlier of `deadline` and the
    // request's `until`; nothing once that has passed with nothing kept, or
    // once Interrupt was called. Kept datagrams arrived in time, so they are
    // handed out also after the deadline.
    std::optional<DatagramEvent> Next(Clock::time_point deadline);
    // Datagrams the request would have taken but the caps refused.
    std::size_t Dropped() const;
    // Bytes held for datagrams kept and not yet read (each counted with its bookkeeping).
    std::size_t Held() const;
    // Ends every wait of Next from now on. Any thread.
    void Interrupt();

private:
    void take(DatagramEvent&& e);  // listener threads

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    Observer m_observer;  // set before the threads run, read-only afterwards
    Filter m_accept;
    Clock::time_point m_until{};
    bool m_oncePerSender = false;
    bool m_interrupted = false;
    std::unordered_set<std::string> m_senders;
    std::deque<DatagramEvent> m_queue;
    std::size_t m_queuedBytes = 0;
    std::size_t m_dropped = 0;
    UdpListener m_listener;  // last: its threads stop before the rest goes
};

}  // namespace tivaro::cli
