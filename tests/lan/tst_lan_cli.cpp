// The command-line tool end to end on a virtual LAN: the real `tivaro` program
// on the manager side, tivaro-sim on the module side with its hex trace, and
// for `set` the real setup dialog fed the same reply, so that the two writes
// can be compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "UnitModul/setup_dialog.h"
#include "cli_run.h"
#include "core/module_host.h"
#include "lan_support.h"
#include "manager_fakes.h"
#include "protocol/udp_endpoints.h"
#include "reply_flood.h"

using namespace tivaro;
using namespace Qt::StringLiterals;

namespace {

using test::CliRun;
using test::Tivaro;
using namespace std::chrono_literals;

const char* const kFromHeader =
    "target,ip,mask,gateway,port_tx,port_rx,mysql_server,mysql_port,mysql_user,mysql_password\n";

// Writes a --from file into dir: the header and one row per unit, each
// changing the MySQL server.
std::string FromFile(const QTemporaryDir& dir, const std::vector<std::string>& units) {
    // The file is flushed and closed when `file` is destroyed on return, so the program the caller
    // starts reads the whole file.
    std::string path = dir.filePath(u"units.csv"_s).toStdString();
    std::ofstream file(path);
    file << kFromHeader;
    for (const auto& u : units) file << u << ",,,,,,db" << u.substr(u.rfind('.') + 1) << ",,,\n";
    return path;
}

// Runs in the child: puts /dev/full on fd, or closes fd when full is false.
std::function<void()> Sink(int fd, bool full) {
    // The lambda captures fd and full by value, so it stays usable after Sink returns.
    return [fd, full] {
        if (!full) {
            // With the descriptor closed, any write the program makes to it fails, and the program
            // can also see the closure before doing anything.
            close(fd);
            return;
        }
        const int f = open("/dev/full", O_WRONLY);
        if (f < 0) _exit(127);  // the program never runs: the test fails
        // /dev/full accepts the open, but every write to it fails with "No space left on device",
        // the text AFailedWriteEndsWithExitSixAndSaysWhat expects.
        dup2(f, fd);
        // dup2 has already made fd a copy, so the spare descriptor is dropped.
        close(f);
    };
}

// The lines of the trace with needle in them.
std::vector<std::string> Grep(const std::vector<std::string>& lines, const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
}

// The hex of every datagram in the trace whose line starts with `direction`
// ("in " or "out") and names `endpoint`, in trace order.
std::vector<std::string> TracedHex(const std::vector<std::string>& lines, const std::string& direction,
                                   const std::string& endpoint, const std::string& tagHex) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        const auto at = l.find("bytes) ");
        // rfind(direction, 0) is a starts-with test, so "in " cannot match inside an "out" line.
        if (l.rfind(direction, 0) != 0 || l.find(endpoint) == std::string::npos || at == std::string::npos)
            continue;
        const std::string hex = l.substr(at + 7);
        // Keeps only datagrams whose dump begins with tagHex. This separates replies from writes
        // on the same endpoint.
        if (hex.rfind(tagHex, 0) == 0) out.push_back(hex);
    }
    return out;
}

// Reads a dump written as two hex digits and a space per byte, so it steps by 3. For "47 45", i=0
// reads 47, i=3 reads 45, and i=6 ends the loop. A trailing lone digit is ignored, and stoi throws
// on a non-hex pair.
Bytes FromHex(const std::string& hex) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The write the real dialog sends after being filled from `reply` and given
// the server text `server` (when not null) by the user.
std::string DialogWrite(const Bytes& reply, const QString& server = {}) {
    // Nothing reaches the network here: the host keeps what the dialog sends, in host.sender.sent.
    test::RecordingHost host;
    test::PresetConfirmation confirmation;
    TForm2 dialog(host, confirmation);
    dialog.SetTargetCaption(QString::fromUtf8(lan::kFirstModuleIp));
    // The dialog is filled from the reply bytes just as it would be from a module's answer.
    dialog.HandleSettingsReply(reply);
    // A null server leaves the field as the reply filled it. An empty but non-null QString would
    // still be typed in.
    if (!server.isNull()) dialog.findChild<QLineEdit*>(u"MYSQL_URL"_s)->setText(server);
    dialog.JvXPButton3Click();
    // Any count other than exactly one gives "no write", which cannot equal a hex dump, so the
    // comparison at the caller fails visibly.
    return host.sender.sent.size() == 1 ? HexDump(host.sender.sent[0].bytes) : std::string("no write");
}

