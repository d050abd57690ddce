#pragma once
// Whether the host firewall lets replies in on a UDP port: which firewall
// services run (systemctl, /etc/ufw/ufw.conf) and, where the rules can be
// read (as root, `nft list ruleset`), a conservative reading of them. Replies
// come to a fixed port from units that were asked from another port, so
// connection tracking never takes them for answers; only a rule for the port
// lets them in. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace tivaro::cli {

enum class InboundVerdict {
    NoFilter,  // no input chain drops what it does not accept
    Allowed,   // every input chain that drops has an accept rule for the port
    Unclear,   // an accept rule that may cover the port (a named set, a source address)
    Blocked,   // an input chain drops and nothing accepts the port
};

struct InboundReading {
    InboundVerdict verdict = InboundVerdict::NoFilter;
    // The input chain that blocks (or is unclear): "inet", "filter", "input".
    std::string family, table, chain;
    bool iptables = false;  // that table is iptables-nft's (iptables commands change it)
};

// Reads an `nft list ruleset` text for IPv4 datagrams to UDP `port`. Follows
// jumps and gotos from each input-hook chain of the ip and inet tables; a
// chain blocks by its drop policy or an unconditional drop or reject rule.
InboundReading ReadInboundUdp(const std::string& ruleset, std::uint16_t port);

struct FirewallServices {
    bool ufw = false;
    bool firewalld = false;
    bool nftables = false;
};

FirewallServices ActiveFirewallServices();

// `nft list ruleset` when this process may read it (root); nothing otherwise.
std::optional<std::string> NftRuleset();

}  // namespace tivaro::cli
