// PCs on which the route to a unit is the wrong link or none (scripts/vlan
// --layout overlap, noroute, deadgw): every unit that answers the discovery is
// opened, written and reached with MY1 through the link it answered on, by the
// real windows and by `tivaro`; after a write that moves the unit, its new
// address is reached through the same link. Sent by the route, each of these
// requests would be lost or refused. On the noroute layout with rp_filter on,
// tivaro says what the kernel dropped.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "UnitMain/manager_window.h"
#include "UnitModul/setup_dialog.h"
#include "cli_run.h"
#include "lan_support.h"
#include "manager_fakes.h"
#include "protocol/udp_endpoints.h"
#include "widgets/ipv4_field.h"
#include "window_driving.h"

using namespace tivaro;
using namespace Qt::StringLiterals;

namespace {

using test::CliRun;
using test::Tivaro;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class LanLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lan::CurrentLan()) GTEST_SKIP() << lan::kNotInLan;
        m_layout = lan::EnvOr("TIVARO_VLAN_LAYOUT");
        m_unit = lan::EnvOr("TIVARO_VLAN_UNIT_IP");
        if (m_layout.empty() || m_unit.empty())
            GTEST_SKIP()
                << "needs a LAN built as a layout: scripts/vlan run-test --layout overlap|noroute|deadgw";
        // Two units, .50 and .51; a write moves one to .53.
        m_second = m_unit.substr(0, m_unit.rfind('.')) + ".51";
        m_moved = m_unit.substr(0, m_unit.rfind('.')) + ".53";
        ASSERT_TRUE(m_sim.Start({"--count", "2", "--first-address", m_unit, "--follow-writes", "--verbose"}))
            << m_sim.Error();
    }

    // The simulator's next line naming the unit (or its new address) and what it took in.
    bool Traced(const std::string& address, const std::string& what) {
        std::string line;
        return m_sim.WaitForLine(address + " " + what + " from ", 2000, &line);
    }

    // Lines of the simulator's trace, from `from` on, that contain needle.
    std::size_t Count(const std::string& needle, std::size_t from = 0) {
        std::size_t n = 0;
        const auto& lines = m_sim.Lines();
        for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].find(needle) != std::string::npos;
        return n;
    }

    std::string m_layout, m_unit, m_second, m_moved;
    lan::SimProcess m_sim;
};

TEST_F(LanLinks, ManagerOpensWritesAndReachesTheUnitThroughItsLink) {
    test::PresetConfirmation confirmation;
    auto form1 =
        std::make_unique<TForm1>(nullptr, ManagerWindowSeams{kManagerListenPort, nullptr, &confirmation});
    auto form2 = std::make_unique<TForm2>(*form1, confirmation);
    form1->SetSetupDialog(form2.get());
    form1->show();
    ASSERT_TRUE(form1->ListenerActive());
    const auto logged = [&](const QString& message) {
        int n = 0;
        for (int i = 0; i < form1->State().Log.Count(); ++i)
            n += form1->State().Log.At(i).Message.startsWith(message);
        return n;
    };

    form1->JvXPButton1Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form1->State().Units.Count() == 2; }, 3000)) << m_sim.Output();
    const int row = form1->UnitCellText(0, 0).toStdString() == m_unit ? 0 : 1;
    ASSERT_EQ(form1->UnitCellText(0, row).toStdString(), m_unit);

    QString user;
    test::WhenShown dialog(*form2, [&] {
        user = form2->findChild<QLineEdit*>(u"MYSQL_User"_s)->text();
        form2->JvXPButton12Click();  // MY1 SELECT
        form2->findChild<QLineEdit*>(u"MYSQL_URL"_s)->setText(u"links.example"_s);
        form2->findChild<Ipv4Field*>(u"IP_ADDRESS"_s)->setText(QString::fromStdString(m_moved));
        form2->JvXPButton3Click();  // Save + Close
    });
    ASSERT_TRUE(test::ReleaseOverCell(*form1->findChild<QTableView*>(u"Unit_Grid"_s), 0, row));
    ASSERT_TRUE(dialog.Shown()) << "no answer to the settings request\n" << m_sim.Output();
    EXPECT_EQ(user, u"modul50"_s);  // the unit's own values
    EXPECT_EQ(logged(u"NO RESPONSE FROM"_s), 0);
    EXPECT_EQ(logged(u"GET SETINGS"_s), 1);
    EXPECT_EQ(logged(u"UPDATE DEVICE"_s), 1);
    EXPECT_TRUE(Traced(m_unit, "GET")) << m_sim.Output();
    EXPECT_TRUE(Traced(m_unit, "MY1 SELECT")) << m_sim.Output();
    std::string write;
    ASSERT_TRUE(m_sim.WaitForLine(m_unit + " SET from ", 2000, &write)) << m_sim.Output();
    EXPECT_NE(write.find("after ip=" + m_moved + " "), std::string::npos) << write;
    EXPECT_NE(write.find("@links.example:"), std::string::npos) << write;

    // The unit now answers at its new address; the manager's next unicast
    // there goes through the link the unit had.
    ASSERT_TRUE(m_sim.WaitForLine(" moved to " + m_moved, 2000)) << m_sim.Output();
    EXPECT_NO_THROW(
        form1->Sender().SendFromNewSocket(m_moved, kDeviceCommandPort, BuildDatabaseTestRequest(2)));
    EXPECT_TRUE(Traced(m_moved, "MY2 INSERT")) << m_sim.Output();
    test::CloseWindows(form1, form2);
}

