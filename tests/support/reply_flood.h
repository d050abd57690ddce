#pragma once
// A bounded flood of one datagram from many source addresses, for tests and
// benchmarks of what `tivaro` holds: each datagram's source address is set
// with IP_PKTINFO, so the addresses must be local where the flood runs
// (127.0.0.0/8 on loopback, 198.18.128.0/17 on the module side of a virtual
// LAN, whose namespace the sending thread joins). New sources come in at a
// given rate, the ones already in use repeat in between, and the whole is
// bounded in count and time. POSIX only, no Qt; Start and Join on one thread.
//
//   test::ReplyFlood flood;
//   ASSERT_TRUE(flood.Start({lan->modNs, "198.18.0.1", 22223, brca, ...})) << flood.Error();
//   ... flood.Join(); flood.FirstUse()[i] ...

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/messages.h"
#include "protocol/unique_fd.h"

namespace tivaro::test {

class ReplyFlood {
public:
    using Clock = std::chrono::steady_clock;

    struct Plan {
        std::string ns;              // network namespace to send from; "" for this one
        std::string to;              // destination address
        std::uint16_t port = 22223;  // destination port
        Bytes payload;
        std::string firstSource;  // the first source address; the others follow
        std::uint32_t sources = 1;
        double newSourcesPerSecond = 0;  // 0: every source at once
        std::uint64_t maxDatagrams = 1000;
        int maxMs = 10000;
        double maxPerSecond = 0;  // 0: as fast as the socket takes them
    };

    ~ReplyFlood() { Join(); }

    bool Start(const Plan& plan) {
        m_plan = plan;
        m_firstUse.assign(plan.sources, Clock::time_point::max());
        m_thread = std::thread([this] { run(); });
        while (!m_ready.load()) std::this_thread::yield();
        return m_error.empty();
    }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    std::uint64_t Sent() const { return m_sent.load(); }
    // When each source sent its first datagram (max() for a source never used). After Join.
    const std::vector<Clock::time_point>& FirstUse() const { return m_firstUse; }
    const std::string& Error() const { return m_error; }
    // The address of source i as text.
    std::string Source(std::uint32_t i) const {
        in_addr a{};
        inet_pton(AF_INET, m_plan.firstSource.c_str(), &a);
        a.s_addr = htonl(ntohl(a.s_addr) + i);
        char text[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &a, text, sizeof text);
    }

private:
    void run() {
        if (!m_plan.ns.empty()) {
            const UniqueFd nsFd(::open(("/var/run/netns/" + m_plan.ns).c_str(), O_RDONLY | O_CLOEXEC));
            if (!nsFd.Valid() || setns(nsFd.Get(), CLONE_NEWNET) != 0)
                m_error = "cannot join network namespace " + m_plan.ns + ": " + std::strerror(errno);
        }
        UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (m_error.empty() && !fd.Valid()) m_error = std::string("socket: ") + std::strerror(errno);
        m_ready = true;
        if (!m_error.empty()) return;

        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_plan.port);
        inet_pton(AF_INET, m_plan.to.c_str(), &to.sin_addr);
        in_addr first{};
        inet_pton(AF_INET, m_plan.firstSource.c_str(), &first);
        const auto start = Clock::now();
        const auto end = start + std::chrono::milliseconds(m_plan.maxMs);
        std::uint32_t inUse = 0;
        for (std::uint64_t n = 0; n < m_plan.maxDatagrams; ++n) {
            if (m_plan.maxPerSecond > 0 && n % 100 == 0)
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(n) / m_plan.maxPerSecond)));
            const auto now = Clock::now();
            if (now >= end) break;
            const double seconds = std::chrono::duration<double>(now - start).count();
            const auto due = m_plan.newSourcesPerSecond <= 0
                                 ? m_plan.sources
                                 : std::min<std::uint32_t>(
                                       m_plan.sources,
                                       static_cast<std::uint32_t>(seconds * m_plan.newSourcesPerSecond) + 1);
            std::uint32_t source = 0;
            if (inUse < due) {
                source = inUse++;
                m_firstUse[source] = now;
            } else {
                source = static_cast<std::uint32_t>(n % inUse);
            }
            sendFrom(fd.Get(), to, htonl(ntohl(first.s_addr) + source));
            ++m_sent;
        }
    }
    void sendFrom(int fd, const sockaddr_in& to, std::uint32_t sourceNetOrder) {
        iovec iov{const_cast<std::uint8_t*>(m_plan.payload.data()), m_plan.payload.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr msg{};
        msg.msg_name = const_cast<sockaddr_in*>(&to);
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = sourceNetOrder;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        sendmsg(fd, &msg, 0);
    }

    Plan m_plan;
    std::vector<Clock::time_point> m_firstUse;
    std::atomic<bool> m_ready{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::string m_error;
    std::thread m_thread;
};

}  // namespace tivaro::test
