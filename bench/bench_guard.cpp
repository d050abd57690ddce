// Guard and placement-store driver: what hostile local clients of a running
// manager's guard socket, and an oversized placement file, cost the manager.
// Each scenario starts a fresh copy (offscreen, fresh runtime and config
// directories) inside a network namespace of its own, so UDP 22223 is private.
// Every flood is bounded in count and in time.
//   usage: bench_guard [scenario...] [--manager path/to/tivaro-manager]   (root, for unshare)
//   replies   one client sends 2,000,000 state queries (at most 20 s) and reads no answer
//   partial   300 clients each send an unfinished record of 1 MiB, then of 60,000 bytes
//             (at most 2 s each)
//   activate  one client sends forged activation requests for 5 s; a probe
//             measures the event loop's delay (a state query every 20 ms), and
//             a real second start is made after 2 s
//   bigfile   a 100 MB placement file of short lines: start to window shown
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/fresh_namespace.h"
#include "guard_client.h"
#include "shell/instance_guard.h"

using namespace tivaro;
using namespace Qt::StringLiterals;

namespace {

// VmRSS and VmHWM of a process, in MiB.
std::pair<double, double> memoryMiB(pid_t pid) {
    // Reads /proc/<pid>/status. Both tags are six characters long, so mid(6) leaves the number of
    // KiB: "VmHWM:\t  20480 kB" gives 20480, which is 20.0 MiB. A tag that is not found, or a file
    // that cannot be opened once the process is gone, leaves -1.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    double rss = -1, peak = -1;
    if (!f.open(QIODevice::ReadOnly)) return {rss, peak};
    for (const QByteArray& line : f.readAll().split('\n')) {
        const double kib = line.mid(6).trimmed().split(' ').front().toDouble();
        if (line.startsWith("VmRSS:")) rss = kib / 1024;
        if (line.startsWith("VmHWM:")) peak = kib / 1024;
    }
    return {rss, peak};
}

// Sends one state query that names this process as its sender through InstanceGuard::SendSync,
// waiting at most ms. Callers read bit 0 of the answer's value as "window shown" and the bits from
// 8 up as the count of activations served.
std::optional<GuardRecord> askState(const QString& window, int ms) {
    GuardRecord q;
    q.kind = static_cast<std::uint32_t>(GuardMessage::StateQuery);
    q.senderPid = ::getpid();
    return InstanceGuard::SendSync(window, q, ms);
}

// One manager copy in directories of its own.
class Copy {
public:
    // The order matters. The run directory is made owner-only and any placement file is written
    // under cfg before the manager starts. The window name is derived from the pid, so it is known
    // only after Start. An empty placementFile writes no file.
    Copy(const QString& program, const QByteArray& placementFile = {}) : m_program(program) {
        const QString run = m_dir.filePath(u"run"_s);
        QDir().mkpath(run);
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!placementFile.isEmpty()) {
            QDir().mkpath(m_dir.filePath(u"cfg/dornik"_s));
            QFile f(m_dir.filePath(u"cfg/dornik/KOVELA.reg"_s));
            if (f.open(QIODevice::WriteOnly)) f.write(placementFile);
        }
        InstanceGuard::Options o;
        o.programPath = program;
        o.nameSpaceDir = run;
        m_names = std::make_unique<InstanceGuard>(o);
        m_pid = Start();
        m_window = m_names->MessageWindowName(m_pid);
    }
    // Kills with SIGKILL and reaps before the members are destroyed. The temporary directory is
    // therefore removed only after its manager is dead, and no zombie is left for the next
    // scenario.
    ~Copy() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Each Copy owns one process and one directory; a copy of it would kill and reap the same pid
    // twice.
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    // Can be called again to start a second manager on the same runtime and config directories, as
    // activationFlood does. The byte arrays keep the local-encoded paths alive across the fork.
    pid_t Start() const {
        const QByteArray runDir = m_dir.filePath(u"run"_s).toLocal8Bit(),
                         cfgDir = m_dir.filePath(u"cfg"_s).toLocal8Bit(), path = m_program.toLocal8Bit();
        return bench::StartManager(path.constData(), runDir.constData(), cfgDir.constData());
    }
    // Milliseconds until the window is shown, or -1 after timeoutMs.
    double WaitShown(int timeoutMs) const {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            // Polls about every 5 ms, with a 200 ms wait per query. The time counts from this
            // call, not from the process start.
            if (auto s = askState(m_window, 200); s && (s->value & 1))
                return static_cast<double>(t.nsecsElapsed()) / 1e6;
            int status = 0;
            // A manager that has already exited can never show its window, so the wait ends at
            // once.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    pid_t Pid() const { return m_pid; }
    QString Window() const { return m_window; }
    int Activations() const {
        const auto s = askState(m_window, 2000);
        // Returns -1 when no answer comes within 2 s.
        return s ? static_cast<int>(s->value >> 8) : -1;
    }
    void Report(const char* when) const {
        const auto [rss, peak] = memoryMiB(m_pid);
        std::printf("  %-28s RSS %7.1f MiB, peak %7.1f MiB, window %s\n", when, rss, peak,
                    askState(m_window, 2000) ? "answers" : "DOES NOT ANSWER");
    }

private:
    QString m_program;
    QTemporaryDir m_dir;
    std::unique_ptr<InstanceGuard> m_names;
    pid_t m_pid = -1;
    QString m_window;
};

// The loop has an empty body. Each pass writes a batch of 10,000 queries with a wait of at most 1
// s, so 200 passes make 2,000,000. It stops early at 20 s or when a write fails. Sent() divided by
// the size of one record gives the number of queries the window took.
void unreadReplies(const QString& program) {
    std::puts("replies: 2,000,000 state queries on one connection, no answer read");
    Copy copy(program);
    copy.WaitShown(20000);
    copy.Report("before");
    RawGuardClient client(copy.Window());
    const QByteArray one = GuardRecords(GuardMessage::StateQuery, 1, 1);
    const QByteArray batch = one.repeated(10000);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 200 && t.elapsed() < 20000 && client.Write(batch, 1000); ++i) {
    }
    std::printf("  the window took %lld queries in %.1f s, connection %s\n", client.Sent() / one.size(),
                static_cast<double>(t.elapsed()) / 1e3,
                client.ClosedByWindow(1000) ? "dropped by the window" : "still open");
    copy.Report("after");
}

