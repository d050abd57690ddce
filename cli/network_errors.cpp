/*
 * Turns a network error code into English: NetworkReason gives the system's reason, Hint what to
 * try, and SendFailure and ListenFailure join them with the address or port into a NetworkFailure
 * that keeps the code, so callers tell errors apart by number rather than by text.
 */
#include "cli/network_errors.h"

#include <cerrno>
#include <cstring>

namespace tivaro::cli {

namespace {

// What to try next, for the errors a technician meets.
std::string Hint(int code) {
    // Code 0 stands for a datagram the system took only in part, matching NetworkReason; EPERM and
    // EACCES share one hint.
    switch (code) {
        case ENETUNREACH:
            return "no route to it; connect this PC to the unit's network, give the PC an address in the "
                   "unit's subnet, or name the unit's link with --interface";
        case EHOSTUNREACH:
            return "nothing answered for that address on its link; check the cable and the unit's address";
        case EPERM:
        case EACCES:
            return "a firewall rule on this PC refuses datagrams to it";
        case ENETDOWN:
            return "the link to it is down; check the cable";
        case EMSGSIZE:
            return "the datagram is larger than the link carries";
        case kHostNotFoundCode:
            return "give the unit's address as four numbers, such as 192.168.1.50";
        case 0:
            return "the system took only part of the datagram; try again";
        default:
            return "check this PC's network settings";
    }
}

}  // namespace

std::string NetworkReason(int code) {
    switch (code) {
        case 0:
            return "not sent whole";
        case kHostNotFoundCode:
            return "host not found";
        case ENETUNREACH:
            return "network unreachable";
        case EHOSTUNREACH:
            return "no route to host";
        case EPERM:
            return "operation not permitted";
        default: {
            // The C library's English description, whatever the locale.
            const char* text = ::strerrordesc_np(code);
            std::string reason = text ? text : "error " + std::to_string(code);
            // Lowers a leading capital only when followed by nothing or a character above 'Z' in
            // ASCII, such as a lowercase letter: "Connection refused" becomes "connection
            // refused", while a text starting with two capitals keeps its case.
            if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
                (reason.size() < 2 || reason[1] > 'Z'))
                reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
            return reason;
        }
    }
}

NetworkFailure SendFailure(const NetworkError& error, const std::string& address) {
    return NetworkFailure(
        "cannot reach " + address + ": " + NetworkReason(error.code()) + ": " + Hint(error.code()),
        error.code());
}

NetworkFailure ListenFailure(const NetworkError& error, std::uint16_t port) {
    const std::string p = std::to_string(port);
    // A taken port gets its own line without the system's reason; every other code goes through
    // NetworkReason.
    if (error.code() == EADDRINUSE)
        return NetworkFailure("port " + p + " is in use by another program; is tivaro-manager running?",
                              error.code());
    return NetworkFailure("cannot listen on port " + p + ": " + NetworkReason(error.code()), error.code());
}

}  // namespace tivaro::cli
