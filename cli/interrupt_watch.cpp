#include "cli/interrupt_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace tivaro::cli {

namespace {

// The signals watched: those that would end the program now. One that the
// parent had ignored (nohup, a background job of a script) stays ignored; a
// blocked signal would be queued even so.
sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&set, s);
    }
    return set;
}

void Post(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace

Interrupted::Interrupted(int signal)
    : std::runtime_error("interrupted by " + SignalName(signal)), m_signal(signal) {}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

InterruptWatch::InterruptWatch() {
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_signals.Reset(signalfd(-1, &set, SFD_CLOEXEC));
    m_wake.Reset(eventfd(0, EFD_CLOEXEC));
    m_stop.Reset(eventfd(0, EFD_CLOEXEC));
    m_thread = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
    Post(m_stop.Get());
    m_thread.join();
    // The signals stay blocked: one that comes now ends nothing half done, and
    // the program is about to end with its own exit code.
}

void InterruptWatch::SetWake(std::function<void()> wake) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeFunction = std::move(wake);
}

void InterruptWatch::Check() const {
    if (const int s = Signal()) throw Interrupted(s);
}

void InterruptWatch::watch() {
    for (;;) {
        pollfd fds[2] = {{m_signals.Get(), POLLIN, 0}, {m_stop.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        signalfd_siginfo info{};
        if (::read(m_signals.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int s = static_cast<int>(info.ssi_signo);
        if (m_signal.exchange(s) != 0) _exit(128 + s);  // the second one: no more waiting
        Post(m_wake.Get());
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wakeFunction) m_wakeFunction();
    }
}

}  // namespace tivaro::cli
