/*
 * Maps the first three bytes of a MAC address to a maker name. ParseOuiText and the CSV fallback
 * in load both turn a prefix into a 24-bit number with ouiNumber and key the map by it; MakerOf
 * loads the map on first use and looks the number up.
 */
#include "cli/oui_registry.h"

#include <cstdlib>
#include <sstream>

#include "cli/cli_options.h"
#include "cli/row_reader.h"
#include "cli/system_facts.h"

namespace tivaro::cli {

namespace {

std::optional<std::uint32_t> ouiNumber(const std::string& hex) {
    std::string digits;
    for (const char c : hex)
        if (c != '-' && c != ':') digits += c;
    // Separators are dropped first, so "00-22-72" and "00:22:72" both give 0x002272; anything but
    // exactly six hex digits gives nothing.
    if (digits.size() != 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    const auto last = s.find_last_not_of(" \t\r");
    // CR is stripped too, so lines ending in CRLF leave no trailing character.
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

}  // namespace

std::unordered_map<std::uint32_t, std::string> ParseOuiText(const std::string& text) {
    std::unordered_map<std::uint32_t, std::string> makers;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto hex = line.find("(hex)");
        if (hex == std::string::npos) continue;
        if (const auto oui = ouiNumber(trimmed(line.substr(0, hex))))
            makers.emplace(*oui, trimmed(line.substr(hex + 5)));
    }
    return makers;
}

OuiRegistry::OuiRegistry(std::string directory) : m_directory(std::move(directory)) {}

void OuiRegistry::load() {
    // m_makers gets a value even when the text yields nothing, so load runs at most once.
    m_makers = ParseOuiText(ReadTextFile(m_directory + "/oui.txt"));
    if (!m_makers->empty()) return;
    // oui.csv: Registry,Assignment,Organization Name,Organization Address
    try {
        RowReader rows(m_directory + "/oui.csv");
        while (const auto r = rows.Next()) {
            if (r->fields.size() < 3 || r->fields[0] != "MA-L") continue;
            if (const auto oui = ouiNumber(r->fields[1])) m_makers->emplace(*oui, trimmed(r->fields[2]));
        }
    } catch (const UsageError&) {  // not installed, or unreadable: no makers
    }
}

std::string OuiRegistry::MakerOf(const std::string& mac) {
    const auto oui = ouiNumber(mac.substr(0, 8));
    // Shifting by 16 leaves the first byte; bit 0x02 set there, as in "02:...", marks a locally
    // administered address, which returns "" without loading.
    if (!oui || (*oui >> 16 & 0x02)) return {};  // the locally administered bit
    if (!m_makers) load();
    const auto it = m_makers->find(*oui);
    return it == m_makers->end() ? std::string() : it->second;
}

}  // namespace tivaro::cli
