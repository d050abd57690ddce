#pragma once
// `tivaro doctor`: looks for what keeps units' replies from arriving and
// reports each finding as OK, WARN or FAIL with what it means and the command
// that fixes it: port 22223, the links the broadcast uses or passes over, the
// default route, the host firewall, the reverse-path filter, and a live
// discovery with the kernel's drop counters around it. Main thread only.

#include <ostream>
#include <string>
#include <vector>

namespace tivaro::cli {

enum class Level { Ok, Warn, Fail };

struct Finding {
    Level level = Level::Ok;
    std::string check;  // "port", "link", "route", "firewall", "rp_filter", "discovery"
    std::string text;   // what was found and what it means
    std::string fix;    // the command that fixes it, "" when nothing is to be done
};

// "OK", "WARN", "FAIL".
std::string LevelName(Level level);

// Runs every check; the live discovery listens for waitMs. Findings go to
// `out` as they are made (one JSON document at the end with json). Returns 0
// when nothing blocks, 1 when a finding says FAIL.
int RunDoctor(int waitMs, bool json, std::ostream& out);

}  // namespace tivaro::cli
