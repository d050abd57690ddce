#include "cli/firewall_check.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "cli/system_facts.h"

namespace tivaro::cli {

namespace {

using Tokens = std::vector<std::string>;

struct Chain {
    bool inputHook = false;
    bool policyDrop = false;
    std::vector<Tokens> rules;
};
// Chains by name, of each table by "family name".
using Tables = std::map<std::string, std::map<std::string, Chain>>;

// The tables iptables-nft says it manages ("# Warning: table ip filter is managed by iptables-nft, ...").
std::set<std::string> iptablesTables(const std::string& ruleset) {
    std::set<std::string> names;
    std::istringstream in(ruleset);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("table ");
        if (line.rfind('#', 0) != 0 || at == std::string::npos || line.find("iptables") == std::string::npos)
            continue;
        std::istringstream words(line.substr(at + 6));
        std::string family, name;
        words >> family >> name;
        names.insert(family.append(" ").append(name));
    }
    return names;
}

// The words of a ruleset line: quotes removed (a quoted name becomes one
// word), braces and commas standing alone.
Tokens tokenize(const std::string& line) {
    std::string spaced;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            spaced += c == ' ' ? '_' : c;
        } else if (c == '{' || c == '}' || c == ',' || c == ';') {
            spaced += ' ';
            spaced += c == ',' ? ' ' : c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::istringstream in(spaced);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

bool has(const Tokens& t, const std::string& word) { return std::find(t.begin(), t.end(), word) != t.end(); }

// The tokens that only count or log, which do not change what a rule matches.
Tokens essential(const Tokens& t) {
    Tokens out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if ((t[i] == "packets" || t[i] == "bytes") && i + 1 < t.size()) {
            ++i;
            continue;
        }
        if (t[i] != "counter") out.push_back(t[i]);
    }
    return out;
}

Tables parseRuleset(const std::string& ruleset) {
    Tables tables;
    enum class Block { Table, Chain, Other };
    std::vector<Block> stack;
    std::string table, chain;
    std::istringstream in(ruleset);
    for (std::string line; std::getline(in, line);) {
        const Tokens t = tokenize(line);
        if (t.empty() || t[0][0] == '#') continue;
        const long opens = std::count(t.begin(), t.end(), "{") - std::count(t.begin(), t.end(), "}");
        if (opens > 0) {
            if (t[0] == "table" && t.size() >= 4 && stack.empty()) {
                table = t[1] + " " + t[2];
                stack.push_back(Block::Table);
            } else if (t[0] == "chain" && t.size() >= 3 && stack.size() == 1 && stack[0] == Block::Table) {
                chain = t[1];
                tables[table][chain];
                stack.push_back(Block::Chain);
            } else {
                for (long i = 0; i < opens; ++i) stack.push_back(Block::Other);
            }
            continue;
        }
        if (opens < 0) {
            for (long i = 0; i < -opens && !stack.empty(); ++i) stack.pop_back();
            continue;
        }
        if (stack.empty() || stack.back() != Block::Chain) continue;
        Chain& c = tables[table][chain];
        if (t[0] == "type") {
            const auto hook = std::find(t.begin(), t.end(), "hook");
            c.inputHook = hook != t.end() && std::next(hook) != t.end() && *std::next(hook) == "input";
            const auto policy = std::find(t.begin(), t.end(), "policy");
            c.policyDrop = policy != t.end() && std::next(policy) != t.end() && *std::next(policy) == "drop";
        } else if (t[0] != "policy") {
            c.rules.push_back(essential(t));
        }
    }
    return tables;
}

bool dropsAll(const Tokens& rule) { return rule == Tokens{"drop"} || (!rule.empty() && rule[0] == "reject"); }

enum class Match { No, Yes, Maybe };

// Whether the conditions of a rule (the words before its verdict) hold for
// an IPv4 datagram to UDP `port` from a unit: a port condition is read, the
// connection tracker's state never holds (replies are not answers to it),
// loopback and other protocols do not hold, any other condition may.
Match ruleMatches(const Tokens& rule, std::uint16_t port) {
    static const std::set<std::string> verdicts = {"accept", "drop",   "reject", "jump",
                                                   "goto",   "return", "log",    "queue"};
    const auto verdict =
        std::find_if(rule.begin(), rule.end(), [](const std::string& w) { return verdicts.count(w) > 0; });
    const Tokens conditions(rule.begin(), verdict);
    if (conditions.empty()) return Match::Yes;
    const auto dport = std::find(conditions.begin(), conditions.end(), "dport");
    if (dport != conditions.end()) {
        const std::string proto = dport == conditions.begin() ? std::string() : *std::prev(dport);
        if (proto != "udp" && proto != "th") return Match::No;
        auto it = std::next(dport);
        if (it == conditions.end() || *it == "!=") return Match::Maybe;
        const bool set = *it == "{";
        for (it = set ? std::next(it) : it; it != conditions.end() && *it != "}"; ++it) {
            if ((*it)[0] == '@' || (*it)[0] == '$') return Match::Maybe;
            const auto dash = it->find('-');
            const long low = std::strtol(it->c_str(), nullptr, 10);
            const long high =
                dash == std::string::npos ? low : std::strtol(it->c_str() + dash + 1, nullptr, 10);
            if (low <= port && port <= high) return Match::Maybe;  // the rest of the rule may still hold
            if (!set) break;
        }
        return Match::No;
    }
    for (const char* never : {"ct", "lo", "icmp", "icmpv6", "ipv6-icmp", "igmp", "tcp", "esp", "ah", "sctp"})
        if (has(conditions, never)) return Match::No;
    return Match::Maybe;
}

// A port rule with nothing else to it (but a state that a reply has) holds for sure.
bool onlyPortCondition(const Tokens& rule) {
    const auto dport = std::find(rule.begin(), rule.end(), "dport");
    if (dport == rule.end()) return false;
    for (const std::string& w : rule) {
        if (w == "accept" || w == "jump" || w == "goto") return true;
        // A reply is "new" to the connection tracker, so such a state condition holds.
        static const std::set<std::string> holding = {"meta", "l4proto", "udp",   "th",  "dport",    "{",
                                                      "}",    "ct",      "state", "new", "untracked"};
        if (holding.count(w) || std::isdigit(static_cast<unsigned char>(w[0]))) continue;
        return false;
    }
    return true;
}

int acceptRank(InboundVerdict v) {
    return v == InboundVerdict::Allowed ? 2 : v == InboundVerdict::Unclear ? 1 : 0;
}

// The best an input chain and the chains it jumps to do for the port:
// Allowed when a rule surely accepts it, Unclear when one may.
InboundVerdict bestAccept(const std::map<std::string, Chain>& chains, const std::string& name,
                          std::uint16_t port, std::set<std::string>& visited) {
    InboundVerdict best = InboundVerdict::NoFilter;
    if (!visited.insert(name).second || !chains.count(name)) return best;
    for (const Tokens& rule : chains.at(name).rules) {
        Match m = ruleMatches(rule, port);
        if (m == Match::No) continue;
        if (m == Match::Maybe && onlyPortCondition(rule)) m = Match::Yes;
        InboundVerdict v = InboundVerdict::NoFilter;
        if (rule.back() == "accept") v = m == Match::Yes ? InboundVerdict::Allowed : InboundVerdict::Unclear;
        for (std::size_t i = 0; i + 1 < rule.size(); ++i) {
            if (rule[i] != "jump" && rule[i] != "goto") continue;
            InboundVerdict jumped = bestAccept(chains, rule[i + 1], port, visited);
            if (jumped == InboundVerdict::Allowed && m == Match::Maybe) jumped = InboundVerdict::Unclear;
            if (acceptRank(jumped) > acceptRank(v)) v = jumped;
        }
        if (v == InboundVerdict::Allowed) return v;
        if (v == InboundVerdict::Unclear) best = v;
    }
    return best;
}

// The command's standard output; nothing when it could not run, or failed
// while `mustSucceed`.
std::optional<std::string> runCommand(const char* command, bool mustSucceed) {
    FILE* pipe = popen(command, "r");
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    if (pclose(pipe) != 0 && mustSucceed) return std::nullopt;
    return out;
}

}  // namespace
InboundReading ReadInboundUdp(const std::string& ruleset, std::uint16_t port) {
    InboundReading result;
    const Tables tables = parseRuleset(ruleset);
    for (const auto& [table, chains] : tables) {
        const std::string family = table.substr(0, table.find(' '));
        if (family != "ip" && family != "inet") continue;
        for (const auto& [name, chain] : chains) {
            if (!chain.inputHook) continue;
            if (!chain.policyDrop && std::none_of(chain.rules.begin(), chain.rules.end(), dropsAll)) continue;
            std::set<std::string> visited;
            const InboundVerdict v = bestAccept(chains, name, port, visited);
            const InboundVerdict here = v == InboundVerdict::NoFilter ? InboundVerdict::Blocked : v;
            // Every input chain must let the reply pass: Blocked outranks Unclear outranks Allowed.
            const auto rank = [](InboundVerdict x) {
                return x == InboundVerdict::Blocked ? 3 : acceptRank(x);
            };
            if (rank(here) > rank(result.verdict))
                result = {here, family, table.substr(table.find(' ') + 1), name,
                          iptablesTables(ruleset).count(table) > 0};
        }
    }
    return result;
}

FirewallServices ActiveFirewallServices() {
    FirewallServices s;
    // is-active exits non-zero when a unit is not active; its output says which.
    const std::string states =
        runCommand("systemctl is-active ufw firewalld nftables 2>/dev/null", false).value_or(std::string());
    std::istringstream in(states);
    std::string ufw, firewalld, nftables;
    in >> ufw >> firewalld >> nftables;
    // ufw's unit stays "active" after boot even when ufw itself is disabled.
    const std::string conf = ReadTextFile("/etc/ufw/ufw.conf");
    const bool ufwEnabled =
        conf.find("\nENABLED=yes") != std::string::npos || conf.rfind("ENABLED=yes", 0) == 0;
    s.ufw = ufwEnabled && (ufw == "active" || states.empty());
    s.firewalld = firewalld == "active";
    s.nftables = nftables == "active";
    return s;
}

std::optional<std::string> NftRuleset() {
    if (geteuid() != 0) return std::nullopt;
    // root's PATH may lack /usr/sbin under sudo -E; an empty ruleset prints nothing.
    return runCommand("PATH=\"$PATH:/usr/sbin:/sbin\" nft list ruleset 2>/dev/null", true);
}

}  // namespace tivaro::cli