// Each test gets its own simulator of three units. The whole suite is skipped when not run inside
// the test LAN.
class LanCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lan::CurrentLan()) GTEST_SKIP() << lan::kNotInLan;
        // --verbose makes the simulator print the trace lines the tests search.
        ASSERT_TRUE(m_sim.Start({"--count", "3", "--verbose"})) << m_sim.Error();  // .10, .11, .12
    }
    // Everything the simulator has traced up to now: a unicast to a module is
    // traced after every datagram that reached the simulator before it.
    const std::vector<std::string>& TraceSoFar() {
        // The my2 unicast is the barrier: once its "MY2 INSERT" line appears, earlier datagrams
        // are traced. The returned reference is to the simulator's growing line list.
        EXPECT_EQ(Tivaro({u"my2"_s, QString::fromUtf8(lan::kFirstModuleIp)}).code, 0);
        EXPECT_TRUE(m_sim.WaitForLine("MY2 INSERT", 5000)) << m_sim.Output();
        return m_sim.Lines();
    }

    lan::SimProcess m_sim;
};

TEST_F(LanCli, DiscoverListsEachSimulatedUnitOnce) {
    // The wait of 1500 ms is how long discover collects replies before printing.
    const CliRun r = Tivaro({u"discover"_s, u"--json"_s, u"--wait"_s, u"1500"_s});
    ASSERT_EQ(r.code, 0) << r.Describe();
    const QJsonArray units = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
    QStringList ips;
    for (const auto& u : units) {
        EXPECT_EQ(u.toObject().value(u"port"_s).toInt(), 22222) << r.out;
        ips << u.toObject().value(u"ip"_s).toString();
    }
    // Replies arrive in no fixed order, so the addresses are sorted. A unit listed twice would
    // make the list longer than the three expected.
    ips.sort();
    EXPECT_EQ(ips, QStringList({u"198.18.1.10"_s, u"198.18.1.11"_s, u"198.18.1.12"_s})) << r.out;
}

TEST_F(LanCli, GetOfASilentUnitExitsOne) {
    lan::SimProcess silent;
    // A second simulator at .20 that receives but never replies.
    ASSERT_TRUE(silent.Start({"--first-address", "198.18.1.20", "--silent"})) << silent.Error();
    const CliRun r = Tivaro({u"get"_s, u"198.18.1.20"_s, u"--wait"_s, u"300"_s});
    EXPECT_EQ(r.code, 1) << r.Describe();
    EXPECT_TRUE(r.out.empty()) << r.Describe();
    EXPECT_NE(r.err.find("tivaro: no answer from 198.18.1.20 within 300 ms\ntivaro: hint: "),
              std::string::npos)
        << r.Describe();
    // Proves the request reached the silent unit, so exit 1 comes from its silence and not from a
    // send that went nowhere.
    EXPECT_TRUE(silent.WaitForLine(" GET from ", 2000)) << silent.Output();
}

TEST_F(LanCli, SetSendsTheDialogsWriteForTheSameReply) {
    // Values the dialog does not take as they come: ports below its ranges and
    // texts with blanks, written straight into the simulated module.
    ModuleSettings odd;
    odd.IP_ADDRESS = {198, 18, 1, 10};
    odd.MASK_ADDRESS = {255, 255, 0, 0};
    odd.GW_ADDRESS = {198, 18, 1, 1};
    odd.PORT_TX = 4000;
    odd.PORT_RX = 22222;
    odd.MYSQL_PORT = 0;
    odd.MYSQL_URL = u"db host";
    odd.MYSQL_User = std::u16string(40, u'u');
    odd.MYSQL_Pass = u"p w";
    // Writes the odd values straight into the module with a raw datagram, bypassing both the
    // dialog and the command-line tool.
    UdpSender raw;
    raw.Send(lan::kFirstModuleIp, kDeviceCommandPort, BuildSettingsWrite(odd));
    // Waits until the simulator has taken the write, so the set below reads back these values.
    ASSERT_TRUE(m_sim.WaitForLine(" SET from ", 2000)) << m_sim.Output();

    struct Case {
        QStringList edits;
        QString server;  // what the user types into MYSQL_URL, null for nothing
    };
    for (const Case& c :
         {Case{{}, QString()}, Case{{u"--mysql-server"_s, u"  new host "_s}, u"  new host "_s}}) {
        SCOPED_TRACE(c.edits.join(u' ').toStdString());
        // Only trace lines from this run are compared; the raw write and the first case's lines
        // come before `before`.
        const std::size_t before = m_sim.Lines().size();
        const CliRun r = Tivaro(QStringList{u"set"_s, QString::fromUtf8(lan::kFirstModuleIp)} + c.edits);
        ASSERT_EQ(r.code, 0) << r.Describe();
        const std::vector<std::string> trace(m_sim.Lines().begin() + static_cast<long>(before),
                                             TraceSoFar().end());
        // Replies leave the module from .10:22222, and writes arrive to it there. Each is picked
        // out by its three-byte tag.
        const auto replies = TracedHex(trace, "out", "198.18.1.10:22222 > ", "47 45 54");
        const auto writes = TracedHex(trace, "in ", "> 198.18.1.10:22222", "53 45 54");
        ASSERT_EQ(replies.size(), 1u) << m_sim.Output();
        ASSERT_EQ(writes.size(), 1u) << m_sim.Output();
        // The tool must send, byte for byte, what the dialog sends when fed the same reply and the
        // same typed text.
        EXPECT_EQ(writes[0], DialogWrite(FromHex(replies[0]), c.server));
        // The dialog's clamps and trims did their part: 5000, 1000, no blank inside a text.
        const auto written = ParseSettingsReply(FromHex("47 45 54" + writes[0].substr(8)));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->PORT_TX, 5000);
        EXPECT_EQ(written->MYSQL_PORT, 1000);
        // The 40-character user has no blank and passes through unchanged.
        EXPECT_EQ(written->MYSQL_User, std::u16string(40, u'u'));
    }
}