TEST_F(LanLinks, TivaroGetsSetsVerifiesAndReachesTheUnitThroughItsLink) {
    const QString unit = QString::fromStdString(m_unit);
    const CliRun discover = Tivaro({u"discover"_s});
    ASSERT_EQ(discover.code, 0) << discover.Describe();
    // The link, and whether the unit lies outside its subnets (it does where
    // the PC has no address in the unit's subnet).
    const std::string mark = m_layout == "overlap" ? "" : "\toutside the link's subnets";
    for (const std::string& ip : {m_unit, m_second}) {
        // ip, port, MAC address, maker, link.
        const auto start = discover.out.find("\n" + ip + "\t22222\t");
        ASSERT_NE(start, std::string::npos) << discover.out;
        const std::string line =
            discover.out.substr(start + 1, discover.out.find('\n', start + 1) - start - 1);
        const std::string tail = "\ttv0" + mark;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4 + (mark.empty() ? 0 : 1)) << line;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
    }

    const CliRun get = Tivaro({u"get"_s, unit});
    ASSERT_EQ(get.code, 0) << get.Describe();
    EXPECT_NE(get.out.find("mysql_user      modul50\n"), std::string::npos) << get.Describe();

    const CliRun set = Tivaro({u"set"_s, unit, u"--mysql-server"_s, u"cli.example"_s, u"--verify"_s});
    EXPECT_EQ(set.code, 0) << set.Describe();
    EXPECT_EQ(set.out, m_unit + ": verified\n") << set.Describe();

    const CliRun my1 = Tivaro({u"my1"_s, unit});
    EXPECT_EQ(my1.code, 0) << my1.Describe();
    EXPECT_TRUE(Traced(m_unit, "MY1 SELECT")) << m_sim.Output();

    if (m_layout == "overlap") {
        // --interface wins over the link the unit answered on: the wrong link, then the right one.
        const CliRun wrong = Tivaro({u"get"_s, unit, u"--interface"_s, u"tvw0"_s, u"--wait"_s, u"300"_s});
        EXPECT_EQ(wrong.code, 1) << wrong.Describe();
        const CliRun right = Tivaro({u"get"_s, unit, u"--interface"_s, u"tv0"_s, u"--wait"_s, u"300"_s});
        EXPECT_EQ(right.code, 0) << right.Describe();
    }

    // One discovery serves every row of a --from file.
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"units.csv"_s);
    std::ofstream(csv.toStdString())
        << "target,ip,mask,gateway,port_tx,port_rx,mysql_server,mysql_port,mysql_user,mysql_password\n"
        << m_unit << ",,,,,,from.example,,,\n"
        << m_second << ",,,,,,from.example,,,\n";
    const std::size_t before = m_sim.Lines().size();
    const CliRun from = Tivaro({u"set"_s, u"--from"_s, csv, u"--verify"_s});
    EXPECT_EQ(from.code, 0) << from.Describe();
    EXPECT_NE(from.out.find(m_unit + ": verified"), std::string::npos) << from.Describe();
    EXPECT_NE(from.out.find(m_second + ": verified"), std::string::npos) << from.Describe();
    EXPECT_EQ(Count("broadcast BRCA from ", before), 1u) << m_sim.Output();

    // Read back at the new address, through the same link.
    const CliRun move = Tivaro({u"set"_s, unit, u"--ip"_s, QString::fromStdString(m_moved), u"--verify"_s});
    EXPECT_EQ(move.code, 0) << move.Describe();
    EXPECT_TRUE(Traced(m_moved, "GET")) << m_sim.Output();
}

TEST_F(LanLinks, TivaroSaysWhatTheReversePathFilterDropped) {
    if (m_layout != "noroute") GTEST_SKIP() << "needs the noroute layout";
    for (const char* mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(Shell(std::string("sysctl -qw net.ipv4.conf.tv0.rp_filter=") + mode));
        const CliRun r = Tivaro({u"discover"_s, u"--wait"_s, u"500"_s});
        EXPECT_EQ(r.code, 1) << r.Describe();
        EXPECT_EQ(r.out, "ip\tport\tmac\tmaker\tlink\n") << r.Describe();  // the header row alone
        EXPECT_NE(r.err.find("tivaro: the kernel's reverse-path filter dropped 2 datagrams "),
                  std::string::npos)
            << r.Describe();
        EXPECT_NE(r.err.find(std::string("tivaro: rp_filter is ") + mode + " on tv0\n"), std::string::npos)
            << r.Describe();
        EXPECT_NE(r.err.find("sysctl net.ipv4.conf.tv0.rp_filter=0"), std::string::npos) << r.Describe();
    }
    ASSERT_TRUE(Shell("sysctl -qw net.ipv4.conf.tv0.rp_filter=0"));
    const CliRun r = Tivaro({u"discover"_s, u"--wait"_s, u"500"_s});
    EXPECT_EQ(r.code, 0) << r.Describe();
    EXPECT_EQ(r.err.find("reverse-path"), std::string::npos) << r.Describe();
}

}  // namespace

int main(int argc, char** argv) { return tivaro::test::RunWindowTests(argc, argv); }
