// Start-up driver: the time from starting tivaro-manager until the X server maps
// its window, beside the same for a bare Qt window of the same size
// (bench_bare_window), the two started in turn on one virtual X server with no
// window manager (Xvfb, started here). Also the resident memory of the idle
// manager. Runs itself inside a fresh network namespace (loopback only), so
// the manager's port is private; every copy gets fresh runtime and config
// directories.
//   usage: bench_startup [runs=10] [path/to/tivaro-manager] [path/to/bench_bare_window]   (root, for unshare)
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/fresh_namespace.h"

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

bool port22223Bound() {
    // /proc/net/udp lists this namespace's sockets; 22223 is 56CF in hex.
    QFile f(u"/proc/net/udp"_s);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return f.readAll().contains(":56CF ");
}

long rssKiB(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

// CPU time the process's threads have had so far (schedstat, in ns): far less
// sensitive to the load of a shared machine than the time on the clock.
double cpuMs(pid_t pid) {
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + u"/schedstat"_s));
        if (f.open(QIODevice::ReadOnly)) ns += f.readAll().split(' ').front().toDouble();
    }
    return ns / 1e6;
}

// Starts Xvfb on a free display; returns its pid and the display name.
pid_t startXvfb(std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The number comes with its line end in a later write; the pipe stays open
    // until the line is whole (a closed pipe ends Xvfb).
    char ch = 0;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') display += ch;
    ::close(fds[0]);
    if (display.empty()) return -1;
    display.insert(0, ":");
    return pid;
}

// Waits (at most 20 s) for the first ordinary top-level window to be mapped.
bool waitForMap(xcb_connection_t* c) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
            std::free(e);
            if (mapped) return true;
        }
        if (xcb_connection_has_error(c)) return false;
        ::poll(&p, 1, 50);
    }
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!tivaro::bench::InFreshNetworkNamespace(argc, argv)) return 1;
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QDir here(QCoreApplication::applicationDirPath());
    const auto programPath = [&](int index, const QString& fallback) {
        const QString given = argc > index ? QString::fromLocal8Bit(argv[index]) : here.filePath(fallback);
        return QDir::cleanPath(QDir::current().absoluteFilePath(given)).toLocal8Bit();
    };
    const QByteArray programs[2] = {programPath(2, u"../shell/tivaro-manager"_s),
                                    programPath(3, u"bench_bare_window"_s)};
    const char* names[2] = {"manager", "bare window"};

    std::string display;
    const pid_t xvfb = startXvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start\n");
        return 1;
    }
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(display.c_str(), nullptr),
                                                                   &xcb_disconnect);
    if (xcb_connection_has_error(c.get())) {
        std::fprintf(stderr, "bench_startup: no connection to %s\n", display.c_str());
        ::kill(xvfb, SIGTERM);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c.get(), root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c.get());

    std::vector<double> startMs[2];
    std::vector<double> cpu[2];
    std::vector<double> rss;
    int listenerLate = 0;
    // Manager and bare window in turn, so that a change of the machine's load
    // falls on both alike.
    for (int run = 0; run < 2 * runs; ++run) {
        const int which = run % 2;
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(u"run"_s));
        QFile::setPermissions(dir.filePath(u"run"_s),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray runDir = dir.filePath(u"run"_s).toLocal8Bit(),
                         cfgDir = dir.filePath(u"cfg"_s).toLocal8Bit();
        const QByteArray& path = programs[which];

        const auto t0 = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runDir.constData(), 1);
            ::setenv("XDG_CONFIG_HOME", cfgDir.constData(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::execl(path.constData(), path.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const bool mapped = waitForMap(c.get());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const double cpuAtMap = cpuMs(pid);
        if (mapped) {
            startMs[which].push_back(ms);
            cpu[which].push_back(cpuAtMap);
        }
        long idleRss = -1;
        if (which == 0) {
            // The listener is bound before the window shows.
            listenerLate += mapped && !port22223Bound();
            std::this_thread::sleep_for(std::chrono::seconds(2));  // idle
            idleRss = rssKiB(pid);
            rss.push_back(static_cast<double>(idleRss));
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::printf("run %d, %s: %s %.1f ms (CPU %.1f ms)", run / 2 + 1, names[which],
                    mapped ? "mapped after" : "NOT MAPPED", ms, cpuAtMap);
        // The manager ends on SIGTERM with exit code 0; the bare window just dies.
        if (which == 0)
            std::printf(", idle RSS %ld KiB, exit %d", idleRss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::printf("\n");
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    if (startMs[0].empty() || startMs[1].empty()) return 1;
    for (int which = 0; which < 2; ++which) {
        const auto& v = startMs[which];
        std::printf("%s: process start to window mapped: median %.1f ms, min %.1f, max %.1f (%zu runs)\n",
                    names[which], median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()), v.size());
    }
    std::printf("ratio of the medians, manager / bare window: %.2f\n",
                median(startMs[0]) / median(startMs[1]));
    std::printf("CPU time until mapped: manager median %.1f ms, bare window %.1f ms, ratio %.2f\n",
                median(cpu[0]), median(cpu[1]), median(cpu[0]) / median(cpu[1]));
    std::printf("manager's listener not yet bound when its window was mapped: %d of %zu runs\n", listenerLate,
                startMs[0].size());
    std::printf("idle resident memory of the manager: median %.0f KiB\n", median(rss));
    return 0;
}