TEST_F(LanCli, FromFileGoesOnAfterABadRowAndExitsFive) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(u"units.csv"_s).toStdString();
    std::ofstream(path)
        << "target,ip,mask,gateway,port_tx,port_rx,mysql_server,mysql_port,mysql_user,mysql_password\n"
           "198.18.1.10,,,,,,db10,,,\n"
           "198.18.1.11,,,,70000,,,,,\n"
           "198.18.1.12,,,,,,,3307,\"a,b\",\n";
    std::ofstream(path, std::ios::app) << "198.18.1.11," << std::string(70000, 'x') << "\n";
    const CliRun r = Tivaro({u"set"_s, u"--from"_s, QString::fromStdString(path)});
    // Exit 5 even though the two good rows were written.
    EXPECT_EQ(r.code, 5) << r.Describe();
    EXPECT_NE(r.out.find("line 3 198.18.1.11: invalid: port_tx: 70000 is out of range"), std::string::npos)
        << r.Describe();
    EXPECT_NE(r.out.find("line 5 -: invalid: the row is longer than 65536 bytes"), std::string::npos)
        << r.Describe();
    const auto& trace = TraceSoFar();
    std::vector<std::string> sets;
    for (const auto& l : trace)
        if (l.find(" SET from ") != std::string::npos) sets.push_back(l);
    ASSERT_EQ(sets.size(), 2u) << m_sim.Output();
    EXPECT_NE(sets[0].find("198.18.1.10 SET"), std::string::npos) << sets[0];
    EXPECT_NE(sets[0].find("after ip=198.18.1.10 "), std::string::npos) << sets[0];
    EXPECT_NE(sets[0].find("@db10:3306"), std::string::npos) << sets[0];
    EXPECT_NE(sets[1].find("198.18.1.12 SET"), std::string::npos) << sets[1];
    // The quoted "a,b" stayed one field and became the user.
    EXPECT_NE(sets[1].find("mysql=a,b:tivaro12@198.18.1.1:3307"), std::string::npos) << sets[1];
}

