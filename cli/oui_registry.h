#pragma once
// The makers of network hardware by the first three bytes of a MAC address,
// from the IEEE OUI registry that Debian's ieee-data installs (oui.txt, else
// oui.csv). Read once, at the first look-up; without the registry every maker
// is "". Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tivaro::cli {

class OuiRegistry {
public:
    explicit OuiRegistry(std::string directory = "/usr/share/ieee-data");

    // The maker of "aa:bb:cc:dd:ee:ff"; "" when unknown, for a locally
    // administered address (no maker registered it) and without the registry.
    std::string MakerOf(const std::string& mac);

private:
    void load();

    std::string m_directory;
    std::optional<std::unordered_map<std::uint32_t, std::string>> m_makers;
};

// The maker entries of an oui.txt text ("00-22-72   (hex)\t\tMaker") by the
// OUI as a number.
std::unordered_map<std::uint32_t, std::string> ParseOuiText(const std::string& text);

}  // namespace tivaro::cli
