#pragma once
// Ctrl+C (SIGINT), SIGTERM and SIGHUP as an event the program handles rather
// than an abrupt end: the signals are blocked in every thread and read by one
// watching thread. The first one sets Signal(), makes WakeFd() readable and
// calls the wake function, so that a wait can stop and the program can say
// what it had done; a second one ends the program at once (exit 128 + signal).
// Construct it on the main thread before any other thread starts (threads
// inherit the blocked signals); one per process.

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "protocol/unique_fd.h"

namespace tivaro::cli {

// Thrown where a wait or a write stops for a signal.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal);
    int signal() const noexcept { return m_signal; }

private:
    int m_signal;
};

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
std::string SignalName(int signal);

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal that came, 0 while none did. Any thread.
    int Signal() const { return m_signal.load(); }
    // Readable once a signal came (for poll).
    int WakeFd() const { return m_wake.Get(); }
    // Called on the watching thread when the signal comes; it must not wait.
    // Once SetWake returns, the function it replaced is not running nor called.
    void SetWake(std::function<void()> wake);
    // Throws Interrupted once a signal came.
    void Check() const;

private:
    void watch();

    std::atomic<int> m_signal{0};
    UniqueFd m_signals;  // signalfd of the watched signals
    UniqueFd m_wake;     // eventfd, readable once a signal came
    UniqueFd m_stop;     // eventfd, readable when the watch ends
    std::mutex m_mutex;
    std::function<void()> m_wakeFunction;
    std::thread m_thread;  // last: it uses everything above
};

}  // namespace tivaro::cli