TEST_F(LanCli, TheCabinetSavedByGetAllIsWrittenBackUnchanged) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"cabinet.csv"_s);
    // Saves every unit's current settings as CSV, then writes the same file back.
    const CliRun saved = Tivaro({u"get"_s, u"--all"_s, u"--csv"_s});
    ASSERT_EQ(saved.code, 0) << saved.Describe();
    std::ofstream(path.toStdString()) << saved.out;
    const CliRun restored = Tivaro({u"set"_s, u"--from"_s, path});
    ASSERT_EQ(restored.code, 0) << restored.Describe();
    int sets = 0;
    for (const auto& l : TraceSoFar()) {
        const auto before = l.find(": before ");
        const auto after = l.find(" after ");
        if (l.find(" SET from ") == std::string::npos || before == std::string::npos ||
            after == std::string::npos)
            continue;
        ++sets;
        // The unit is the first word of the trace line.
        const std::string unit = l.substr(0, l.find(' '));
        // The settings after the write must equal those before it. 9 is the length of ": before "
        // and 7 the length of " after ".
        EXPECT_EQ(l.substr(before + 9, after - before - 9), l.substr(after + 7)) << l;
        EXPECT_NE(l.find("after ip=" + unit + " "), std::string::npos) << l;
    }
    EXPECT_EQ(sets, 3) << m_sim.Output();

    // The same rows as a spreadsheet set to German saves them, on stdin.
    QByteArray semicolons = QByteArray::fromStdString(saved.out);
    // Every comma becomes a semicolon, including any inside a value.
    semicolons.replace(',', ';');
    const CliRun piped = test::TivaroWithInput({u"set"_s, u"--from"_s, u"-"_s, u"--dry-run"_s}, semicolons);
    EXPECT_EQ(piped.code, 0) << piped.Describe();
    // The dry run reads the file from stdin and reports, for each unit, that nothing changes,
    // along with the dump of the write it would send.
    for (const char* unit : {"198.18.1.10", "198.18.1.11", "198.18.1.12"})
        EXPECT_NE(piped.out.find(std::string(unit) + ": dry-run no field changes; 53 45 54"),
                  std::string::npos)
            << piped.Describe();
}

TEST_F(LanCli, SwitchWithoutTerminalOrYesSendsNothing) {
    // Run by the test, the program has no terminal to ask and no --yes, so switch must refuse with
    // exit 2.
    const CliRun r = Tivaro({u"switch"_s, u"10.1.2"_s});
    EXPECT_EQ(r.code, 2) << r.Describe();
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.Describe();
    // The barrier makes sure anything switch might have sent is already in the trace.
    for (const auto& l : TraceSoFar()) EXPECT_EQ(l.find("BRCX"), std::string::npos) << m_sim.Output();
}

TEST_F(LanCli, PortTakenExitsThreeWithTheMessage) {
    // The listener holds the manager's port for the whole test, so neither command can bind it.
    UdpListener manager([](DatagramEvent&&) {});
    manager.Start();
    for (const QStringList& args :
         {QStringList{u"discover"_s}, QStringList{u"get"_s, QString::fromUtf8(lan::kFirstModuleIp)}}) {
        const CliRun r = Tivaro(args);
        // Both commands fail the same way, with exit 3 and one exact line on stderr.
        EXPECT_EQ(r.code, 3) << r.Describe();
        EXPECT_EQ(r.err, "tivaro: port 22223 is in use by another program; is tivaro-manager running?\n")
            << r.Describe();
    }
}

TEST_F(LanCli, AFailedWriteEndsWithExitSixAndSaysWhat) {
    QTemporaryDir dir;
    const QString from = QString::fromStdString(FromFile(dir, {"198.18.1.10", "198.18.1.11"}));
    const QString unit = QString::fromUtf8(lan::kFirstModuleIp);
    struct Case {
        QStringList args;
        const char* report;  // what stderr says besides the failed write, "" for nothing
    };
    const Case cases[] = {
        {{u"discover"_s}, ""},
        {{u"discover"_s, u"--csv"_s}, ""},
        {{u"discover"_s, u"--json"_s}, ""},
        {{u"get"_s, unit}, ""},
        {{u"set"_s, unit, u"--verify"_s}, "tivaro: stopped at 198.18.1.10: written\n"},
        {{u"set"_s, u"--from"_s, from},
         "tivaro: stopped at line 2 198.18.1.10: written\ntivaro: written before it: none\n"},
        {{u"my1"_s, unit}, ""},
        {{u"switch"_s, u"198.18.1"_s, u"--yes"_s}, ""},
        {{u"--version"_s}, ""},
    };
    for (const bool full : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((c.args.join(u' ') + (full ? u" > /dev/full"_s : u" >&-"_s)).toStdString());
            const CliRun r = Tivaro(c.args, Sink(STDOUT_FILENO, full));
            EXPECT_EQ(r.code, 6) << r.Describe();
            // With stdout closed, every command but --version refuses before sending. With
            // /dev/full the failure only shows at the first write, so set's report of what it
            // already wrote follows.
            const bool early = !full && c.args[0] != u"--version"_s;  // refused before anything is sent
            const std::string why = full
                                        ? "tivaro: cannot write to standard output: No space left on device\n"
                                    : early ? "tivaro: standard output is closed; nothing was sent\n"
                                            : "tivaro: cannot write to standard output: it is closed\n";
            // report is added only when something was sent. For set with --from it names the row
            // written and that none came before it.
            EXPECT_EQ(r.err, why + (early ? "" : c.report)) << r.Describe();
        }
    }
    // Standard error can report nothing of its own failure; the exit code does.
    const CliRun silent =
        Tivaro({u"get"_s, u"198.18.1.99"_s, u"--wait"_s, u"200"_s}, Sink(STDERR_FILENO, true));
    EXPECT_EQ(silent.code, 6) << silent.Describe();
}

