// The single-instance guard with real manager processes: each copy runs on the
// offscreen platform inside its own network namespace (so the listener never
// touches the host's port 22223), with a private runtime and config directory.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "guard_client.h"
#include "shell/instance_guard.h"

using namespace Qt::StringLiterals;

using tivaro::GuardMessage;
using tivaro::GuardRecord;
using tivaro::GuardRecords;
using tivaro::InstanceGuard;
using tivaro::RawGuardClient;

namespace {

// Upper bound for a copy to start, show its window, or exit.
constexpr int kWaitMs = 15000;

// Decoded from a StateQuery reply: bit 0 means shown, bit 1 minimised, bits 8 and up the
// activation count. For example, 0x101 means shown, not minimised, one activation.
struct WindowState {
    bool shown = false;
    bool minimized = false;
    int activations = 0;
};

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_base;
    QString m_runDir;
    QString m_program;  // the copy every test starts: <base>/a/tivaro-manager
    // Owns every process started, so cleanup() can kill any still running.
    std::vector<std::unique_ptr<QProcess>> m_started;

    // If TIVARO_BUILD_DIR is unset, this resolves relative to the current directory.
    QString managerBinary() const {
        const QString build = qEnvironmentVariable("TIVARO_BUILD_DIR");
        return QDir(build).filePath(u"shell/tivaro-manager"_s);
    }

    // session: environment variables to set, or to remove where the value is empty;
    // openFiles: a lower limit of open descriptors for the copy.
    QProcess* start(const QString& path, const QStringList& args = {},
                    const QMap<QString, QString>& session = {}, int openFiles = 0) {
        // session entries are applied first. The platform, runtime, config and HOME settings come
        // after them, so a session map cannot override those.
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = session.begin(); it != session.end(); ++it)
            it.value().isEmpty() ? env.remove(it.key()) : env.insert(it.key(), it.value());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, m_runDir);
        env.insert(u"XDG_CONFIG_HOME"_s, m_base.filePath(u"config"_s));
        env.insert(u"HOME"_s, m_base.path());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // unshare and sh exec in place, so the process id is the manager's.
        QStringList a{u"-n"_s, u"sh"_s, u"-c"_s, uR"(ip link set lo up 2>/dev/null; exec "$0" "$@")"_s, path};
        if (openFiles > 0)
            p->start(u"prlimit"_s, QStringList{u"--nofile=%1"_s.arg(openFiles), u"unshare"_s} + a + args);
        else
            p->start(u"unshare"_s, a + args);
        p->waitForStarted(kWaitMs);
        m_started.push_back(std::move(p));
        return m_started.back().get();
    }

    // Builds a guard with the same program path and namespace directory to learn the name the copy
    // with this pid registers. Tests also check that name as a path on disk.
    QString windowName(const QString& path, qint64 pid) const {
        InstanceGuard::Options o;
        o.programPath = path;
        o.nameSpaceDir = m_runDir;
        return InstanceGuard(o).MessageWindowName(pid);
    }

    // Sends a StateQuery with sender pid 1 and waits up to 2 s for the answer. It returns nullopt
    // when no answer arrives.
    std::optional<WindowState> state(const QString& path, qint64 pid) const {
        GuardRecord q;
        q.kind = static_cast<std::uint32_t>(GuardMessage::StateQuery);
        q.senderPid = 1;
        const auto reply = InstanceGuard::SendSync(windowName(path, pid), q, 2000);
        if (!reply) return std::nullopt;
        WindowState s;
        s.shown = reply->value & 1;
        s.minimized = reply->value & 2;
        s.activations = static_cast<int>(reply->value >> 8);
        return s;
    }

    // Waits until the copy's window is shown (true) or the process ended.
    bool waitRunning(QProcess* p, const QString& path) {
        QDeadlineTimer until(kWaitMs);
        while (!until.hasExpired() && p->state() == QProcess::Running) {
            if (auto s = state(path, p->processId()); s && s->shown) return true;
            QTest::qWait(50);
        }
        return false;
    }

    // A process that has already ended counts as exited without waiting.
    static bool waitExit(QProcess* p, int ms = kWaitMs) {
        return p->state() == QProcess::NotRunning || p->waitForFinished(ms);
    }

    // A second start ends with exit code 0 and has brought the first copy
    // forward, the first time anyone did.
    bool secondStartIsRefusedAndActivatesOnce(QProcess* first) {
        // The check needs both things: the second copy exits with code 0, and the first copy
        // reports exactly one activation.
        QProcess* second = start(m_program);
        if (!waitExit(second) || second->exitCode() != 0) return false;
        const auto s = state(m_program, first->processId());
        return s && s->activations == 1;
    }

