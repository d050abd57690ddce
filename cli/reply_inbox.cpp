/*
 * Listener threads hand each datagram to take, which checks it under the mutex against what Expect
 * set and queues it within the caps; Next waits on the condition variable until the queue fills,
 * the time passes or Interrupt is called.
 */
#include "cli/reply_inbox.h"

namespace tivaro::cli {

namespace {

// An estimate of the memory a queued datagram holds, added in take and subtracted in Next.
std::size_t Cost(const DatagramEvent& e) {
    return sizeof e + e.AData.size() + e.PeerIP.capacity() + e.LocalIP.capacity();
}

}  // namespace

ReplyInbox::ReplyInbox(std::uint16_t port)
    : m_listener([this](DatagramEvent&& e) { take(std::move(e)); }, port, "tivaro") {}

// Stopping the listener in the body means no take runs while the members are destroyed.
ReplyInbox::~ReplyInbox() { m_listener.Stop(); }

void ReplyInbox::Start() { m_listener.Start(); }

void ReplyInbox::take(DatagramEvent&& e) {
    // Taken on arrival, before the observer runs, so a slow observer cannot push a datagram past
    // until.
    const auto now = Clock::now();
    if (m_observer) m_observer(e);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Datagrams refused here and repeats from a kept sender are not counted in m_dropped; only
        // the caps below count.
        if (!m_accept || now > m_until || !m_accept(e)) return;
        if (m_oncePerSender && m_senders.count(e.PeerIP)) return;
        const std::size_t cost = Cost(e);
        if ((m_oncePerSender && m_senders.size() >= kMaxSenders) || m_queuedBytes + cost > kMaxQueuedBytes) {
            ++m_dropped;
            return;
        }
        if (m_oncePerSender) m_senders.insert(e.PeerIP);
        m_queuedBytes += cost;
        m_queue.push_back(std::move(e));
    }
    m_arrived.notify_one();
}

void ReplyInbox::Expect(Filter accept, Clock::time_point until, bool oncePerSender) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_accept = std::move(accept);
    m_until = until;
    m_oncePerSender = oncePerSender;
    m_senders.clear();
    m_queue.clear();
    m_queuedBytes = 0;
    m_dropped = 0;
}

std::optional<DatagramEvent> ReplyInbox::Next(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto until = std::min(deadline, m_until);
    // Interrupt wins even over queued datagrams; a datagram already queued is returned at once,
    // even after the deadline.
    if (!m_arrived.wait_until(lock, until, [this] { return !m_queue.empty() || m_interrupted; }) ||
        m_interrupted)
        return std::nullopt;
    DatagramEvent e = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= Cost(e);
    return e;
}

std::size_t ReplyInbox::Dropped() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

std::size_t ReplyInbox::Held() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_queuedBytes;
}

void ReplyInbox::Interrupt() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
    }
    m_arrived.notify_all();
}

}  // namespace tivaro::cli