TEST_F(LanCli, ASignalDuringSetReportsEveryWrittenUnit) {
    lan::SimProcess slow;  // 400 ms to each reply: time to be caught in the read-back
    // --delay 400 makes each reply take 400 ms.
    ASSERT_TRUE(slow.Start({"--first-address", "198.18.1.30", "--count", "3", "--delay", "400", "--verbose"}))
        << slow.Error();
    QTemporaryDir dir;
    const QString from = QString::fromStdString(FromFile(dir, {"198.18.1.30", "198.18.1.31", "198.18.1.32"}));
    // Dispositions set to be ignored survive exec, so the child resets both signals to their
    // defaults first.
    const auto defaultSignals = [] {  // as at a terminal, whatever the test was started from
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    };
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        QProcess p;
        p.setChildProcessModifier(defaultSignals);
        p.start(test::TivaroProgram(), {u"set"_s, u"--from"_s, from, u"--json"_s, u"--verify"_s});
        ASSERT_TRUE(slow.WaitForLine(" SET from ", 5000)) << slow.Output();
        ASSERT_TRUE(slow.WaitForLine(" SET from ", 5000)) << slow.Output();
        kill(static_cast<pid_t>(p.processId()), signal);  // line 3's read-back is on its way
        const CliRun r = test::Finish(p);
        // 128 plus the signal number: 130 for SIGINT and 143 for SIGTERM.
        EXPECT_EQ(r.code, 128 + signal) << r.Describe();
        const QJsonArray results = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
        ASSERT_EQ(results.size(), 2) << r.Describe();
        EXPECT_EQ(results[0].toObject().value(u"result"_s).toString(), u"verified"_s) << r.out;
        EXPECT_EQ(results[1].toObject().value(u"line"_s).toInt(), 3) << r.out;
        EXPECT_EQ(results[1].toObject().value(u"result"_s).toString(), u"written"_s) << r.out;
        EXPECT_NE(r.err.find("interrupted by SIG"), std::string::npos) << r.Describe();
        EXPECT_NE(
            r.err.find("tivaro: stopped at line 3 198.18.1.31: written, but the read-back from 198.18.1.31 "
                       "did not finish\ntivaro: written before it:\ntivaro:   line 2 198.18.1.30\n"),
            std::string::npos)
            << r.Describe();
    }
    // One unit, caught in its read-back: its line still goes to stdout.
    QProcess p;
    p.setChildProcessModifier(defaultSignals);
    p.start(test::TivaroProgram(), {u"set"_s, u"198.18.1.32"_s, u"--verify"_s});
    ASSERT_TRUE(slow.WaitForLine(" SET from ", 5000)) << slow.Output();
    kill(static_cast<pid_t>(p.processId()), SIGINT);
    const CliRun r = test::Finish(p);
    EXPECT_EQ(r.code, 130) << r.Describe();
    // Even for a single unit interrupted in its read-back, the result line still goes to stdout.
    EXPECT_EQ(r.out, "198.18.1.32: written: the read-back from 198.18.1.32 did not finish\n") << r.Describe();
    EXPECT_EQ(r.err,
              "tivaro: interrupted by SIGINT\n"
              "tivaro: stopped at 198.18.1.32: written, but the read-back from 198.18.1.32 did not finish\n")
        << r.Describe();
    // Two SETs for each of the two signals, plus one here, make 5.
    EXPECT_EQ(Grep(slow.Lines(), " SET from ").size(), 5u) << slow.Output();  // no third unit of a file
}