// Each size gets a fresh copy, so the 1 MiB run cannot weigh on the 60,000-byte one.
void unfinishedRecords(const QString& program) {
    for (const quint32 size : {quint32(1) << 20, quint32(60000)}) {
        std::printf("partial: 300 connections, each with an unfinished record of %u bytes\n", size);
        Copy copy(program);
        copy.WaitShown(20000);
        copy.Report("before");
        QByteArray record;
        // The length field carries size, but only size - 1 further bytes follow it. For 1 MiB that
        // is 1,048,576 announced and 1,048,575 sent, so the record stays unfinished.
        QDataStream(&record, QIODevice::WriteOnly) << size;
        record += QByteArray(size - 1, 'x');
        // The clients stay alive in the vector, which keeps all 300 connections open until they
        // are counted.
        std::vector<std::unique_ptr<RawGuardClient>> clients;
        clients.reserve(300);
        int open = 0;
        for (int i = 0; i < 300; ++i) {
            clients.push_back(std::make_unique<RawGuardClient>(copy.Window()));
            clients.back()->Write(record, 2000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last ones taken off the queue
        // With a wait of 0, only connections the window has already closed count as dropped.
        for (const auto& c : clients) open += c->ClosedByWindow(0) ? 0 : 1;
        std::printf("  connections still open: %d of 300\n", open);
        copy.Report("after");
    }
}

// Three threads share the copy: the flood runs for 5 s, a second start begins after 2 s, and this
// thread probes until the flood clears flooding. secondMs and secondExit are read only after the
// join.
void activationFlood(const QString& program) {
    std::puts("activate: forged activation requests for 5 s, a real second start after 2 s");
    Copy copy(program);
    copy.WaitShown(20000);
    std::atomic<bool> flooding = true;
    std::atomic<long> sent = 0;
    std::thread flood([&] {
        // A client that is dropped connects again, for 5 s.
        const QByteArray one = GuardRecords(GuardMessage::ActivateRequest, copy.Pid(), 1);
        const QByteArray batch = one.repeated(1000);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            RawGuardClient client(copy.Window());
            while (t.elapsed() < 5000 && client.Write(batch, 1000)) {
            }
            // Adds what each connection took before it was dropped or time ran out; a new
            // connection then follows.
            sent += client.Sent() / one.size();
        }
        flooding = false;
    });
    std::vector<double> delays;
    QElapsedTimer t;
    t.start();
    double secondMs = -1;
    int secondExit = -1;
    std::thread second([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        QElapsedTimer s;
        s.start();
        const pid_t pid = copy.Start();
        int status = 0;
        ::waitpid(pid, &status, 0);
        secondMs = static_cast<double>(s.nsecsElapsed()) / 1e6;
        secondExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    while (flooding) {
        QElapsedTimer probe;
        probe.start();
        // A probe that gets no answer within 5 s adds no delay, so the figures cover answered
        // probes only.
        if (askState(copy.Window(), 5000)) delays.push_back(static_cast<double>(probe.nsecsElapsed()) / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    flood.join();
    second.join();
    // These are indexes into the sorted delays: with 250 probes, the median sits at index 125 and
    // p99 at index 247.
    std::sort(delays.begin(), delays.end());
    if (!delays.empty())
        std::printf(
            "  the window took %ld requests; state query round trip during the flood: median %.1f ms, p99 "
            "%.1f ms, "
            "max %.1f ms (%zu probes)\n",
            sent.load(), delays[delays.size() / 2], delays[delays.size() * 99 / 100], delays.back(),
            delays.size());
    std::printf("  second start: exit %d after %.0f ms; activations served %d\n", secondExit, secondMs,
                copy.Activations());
    copy.Report("after");
}

void bigFile(const QString& program) {
    std::puts("bigfile: a 100 MB placement file of short lines");
    QByteArray file =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\dornik\\KOVELA\\Form1]\n";
    file += QByteArray("\"NormPos\"=\"1,2\"\n").repeated(100 * 1000 * 1000 / 17);
    Copy copy(program, file);
    // Frees the bench's own copy of the text; the Copy has already written it to disk.
    file.clear();
    file.squeeze();
    // The limit is 60 s, three times the others, because of the large file.
    const double ms = copy.WaitShown(60000);
    std::printf("  start to window shown: %.0f ms%s\n", ms, ms < 0 ? " (NOT SHOWN)" : "");
    copy.Report("shown");
}

}  // namespace

int main(int argc, char** argv) {
    // Re-executes the program under unshare and returns false only if that fails; every copy's UDP
    // port is then private.
    if (!tivaro::bench::InFreshNetworkNamespace(argc, argv)) return 1;
    QCoreApplication app(argc, argv);
    // By default, the manager lies under ../shell, relative to the bench's own directory.
    QString manager = QDir(QCoreApplication::applicationDirPath()).filePath(u"../shell/tivaro-manager"_s);
    QStringList scenarios;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--manager"_s && i + 1 < args.size())
            manager = args[++i];
        else
            scenarios << args[i];
    }
    // When no scenario is named, all four run in this order.
    if (scenarios.isEmpty()) scenarios = {u"replies"_s, u"partial"_s, u"activate"_s, u"bigfile"_s};
    // Resolved against the current directory into an absolute path, since each child is started by
    // this path.
    const QString program = QDir::cleanPath(QDir::current().absoluteFilePath(manager));
    for (const QString& s : scenarios) {
        if (s == u"replies"_s)
            unreadReplies(program);
        else if (s == u"partial"_s)
            unfinishedRecords(program);
        else if (s == u"activate"_s)
            activationFlood(program);
        else if (s == u"bigfile"_s)
            bigFile(program);
        else
            std::fprintf(stderr, "unknown scenario %s\n", qPrintable(s));
    }
    // Returns 0 even after an unknown scenario name or a window never shown; the results exist
    // only in the printed lines.
    return 0;
}
