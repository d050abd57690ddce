// Flood driver for `tivaro`: its peak resident memory (the kernel's ru_maxrss
// of the finished process) while spoofed replies flood port 22223 from the
// module side of a virtual LAN.
//   discover: `tivaro discover --wait 3000` whose stdout nobody reads for
//             10 s, during discovery replies from new source addresses of
//             198.18.128.0/17 and 198.19.0.0/16 (98,304 of them over 3.6 s,
//             the bench makes the second range local on the module side),
//             the ones in use repeating in between. Also reports the units listed, those
//             first sent after the wait ("late"), and the time to exit.
//   switch:   `tivaro switch 198.18.1` on a terminal (a pty) waiting 10 s for
//             its yes/no answer, during 512-byte datagrams from one sender;
//             then "n".
// Every flood is bounded in count (4,000,000 datagrams) and time (12 s).
//   usage: TIVARO_BUILD_DIR=build scripts/vlan run-test build/bench/bench_cli_flood [--tivaro PATH]
//   [discover|switch]
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lan_support.h"
#include "protocol/udp_endpoints.h"
#include "reply_flood.h"

using namespace tivaro;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kMaxDatagrams = 4'000'000;
constexpr int kFloodMs = 12000;

struct Finished {
    int status = 0;
    long maxRssKiB = 0;
    double seconds = 0;
};

Finished WaitFor(pid_t pid, Clock::time_point started) {
    Finished f;
    rusage usage{};
    wait4(pid, &f.status, 0, &usage);
    f.maxRssKiB = usage.ru_maxrss;
    f.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return f;
}

std::string ReadAll(int fd) {
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    return all;
}

int Discover(const std::string& tivaro, const lan::LanInfo& lan) {
    const std::string local = "ip netns exec " + lan.modNs + " ip route replace local 198.19.0.0/16 dev lo";
    if (std::system(local.c_str()) != 0) return std::fprintf(stderr, "cannot add %s\n", local.c_str()), 1;
    test::ReplyFlood flood;
    const std::uint32_t sources = 32768 + 65536;
    if (!flood.Start({lan.modNs, lan.mgrIp, kManagerListenPort, BuildDiscoveryRequest(), "198.18.128.0",
                      sources, sources / 3.6, kMaxDatagrams, kFloodMs, 0}))
        return std::fprintf(stderr, "%s\n", flood.Error().c_str()), 1;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return 1;
    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execl(tivaro.c_str(), tivaro.c_str(), "discover", "--wait", "3000", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::this_thread::sleep_for(10s);  // the reader takes nothing meanwhile
    std::string messages;
    std::thread errReader([&] { messages = ReadAll(err[0]); });
    const std::string listing = ReadAll(out[0]);
    errReader.join();
    const Finished f = WaitFor(pid, started);
    flood.Join();
    std::set<std::string> listed;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) listed.insert(line.substr(0, line.find('\t')));
    std::size_t late = 0;
    for (std::uint32_t i = 0; i < sources; ++i)
        if (listed.count(flood.Source(i)) && flood.FirstUse()[i] > started + 3000ms + 500ms) ++late;
    std::printf(
        "discover --wait 3000, reader paused 10 s: exit %d after %.1f s, %zu units listed (%zu late), "
        "%llu datagrams sent, peak RSS %.1f MiB\n  stderr: %.200s",
        WIFEXITED(f.status) ? WEXITSTATUS(f.status) : 128 + WTERMSIG(f.status), f.seconds, listed.size(),
        late, static_cast<unsigned long long>(flood.Sent()), static_cast<double>(f.maxRssKiB) / 1024.0,
        messages.c_str());
    return 0;
}

int Switch(const std::string& tivaro, const lan::LanInfo& lan) {
    test::ReplyFlood flood;
    Bytes payload = BuildDiscoveryRequest();
    payload.resize(512, 'x');
    int master = -1;
    const auto started = Clock::now();
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl(tivaro.c_str(), tivaro.c_str(), "switch", "198.18.1", "--wait", "500",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    while (seen.find("[y/N]") == std::string::npos) {
        char buf[256];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return std::fprintf(stderr, "no question: %s\n", seen.c_str()), 1;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    if (!flood.Start({lan.modNs, lan.mgrIp, kManagerListenPort, payload, "198.18.128.1", 1, 0, kMaxDatagrams,
                      10000, 0}))
        return std::fprintf(stderr, "%s\n", flood.Error().c_str()), 1;
    flood.Join();  // 10 s of flood while the question waits
    if (write(master, "n\n", 2) != 2) return 1;
    std::thread drain([master] { ReadAll(master); });
    const Finished f = WaitFor(pid, started);
    close(master);
    drain.join();
    std::printf("switch question open 10 s: exit %d, %llu datagrams of 512 bytes sent, peak RSS %.1f MiB\n",
                WIFEXITED(f.status) ? WEXITSTATUS(f.status) : 128 + WTERMSIG(f.status),
                static_cast<unsigned long long>(flood.Sent()), static_cast<double>(f.maxRssKiB) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto lan = lan::CurrentLan();
    if (!lan) return std::fprintf(stderr, "%s\n", lan::kNotInLan), 77;
    std::string tivaro = lan::EnvOr("TIVARO_BUILD_DIR") + "/cli/tivaro";
    std::vector<std::string> which;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tivaro" && i + 1 < argc)
            tivaro = argv[++i];
        else
            which.push_back(a);
    }
    if (which.empty()) which = {"discover", "switch"};
    for (const auto& w : which)
        if ((w == "discover" ? Discover(tivaro, *lan) : Switch(tivaro, *lan)) != 0) return 1;
    return 0;
}