TEST_F(LanCli, ASignalStopsSetAlsoWhileItsReaderTakesNothing) {
    QTemporaryDir dir;
    std::vector<std::string> units;
    units.reserve(600);
    // i % 3 cycles through .10, .11 and .12; for example i=4 gives 198.18.1.11.
    for (int i = 0; i < 600; ++i) units.push_back("198.18.1.1" + std::to_string(i % 3));  // 90 kB of results
    const QString from = QString::fromStdString(FromFile(dir, units));
    QProcess p;
    // Only SIGTERM is sent here, so only it is reset.
    p.setChildProcessModifier([] { std::signal(SIGTERM, SIG_DFL); });
    p.start(test::TivaroProgram(), {u"set"_s, u"--from"_s, from, u"--dry-run"_s});
    ASSERT_TRUE(p.waitForStarted());
    // The test reads nothing for 3 s, so the program is left blocked on a write when the signal
    // comes.
    std::this_thread::sleep_for(3s);  // nothing read: the pipe fills and a write waits
    kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const CliRun r = test::Finish(p);
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.Describe();
    // stderr must begin with the interruption and the line where set stopped.
    EXPECT_EQ(r.err.rfind("tivaro: interrupted by SIGTERM\ntivaro: stopped at line ", 0), 0u) << r.err;
    // Less than the full 90 kB of results shows the run ended before finishing the file.
    EXPECT_LT(r.out.size(), 90000u);
}

TEST_F(LanCli, AClosedPipeStopsSetBeforeTheNextWrite) {
    lan::SimProcess slow;
    ASSERT_TRUE(slow.Start({"--first-address", "198.18.1.30", "--count", "3", "--delay", "300", "--verbose"}))
        << slow.Error();
    QTemporaryDir dir;
    const QString from = QString::fromStdString(FromFile(dir, {"198.18.1.30", "198.18.1.31", "198.18.1.32"}));
    QProcess p;
    p.start(u"/bin/bash"_s,
            {u"-c"_s, u"set -o pipefail; \"$0\" set --from \"$1\" | head -1"_s, test::TivaroProgram(), from});
    const CliRun r = test::Finish(p);
    EXPECT_EQ(r.out, "line 2 198.18.1.30: written\n");
    EXPECT_EQ(r.code, 6) << r.Describe();
    EXPECT_EQ(r.err,
              "tivaro: cannot write to standard output: Broken pipe\n"
              "tivaro: stopped at line 3 198.18.1.31: nothing sent to it\n"
              "tivaro: written before it:\ntivaro:   line 2 198.18.1.30\n")
        << r.Describe();
    EXPECT_EQ(Grep(slow.Lines(), " SET from ").size(), 1u) << slow.Output();
}

TEST_F(LanCli, DiscoverStopsCollectingAtItsWaitWhateverTheReaderDoes) {
    // Discovery replies from new addresses of 198.18.128.0/17 for 4 s, 4,000 a
    // second, the ones already in use repeating in between.
    test::ReplyFlood flood;
    ASSERT_TRUE(flood.Start({lan::CurrentLan()->modNs, lan::CurrentLan()->mgrIp, kManagerListenPort,
                             BuildDiscoveryRequest(), "198.18.128.0", 30000, 4000, 400000, 4000, 100000}))
        << flood.Error();
    const auto start = test::ReplyFlood::Clock::now();
    QProcess p;
    p.start(test::TivaroProgram(), {u"discover"_s, u"--wait"_s, u"1000"_s});
    ASSERT_TRUE(p.waitForStarted());
    // The reply flood keeps arriving while the test reads nothing.
    std::this_thread::sleep_for(3s);  // a reader that takes nothing meanwhile
    const CliRun r = test::Finish(p);
    flood.Join();
    ASSERT_EQ(r.code, 0) << r.err;
    std::set<std::string> listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The address is the text before the first tab.
        const std::string ip = line.substr(0, line.find('\t'));
        // insert returns false for an address already in the set.
        EXPECT_TRUE(listed.insert(ip).second) << "listed twice: " << ip;
    }
    // Slack for the program's start: its wait begins after its broadcast.
    const auto latest = start + 1000ms + 1000ms;
    std::size_t fromFlood = 0, late = 0;
    // Counts listed addresses that came from the flood, and those among them whose first reply
    // came after the wait could have ended.
    for (std::uint32_t i = 0; i < flood.FirstUse().size(); ++i) {
        if (!listed.count(flood.Source(i))) continue;
        ++fromFlood;
        if (flood.FirstUse()[i] > latest) ++late;
    }
    EXPECT_GT(fromFlood, 1000u) << r.err;
    EXPECT_EQ(late, 0u) << "units whose first reply came after the wait were listed";
    // An entry still at max() counts as never used, so this checks that the flood reached index
    // 15000.
    EXPECT_LT(flood.FirstUse()[15000], test::ReplyFlood::Clock::time_point::max()) << "the flood fell short";
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the dialog's widgets be built without a display, unless the
    // environment already names a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication comes first so the widgets in DialogWrite have an application. gtest then
    // parses the arguments Qt left.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
