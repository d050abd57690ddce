/*
 * Reads drop counters and rp_filter modes from text under a /proc root. ProcNetCounter finds a
 * "Table:" header line and takes the value in the same column of the line after it;
 * ReadKernelDropCounters applies it to two files, and EffectiveReversePathFilter combines the
 * modes that ReversePathFilterMode reads for "all" and for the link.
 */
#include "cli/kernel_counters.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <vector>

#include "cli/system_facts.h"

namespace tivaro::cli {

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace

std::optional<std::uint64_t> ProcNetCounter(const std::string& text, const std::string& table,
                                            const std::string& field) {
    const std::string prefix = table + ":";
    std::istringstream in(text);
    std::string header;
    while (std::getline(in, header)) {
        // The colon is part of the match, so "Tcp:" does not match a "TcpExt:" line.
        if (header.compare(0, prefix.size(), prefix) != 0) continue;
        std::string values;
        if (!std::getline(in, values)) return std::nullopt;
        const auto names = words(header);
        const auto numbers = words(values);
        // Both lines start with the same prefix word, so the columns line up: for "Udp:
        // InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors" over "Udp: 10 0 0 5 3",
        // RcvbufErrors is at 5 and numbers[5] is "3". A values line without the prefix is passed
        // over and the search goes on.
        if (numbers.empty() || numbers.front() != prefix) continue;
        const auto at = std::find(names.begin(), names.end(), field);
        if (at == names.end()) continue;
        const auto column = static_cast<std::size_t>(at - names.begin());
        if (column >= numbers.size()) return std::nullopt;
        try {
            std::size_t used = 0;
            const unsigned long long value = std::stoull(numbers[column], &used);
            // A value with trailing characters such as "12x" gives nothing; stoull throws for text
            // that is no number or out of range, caught below.
            if (used != numbers[column].size()) return std::nullopt;
            return value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

KernelDropCounters ReadKernelDropCounters(const std::string& procRoot) {
    KernelDropCounters counters;
    // Each counter is read on its own: readable is true once either parsed, and one that did not
    // stays 0.
    if (auto v = ProcNetCounter(ReadTextFile(procRoot + "/net/netstat"), "TcpExt", "IPReversePathFilter")) {
        counters.reversePathFilter = *v;
        counters.readable = true;
    }
    if (auto v = ProcNetCounter(ReadTextFile(procRoot + "/net/snmp"), "Udp", "RcvbufErrors")) {
        counters.udpReceiveBufferErrors = *v;
        counters.readable = true;
    }
    return counters;
}

std::optional<int> ReversePathFilterMode(const std::string& interfaceName, const std::string& procRoot) {
    // A name with a slash or a dot path would read some other file.
    if (interfaceName.empty() || interfaceName == "." || interfaceName == ".." ||
        interfaceName.find('/') != std::string::npos)
        return std::nullopt;
    std::istringstream in(ReadTextFile(procRoot + "/sys/net/ipv4/conf/" + interfaceName + "/rp_filter"));
    int mode = -1;
    if (!(in >> mode) || mode < 0 || mode > 2) return std::nullopt;
    return mode;
}

std::optional<int> EffectiveReversePathFilter(const std::string& interfaceName, const std::string& procRoot) {
    const auto all = ReversePathFilterMode("all", procRoot);
    const auto own = ReversePathFilterMode(interfaceName, procRoot);
    if (!all) return own;
    if (!own) return all;
    // Example: all 0 and eth0 2 gives 2; all 1 with the link unreadable gives 1.
    return std::max(*all, *own);
}

}  // namespace tivaro::cli