private slots:
    // Builds a/ and b/ copies of the manager, plus a symbolic link and a separate file that differ
    // from a/tivaro-manager only in case.
    void initTestCase() {
        QVERIFY(m_base.isValid());
        QVERIFY2(QFile::exists(managerBinary()), "build tivaro-manager first");
        m_runDir = m_base.filePath(u"run"_s);
        QVERIFY(QDir().mkpath(m_runDir));
        QFile::setPermissions(m_runDir,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(QDir().mkpath(m_base.filePath(u"a"_s)));
        QVERIFY(QDir().mkpath(m_base.filePath(u"b"_s)));
        m_program = m_base.filePath(u"a/tivaro-manager"_s);
        QVERIFY(QFile::copy(managerBinary(), m_program));
        QVERIFY(QFile::copy(managerBinary(), m_base.filePath(u"b/tivaro-manager"_s)));
        // Case variants of the same path: a symbolic link and a second file.
        QVERIFY(QFile::link(m_program, m_base.filePath(u"a/TIVARO-MANAGER"_s)));
        QVERIFY(QFile::copy(managerBinary(), m_base.filePath(u"a/Tivaro-Manager"_s)));
        // Adds the owner execute bit to each copied file; the link is left out because it points
        // at a/tivaro-manager.
        for (const char* f : {"a/tivaro-manager", "b/tivaro-manager", "a/Tivaro-Manager"})
            QFile::setPermissions(
                m_base.filePath(QString::fromUtf8(f)),
                QFile::permissions(m_base.filePath(QString::fromUtf8(f))) | QFileDevice::ExeOwner);
    }

    // Survivors get SIGKILL, which also ends a stopped process. The config tree is removed so a
    // stored placement does not carry over into the next test.
    void cleanup() {
        for (auto& p : m_started) {
            if (p->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(p->processId()), SIGKILL);
                p->waitForFinished(kWaitMs);
            }
        }
        m_started.clear();
        QDir(m_base.filePath(u"config"_s)).removeRecursively();
    }

    void secondCopyActivatesTheFirstAndLeaves_data() {
        QTest::addColumn<QString>("second");
        // Every row names the first program by another spelling, and each is expected to be
        // refused.
        QTest::newRow("same path") << "a/tivaro-manager";
        QTest::newRow("case-variant link") << "a/TIVARO-MANAGER";
        QTest::newRow("case-variant file") << "a/Tivaro-Manager";
        QTest::newRow("same path, unclean spelling") << "a/../a/./tivaro-manager";
    }
    void secondCopyActivatesTheFirstAndLeaves() {
        QFETCH(QString, second);
        QProcess* first = start(m_program);
        QVERIFY(waitRunning(first, m_program));
        const QString secondPath = m_base.path() + u"/"_s + second;
        // "zwei drei" is passed as one argument, checking that a refused copy with arguments still
        // exits cleanly.
        QProcess* copy = start(secondPath, {u"--eins"_s, u"zwei drei"_s});
        QVERIFY(waitExit(copy));
        QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy->exitCode(), 0);
        // The refused copy never registered a window the others could reach.
        QVERIFY(!QFile::exists(windowName(secondPath, copy->processId())));
        const auto s = state(m_program, first->processId());
        QVERIFY(s);
        QCOMPARE(s->activations, 1);
        QVERIFY(s->shown);
        QCOMPARE(first->state(), QProcess::Running);
    }

    // A copy at a different path is a separate program for the guard: it runs, and the first copy
    // is not activated.
    void copyFromAnotherDirectoryRuns() {
        QProcess* first = start(m_program);
        QVERIFY(waitRunning(first, m_program));
        const QString other = m_base.filePath(u"b/tivaro-manager"_s);
        QProcess* second = start(other);
        QVERIFY(waitRunning(second, other));
        QCOMPARE(state(m_program, first->processId())->activations, 0);
    }

    // The guard is scoped to the desktop session, not to the user.
    void copyInAnotherSessionRuns_data() {
        QTest::addColumn<QString>("firstSession");
        QTest::addColumn<QString>("firstDisplay");
        QTest::addColumn<QString>("secondSession");
        QTest::addColumn<QString>("secondDisplay");
        QTest::addColumn<bool>("runs");
        // clang-format off
        QTest::newRow("another session") << "7" << ":0" << "8" << ":0" << true;
        QTest::newRow("another display, no session id") << "" << ":1" << "" << ":2" << true;
        QTest::newRow("the same session on another display") << "7" << ":1" << "7" << ":2" << false;
        QTest::newRow("the same display, another screen") << "" << ":1" << "" << ":1.1" << false;
        // clang-format on
    }
    void copyInAnotherSessionRuns() {
        QFETCH(QString, firstSession);
        QFETCH(QString, firstDisplay);
        QFETCH(QString, secondSession);
        QFETCH(QString, secondDisplay);
        QFETCH(bool, runs);
        QProcess* first =
            start(m_program, {}, {{u"XDG_SESSION_ID"_s, firstSession}, {u"DISPLAY"_s, firstDisplay}});
        QVERIFY(waitRunning(first, m_program));
        QProcess* second =
            start(m_program, {}, {{u"XDG_SESSION_ID"_s, secondSession}, {u"DISPLAY"_s, secondDisplay}});
        if (runs) {
            QVERIFY(waitRunning(second, m_program));
        } else {
            QVERIFY(waitExit(second));
            QCOMPARE(second->exitCode(), 0);
        }
        // The first copy is activated once exactly when the second is refused.
        QCOMPARE(state(m_program, first->processId())->activations, runs ? 0 : 1);
    }

    // A lock someone else keeps and shrunk tables neither hold nor kill a
    // running copy: the end of the session still ends it with exit code 0.
    void sessionEndSurvivesAHeldLockAndShrunkTables() {
        const QMap<QString, QString> session{{u"XDG_SESSION_ID"_s, u"locktest"_s}};
        const QDir run(m_runDir);
        QProcess* first = start(m_program, {}, session);
        QVERIFY(waitRunning(first, m_program));
        // The copy's lock file for this session must exist; its name is matched by the session id.
        const QStringList locks = run.entryList({u"session-locktest_*_Otx"_s});
        QCOMPARE(locks.size(), 1);
        QProcess holder;
        // flock holds the lock while cat runs, and cat waits on a stdin pipe that stays open until
        // holder is killed.
        holder.start(u"flock"_s,
                     {u"-o"_s, run.filePath(locks.front()), u"cat"_s});  // holds it until its input ends
        QVERIFY(holder.waitForStarted(kWaitMs));
        // Gives flock time to take the lock before the signal.
        QTest::qWait(200);
        ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
        QVERIFY(waitExit(first));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        holder.kill();
        holder.waitForFinished(kWaitMs);

        // The id it had to leave behind is pruned: the next copy runs.
        QProcess* next = start(m_program, {}, session);
        QVERIFY(waitRunning(next, m_program));
        const QStringList tables =
            run.entryList({u"session-locktest_*_All"_s, u"session-locktest_*_Session_*"_s});
        QCOMPARE(tables.size(), 2);
        // Cutting both tables to zero bytes checks that the shutdown also copes with tables
        // smaller than expected.
        for (const QString& t : tables) QVERIFY(QFile::resize(run.filePath(t), 0));
        ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
        QVERIFY(waitExit(next));
        QCOMPARE(next->exitStatus(), QProcess::NormalExit);
        QCOMPARE(next->exitCode(), 0);
    }

    void twoCopiesAtTheSameMomentLeaveOne() {
        QProcess* a = start(m_program);
        QProcess* b = start(m_program);
        QDeadlineTimer until(kWaitMs);
        // Waits until one of the two has ended; whichever is still running is taken as the winner.
        while (!until.hasExpired() && a->state() == QProcess::Running && b->state() == QProcess::Running)
            QTest::qWait(50);
        QProcess* refused = a->state() == QProcess::Running ? b : a;
        QProcess* runner = refused == a ? b : a;
        QVERIFY(waitExit(refused));
        QCOMPARE(refused->exitCode(), 0);
        QVERIFY(waitRunning(runner, m_program));
        // The winner must still be running a moment later, not refused after the fact.
        QTest::qWait(300);
        QCOMPARE(runner->state(), QProcess::Running);
    }

    // A SIGKILL leaves the copy no chance to clean up; the next start must still run.
    void killedCopyDoesNotLockTheUserOut() {
        QProcess* first = start(m_program);
        QVERIFY(waitRunning(first, m_program));
        ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
        QVERIFY(waitExit(first));
        QProcess* next = start(m_program);
        QVERIFY(waitRunning(next, m_program));
    }

    void copyThatDoesNotAnswerStillRefusesTheSecondAfterABoundedWait() {
        QProcess* first = start(m_program);
        QVERIFY(waitRunning(first, m_program));
        ::kill(static_cast<pid_t>(first->processId()), SIGSTOP);
        QElapsedTimer waited;
        waited.start();
        QProcess* second = start(m_program);
        const bool ended = waitExit(second, 20000);
        ::kill(static_cast<pid_t>(first->processId()), SIGCONT);
        QVERIFY(ended);
        QCOMPARE(second->exitCode(), 0);
        // Expects one bounded wait overall. The first copy then reports no activation, since the
        // request was not served.
        QVERIFY2(waited.elapsed() < 12000, "waits once for the silent copy, not once per message");
        const auto s = state(m_program, first->processId());
        QVERIFY(s && s->shown);
        QCOMPARE(s->activations, 0);
    }

    // Connections that hold unfinished records or never read their answers,
    // and forged requests, cost the running copy a bounded amount and leave
    // it serving a real second start.
    void hostileClientsAreBoundedAndARealStartIsStillServed() {
        QProcess* first = start(m_program);
        QVERIFY(waitRunning(first, m_program));
        const QString window = windowName(m_program, first->processId());
        RawGuardClient asker(window);
        // Writes state queries and never reads the replies; the window must drop this client
        // within 5 s.
        asker.Write(GuardRecords(GuardMessage::StateQuery, 1, 20000), 5000);
        QVERIFY2(asker.ClosedByWindow(5000), "a client that reads no answers is dropped");

        std::vector<std::unique_ptr<RawGuardClient>> holders;
        holders.reserve(40);
        QByteArray unfinished;
        // The length prefix claims 60000 bytes but only 30000 follow, so the record never
        // completes. Forty such connections sit waiting.
        QDataStream(&unfinished, QIODevice::WriteOnly) << quint32(60000);
        unfinished += QByteArray(30000, 'x');
        for (int i = 0; i < 40; ++i) {
            holders.push_back(std::make_unique<RawGuardClient>(window));
            holders.back()->Write(unfinished, 2000);
        }
        // Fewer than it takes to be dropped for the unread answers.
        RawGuardClient forger(window);
        // An ActivateRequest that carries the first copy's own pid must not count as an
        // activation.
        QVERIFY(forger.Write(GuardRecords(GuardMessage::ActivateRequest, first->processId(), 1000), 5000));
        QTest::qWait(300);
        QCOMPARE(state(m_program, first->processId())->activations, 0);
        int open = 0;
        // ClosedByWindow(0) only checks the connection and does not wait; at most 32 of the 40 may
        // still be open.
        for (const auto& h : holders) open += h->ClosedByWindow(0) ? 0 : 1;
        QVERIFY2(open <= 32, qPrintable(u"%1 connections held open"_s.arg(open)));

        QVERIFY(secondStartIsRefusedAndActivatesOnce(first));
    }

    // Idle connections beyond what the copy may open: the window refuses or
    // gives way, and keeps listening.
    void messageWindowOutlivesRunningOutOfDescriptors() {
        // A limit of 40 descriptors with 60 idle clients pushes the copy past its limit. It must
        // still answer queries and refuse a real second start.
        QProcess* first = start(m_program, {}, {}, 40);
        QVERIFY(waitRunning(first, m_program));
        const QString window = windowName(m_program, first->processId());
        std::vector<std::unique_ptr<RawGuardClient>> idle;
        idle.reserve(60);
        for (int i = 0; i < 60; ++i) idle.push_back(std::make_unique<RawGuardClient>(window));
        QTest::qWait(500);
        QVERIFY(state(m_program, first->processId()));
        QVERIFY(secondStartIsRefusedAndActivatesOnce(first));
    }

    void minimisedFirstCopyIsRestored() {
        // A placement stored while minimised makes the first copy minimise itself.
        QVERIFY(QDir().mkpath(m_base.filePath(u"config/dornik"_s)));
        QFile reg(m_base.filePath(u"config/dornik/KOVELA.reg"_s));
        QVERIFY(reg.open(QIODevice::WriteOnly));
        // Only the shown state is stored, with no position, so the test covers minimising and not
        // placement.
        reg.write(
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\dornik\\KOVELA\\Form1]\n"
            "\"FormVersion\"=dword:00000000\n\"ShowCmd\"=dword:00000002\n");
        reg.close();
        QProcess* first = start(m_program);
        QVERIFY(waitRunning(first, m_program));
        // Minimising happens after the window is shown, hence the retrying check.
        QTRY_VERIFY_WITH_TIMEOUT(state(m_program, first->processId())->minimized, kWaitMs);
        QProcess* second = start(m_program);
        QVERIFY(waitExit(second));
        QCOMPARE(second->exitCode(), 0);
        const auto s = state(m_program, first->processId());
        QVERIFY(s);
        // Activation must bring the window out of the minimised state as well as raise it.
        QVERIFY(!s->minimized);
        QCOMPARE(s->activations, 1);
    }

    // Another process keeps the placement file's lock: the end of the session
    // gives up storing after a bounded wait and the program ends.
    void placementLockHeldElsewhereDelaysTheEndOnlyBriefly() {
        QProcess* first = start(m_program);
        QVERIFY(waitRunning(first, m_program));
        QVERIFY(QDir().mkpath(m_base.filePath(u"config/dornik"_s)));
        const QString reg = m_base.filePath(u"config/dornik/KOVELA.reg"_s);
        // This is the lock path the placement store is expected to use. tryLock(0) fails at once
        // if the lock is taken, rather than waiting.
        QLockFile held(reg + u".lock"_s);
        QVERIFY(held.tryLock(0));
        ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
        // The lock is released only after the wait, so the copy has to give up on its own within
        // 12 s.
        const bool ended = waitExit(first, 12000);
        held.unlock();
        QVERIFY2(ended, "still waiting for the lock");
        QCOMPARE(first->exitCode(), 0);
        // Works because cleanup() removes the config tree, so no earlier placement file exists
        // here.
        QVERIFY2(!QFile::exists(reg), "stored without the lock");
    }

    void endOfSessionStoresPlacementAndExitsZero() {
        QProcess* first = start(m_program);
        QVERIFY(waitRunning(first, m_program));
        ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
        QVERIFY(waitExit(first));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QFile reg(m_base.filePath(u"config/dornik/KOVELA.reg"_s));
        QVERIFY(reg.open(QIODevice::ReadOnly));
        const QByteArray text = reg.readAll();
        // ShowCmd 1 is the normal, non-minimised state in which the window ended.
        QVERIFY2(text.contains("\"ShowCmd\"=dword:00000001"), text.constData());
        QVERIFY(text.contains("\"NormPos\"="));
        QVERIFY2(!text.contains("Form2"), "the setup dialog stores nothing");
        // It left the tables: the next start runs.
        QProcess* next = start(m_program);
        QVERIFY(waitRunning(next, m_program));
    }
};

// The test process needs no GUI itself; only the started copies run on the offscreen platform.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
