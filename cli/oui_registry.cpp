#include "cli/oui_registry.h"

#include <cstdlib>
#include <sstream>

#include "cli/system_facts.h"
#include "cli/text_formats.h"

namespace tivaro::cli {

namespace {

std::optional<std::uint32_t> ouiNumber(const std::string& hex) {
    std::string digits;
    for (const char c : hex)
        if (c != '-' && c != ':') digits += c;
    if (digits.size() != 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    const auto last = s.find_last_not_of(" \t\r");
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

std::unordered_map<std::uint32_t, std::string> ParseOuiCsv(const std::string& text) {
    std::unordered_map<std::uint32_t, std::string> makers;
    std::string error;
    const auto records = ParseCsv(text, &error);
    if (!records) return makers;
    for (const CsvRecord& r : *records) {
        if (r.fields.size() < 3 || r.fields[0] != "MA-L") continue;
        if (const auto oui = ouiNumber(r.fields[1])) makers.emplace(*oui, trimmed(r.fields[2]));
    }
    return makers;
}

OuiRegistry::OuiRegistry(std::string directory) : m_directory(std::move(directory)) {}

void OuiRegistry::load() {
    m_makers = ParseOuiText(ReadTextFile(m_directory + "/oui.txt"));
    if (m_makers->empty()) m_makers = ParseOuiCsv(ReadTextFile(m_directory + "/oui.csv"));
}

std::string OuiRegistry::MakerOf(const std::string& mac) {
    const auto oui = ouiNumber(mac.substr(0, 8));
    if (!oui || (*oui >> 16 & 0x02)) return {};  // the locally administered bit
    if (!m_makers) load();
    const auto it = m_makers->find(*oui);
    return it == m_makers->end() ? std::string() : it->second;
}

}  // namespace tivaro::cli
