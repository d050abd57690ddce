#pragma once
// The network errors of `tivaro` in its own English: what failed, at which
// address, the system's reason and what to try. Errors are told apart by
// their code, never by the German text the manager shows. Pure functions,
// any thread.

#include <stdexcept>
#include <string>

#include "protocol/udp_endpoints.h"

namespace tivaro::cli {

// A network step of a command failed; what() is the English line without the
// "tivaro: " prefix, code() the system's error number (0 when none).
class NetworkFailure : public std::runtime_error {
public:
    NetworkFailure(const std::string& message, int code) : std::runtime_error(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// "network unreachable", "host not found", ...: the system's reason in English.
std::string NetworkReason(int code);

// "cannot reach 192.168.1.50: network unreachable: no route to it; ...".
// address is the host the datagram was for.
NetworkFailure SendFailure(const NetworkError& error, const std::string& address);

// The failure to listen on port: "port 22223 is in use by another program;
// is tivaro-manager running?" when it is taken (EADDRINUSE), else the reason.
NetworkFailure ListenFailure(const NetworkError& error, std::uint16_t port);

}  // namespace tivaro::cli
