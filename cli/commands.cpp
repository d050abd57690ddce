#include "cli/commands.h"

#include <net/if.h>

#include <QString>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "cli/advice.h"
#include "cli/doctor.h"
#include "cli/oui_registry.h"
#include "cli/settings_write.h"
#include "cli/system_facts.h"
#include "cli/text_formats.h"
#include "core/setup_fields.h"
#include "core/subnet_text.h"

namespace tivaro::cli {

const char* const kPortInUseMessage = "port 22223 is in use by another program; is tivaro-manager running?";

namespace {

const char* const kBroadcastHost = "255.255.255.255";
const std::vector<std::string> kFromColumns = {
    "target",  "ip",           "mask",       "gateway",    "port_tx",
    "port_rx", "mysql_server", "mysql_port", "mysql_user", "mysql_password"};

std::string Utf8(const std::u16string& latin1) { return QString::fromStdU16String(latin1).toStdString(); }

// The settings in the order and under the names of `get`; numbers stay
// numbers in JSON.
std::vector<std::pair<std::string, std::string>> SettingsFields(const ModuleSettings& s, bool json) {
    const auto text = [json](const std::string& v) { return json ? JsonString(v) : v; };
    return {
        {"ip", text(FormatIpv4(s.IP_ADDRESS))},       {"mask", text(FormatIpv4(s.MASK_ADDRESS))},
        {"gateway", text(FormatIpv4(s.GW_ADDRESS))},  {"port_tx", std::to_string(s.PORT_TX)},
        {"port_rx", std::to_string(s.PORT_RX)},       {"mysql_server", text(Utf8(s.MYSQL_URL))},
        {"mysql_port", std::to_string(s.MYSQL_PORT)}, {"mysql_user", text(Utf8(s.MYSQL_User))},
        {"mysql_password", text(Utf8(s.MYSQL_Pass))},
    };
}

std::string ErrorText(const std::exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string Subnet(const std::array<std::uint8_t, 3>& s) {
    return SubnetText(s[0], s[1], s[2]).toStdString();
}

// One cell of a --from row put into the edits through the command line's checks.
void ApplyCell(SettingsEdits& e, const std::string& column, const std::string& cell) {
    if (cell.empty()) return;
    if (column == "ip") e.ip = AddressValue(column, cell);
    if (column == "mask") e.mask = AddressValue(column, cell);
    if (column == "gateway") e.gateway = AddressValue(column, cell);
    if (column == "port_tx") e.portTx = PortValue(column, cell, kModulePortMin);
    if (column == "port_rx") e.portRx = PortValue(column, cell, kModulePortMin);
    if (column == "mysql_port") e.mysqlPort = PortValue(column, cell, kMysqlPortMin);
    if (column == "mysql_server") e.mysqlServer = TextValue(column, cell);
    if (column == "mysql_user") e.mysqlUser = TextValue(column, cell);
    if (column == "mysql_password") e.mysqlPassword = TextValue(column, cell);
}

// The name of a link by its index, "" when it has none (any more).
std::string linkName(unsigned index) {
    char name[IF_NAMESIZE] = {};
    return index != 0 && if_indextoname(index, name) ? std::string(name) : std::string();
}

// "port_tx: 4000 -> 5000, mysql_server: db -> db2": the fields `write` changes in `reply`.
std::vector<std::pair<std::string, std::pair<std::string, std::string>>> fieldChanges(
    const ModuleSettings& reply, const ModuleSettings& write) {
    const auto before = SettingsFields(reply, false);
    const auto after = SettingsFields(write, false);
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> out;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].second != after[i].second)
            out.push_back({before[i].first, {before[i].second, after[i].second}});
    return out;
}

// The warnings of the texts among the edits that a unit will report without
// their inner blanks; `cells` names them as --from columns, else as options.
std::vector<std::string> blankWarnings(const SettingsEdits& e, bool cells) {
    std::vector<std::string> out;
    const std::pair<const std::optional<QString>*, const char*> texts[] = {
        {&e.mysqlServer, "mysql-server"}, {&e.mysqlUser, "mysql-user"}, {&e.mysqlPassword, "mysql-password"}};
    for (const auto& [text, option] : texts) {
        if (!*text) continue;
        std::string name = option;
        if (cells)
            std::replace(name.begin(), name.end(), '-', '_');
        else
            name.insert(0, "--");
        if (std::string w = BlankWarning(name, **text); !w.empty()) out.push_back(w);
    }
    return out;
}

std::string TrimmedCell(std::string s) {
    if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);  // a byte order mark from a spreadsheet
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

}  // namespace

struct Runner::UnitResult {
    int exit = kDone;
    std::string target;
    std::string status;   // written, verified, dry-run, no answer, differs, failed, invalid
    std::string message;  // why it failed, empty otherwise
    std::string hex;      // the settings write, when one was made
    std::vector<std::string> differing;
    // Each field the write changes: name, (as the unit reported it, as written).
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> changes;

    std::string ChangesText() const {
        std::vector<std::string> parts;
        for (const auto& [name, values] : changes)
            parts.push_back(name + ": " + values.first + " -> " + values.second);
        return parts.empty() ? std::string("no field changes") : Join(parts, ", ");
    }
};

Runner::Runner(Options options, std::ostream& out, std::ostream& err, AskYesNo ask)
    : m_options(std::move(options)), m_out(out), m_err(err), m_ask(std::move(ask)) {}

Runner::~Runner() = default;

int Runner::Run() {
    try {
        switch (m_options.command) {
            case Command::Discover:
                return Discover();
            case Command::Get:
                return m_options.all ? GetAll() : Get();
            case Command::Set:
                return m_options.fromFile.empty() ? Set() : SetFromFile();
            case Command::Switch:
                return Switch();
            case Command::My1:
                return DatabaseTest(1);
            case Command::My2:
                return DatabaseTest(2);
            case Command::Doctor:
                return RunDoctor(m_options.waitMs, m_options.format == Format::Json, m_out);
            case Command::None:
                break;
        }
        return kUsage;
    } catch (const NetworkError& e) {
        m_err << ErrorText(e) << "\n";
        return kNetworkFailed;
    } catch (const UsageError& e) {
        m_err << e.what() << "\n";
        return kUsage;
    }
}

ReplyInbox::Clock::time_point Runner::Deadline() const {
    return ReplyInbox::Clock::now() + std::chrono::milliseconds(m_options.waitMs);
}

void Runner::StartInbox() {
    m_inbox = std::make_unique<ReplyInbox>();
    try {
        m_inbox->Start();
    } catch (const NetworkError& e) {
        // Binding fails for one reason in practice: another program (the manager) holds the port.
        if (e.what() == std::string(kBindFailedMessage)) throw NetworkError(kPortInUseMessage, e.code());
        throw;
    }
}

void Runner::NoAnswer(const std::string& message) {
    m_err << "tivaro: " << message << "\n";
    if (!m_hinted) m_err << "tivaro: " << kReplyHint << "\n";
    m_hinted = true;
}

std::optional<ModuleSettings> Runner::Fetch(const std::string& ip, std::uint16_t port, bool* malformed) {
    *malformed = false;
    m_inbox->Clear();
    m_sender.Send(ip, port, BuildSettingsRequest());
    const auto deadline = Deadline();
    while (auto e = m_inbox->Next(deadline)) {
        if (e->PeerIP != ip || ClassifyDatagram(e->AData) != DatagramKind::SettingsReply) continue;
        if (auto s = ParseSettingsReply(e->AData)) return s;
        *malformed = true;
    }
    return std::nullopt;
}

int Runner::Discover() {
    StartInbox();
    return BroadcastAndList(BuildDiscoveryRequest(), DatagramKind::DiscoveryReply, "",
                            NoAnswerText("any unit", m_options.waitMs));
}

int Runner::BroadcastAndList(const Bytes& request, DatagramKind kind, const std::string& suffix,
                             const std::string& nobody) {
    m_inbox->Clear();
    m_sender.Close();  // broadcasts leave from a fresh socket, as the manager's do
    m_sender.Send(kBroadcastHost, kDeviceCommandPort, request);
    const auto deadline = Deadline();
    std::set<std::string> seen;
    std::vector<std::string> json;
    // Discovery says which box answered: its MAC address and that address's maker.
    const bool identify = kind == DatagramKind::DiscoveryReply;
    OuiRegistry makers;
    if (m_options.format == Format::Csv) m_out << (identify ? "ip,port,mac,maker" : "ip,port") << std::endl;
    if (m_options.format == Format::Table && identify) m_out << "ip\tport\tmac\tmaker" << std::endl;
    while (auto e = m_inbox->Next(deadline)) {
        if (ClassifyDatagram(e->AData) != kind || !seen.insert(e->PeerIP).second) continue;
        const std::string port = std::to_string(e->PeerPort);
        std::vector<std::pair<std::string, std::string>> row = {{"ip", e->PeerIP}, {"port", port}};
        if (identify) {
            const std::string mac = MacOf(ReadNeighbourTable(), e->PeerIP, linkName(e->InterfaceIndex));
            row.emplace_back("mac", mac);
            row.emplace_back("maker", mac.empty() ? std::string() : makers.MakerOf(mac));
        }
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (auto& [name, value] : row) cells.push_back(value);
        if (m_options.format == Format::Json) {
            for (auto& [name, value] : row)
                if (name != "port") value = JsonString(value);
            json.push_back(JsonObject(row));
        } else if (m_options.format == Format::Csv) {
            m_out << CsvRow(cells) << std::endl;
        } else {
            m_out << Join(cells, "\t") << suffix << std::endl;
        }
    }
    if (m_options.format == Format::Json) m_out << JsonArray(json) << std::endl;
    if (seen.empty()) {
        NoAnswer(nobody);
        return kNoAnswer;
    }
    return kDone;
}

std::optional<ModuleSettings> Runner::FetchOrSay(const std::string& ip, std::uint16_t port) {
    bool malformed = false;
    auto settings = Fetch(ip, port, &malformed);
    if (!settings && malformed)
        m_err << "tivaro: " << ip << " sent only malformed settings replies within " << m_options.waitMs
              << " ms\n";
    else if (!settings)
        NoAnswer(NoAnswerText(ip, m_options.waitMs));
    return settings;
}

void Runner::PrintSettings(const std::string& target, const ModuleSettings& settings, bool first) {
    const bool json = m_options.format == Format::Json;
    auto fields = SettingsFields(settings, json);
    if (m_options.format == Format::Csv) {
        // The row of a `set --from` file that writes these settings back.
        std::vector<std::string> values = {target};
        for (const auto& field : fields) values.push_back(field.second);
        if (first) m_out << CsvRow(kFromColumns) << "\n";
        m_out << CsvRow(values) << std::endl;
        return;
    }
    if (json) {
        if (m_options.all) fields.insert(fields.begin(), {"target", JsonString(target)});
        m_out << JsonObject(fields);
        return;
    }
    if (m_options.all) fields.insert(fields.begin(), {"target", target});
    if (!first) m_out << "\n";
    for (const auto& [name, value] : fields)
        m_out << name << std::string(16 - name.size(), ' ') << value << "\n";
    m_out.flush();
}

int Runner::Get() {
    StartInbox();
    const auto settings = FetchOrSay(m_options.target, m_options.port);
    if (!settings) return kNoAnswer;
    PrintSettings(m_options.target, *settings, true);
    if (m_options.format == Format::Json) m_out << std::endl;
    return kDone;
}

int Runner::GetAll() {
    StartInbox();
    m_inbox->Clear();
    m_sender.Close();
    m_sender.Send(kBroadcastHost, kDeviceCommandPort, BuildDiscoveryRequest());
    std::vector<std::pair<std::string, std::uint16_t>> units;
    const auto deadline = Deadline();
    while (auto e = m_inbox->Next(deadline)) {
        const auto known =
            std::find_if(units.begin(), units.end(), [&e](const auto& u) { return u.first == e->PeerIP; });
        if (ClassifyDatagram(e->AData) == DatagramKind::DiscoveryReply && known == units.end())
            units.emplace_back(e->PeerIP, e->PeerPort);
    }
    if (units.empty()) {
        if (m_options.format == Format::Json) m_out << "[]" << std::endl;
        NoAnswer(NoAnswerText("any unit", m_options.waitMs));
        return kNoAnswer;
    }
    std::sort(units.begin(), units.end(), [](const auto& a, const auto& b) {
        return ParseIpv4(a.first).value_or(Ipv4Octets{}) < ParseIpv4(b.first).value_or(Ipv4Octets{});
    });
    int exit = kDone;
    bool first = true;
    if (m_options.format == Format::Json) m_out << "[";
    for (const auto& [ip, port] : units) {
        const auto settings = FetchOrSay(ip, port);
        if (!settings) {
            exit = kNoAnswer;
            continue;
        }
        if (m_options.format == Format::Json) m_out << (first ? "\n  " : ",\n  ");
        PrintSettings(ip, *settings, first);
        first = false;
    }
    if (m_options.format == Format::Json) m_out << (first ? "]" : "\n]") << std::endl;
    return exit;
}

Runner::UnitResult Runner::SetOne(const std::string& target, const SettingsEdits& edits) {
    UnitResult r;
    r.target = target;
    bool malformed = false;
    const auto reply = Fetch(target, m_options.port, &malformed);
    if (!reply) {
        r.exit = kNoAnswer;
        r.status = "no answer";
        r.message = malformed ? "only malformed settings replies" : NoAnswerText(target, m_options.waitMs);
        return r;
    }
    const SettingsWrite write = MakeSettingsWrite(*reply, edits);
    r.hex = HexDump(write.bytes);
    r.changes = fieldChanges(*reply, write.settings);
    if (m_options.dryRun) {
        r.status = "dry-run";
        return r;
    }
    m_sender.Close();  // a settings write leaves from a fresh socket, as the dialog's does
    m_sender.Send(target, m_options.port, write.bytes);
    r.status = "written";
    if (!m_options.verify) return r;

    const bool moved = edits.ip && *edits.ip != reply->IP_ADDRESS;
    const std::string at = moved ? FormatIpv4(write.settings.IP_ADDRESS) : target;
    const auto back = Fetch(at, m_options.port, &malformed);
    if (!back) {
        r.exit = kNoAnswer;
        r.status = "no answer";
        r.message = "written, but " + NoAnswerText(at + " to the read-back", m_options.waitMs);
        return r;
    }
    r.differing = DifferingFields(AsReadBack(write.bytes), *back);
    if (!r.differing.empty()) {
        r.exit = kVerifyDiffers;
        r.status = "differs";
        r.message = "read back from " + at + " differs in " + Join(r.differing, ", ");
        return r;
    }
    r.status = "verified";
    return r;
}

std::string Runner::ResultJson(const UnitResult& r, int line) const {
    std::vector<std::pair<std::string, std::string>> m;
    if (line > 0) m.emplace_back("line", std::to_string(line));
    m.emplace_back("target", JsonString(r.target));
    m.emplace_back("port", std::to_string(m_options.port));
    m.emplace_back("result", JsonString(r.status));
    if (r.status == "dry-run") {
        std::vector<std::pair<std::string, std::string>> changes;
        for (const auto& [name, values] : r.changes)
            changes.emplace_back(
                name, JsonObject({{"old", JsonString(values.first)}, {"new", JsonString(values.second)}}));
        m.emplace_back("changes", JsonObject(changes));
    }
    if (!r.hex.empty()) m.emplace_back("bytes", JsonString(r.hex));
    if (!r.message.empty()) m.emplace_back("message", JsonString(r.message));
    if (!r.differing.empty()) {
        std::vector<std::string> names;
        std::transform(r.differing.begin(), r.differing.end(), std::back_inserter(names), JsonString);
        m.emplace_back("differs", "[" + Join(names, ", ") + "]");
    }
    return JsonObject(m);
}

int Runner::Set() {
    for (const std::string& w : blankWarnings(m_options.edits, false))
        m_err << "tivaro: warning: " << w << "\n";
    StartInbox();
    const UnitResult r = SetOne(m_options.target, m_options.edits);
    if (m_options.format == Format::Json) {
        m_out << ResultJson(r, 0) << std::endl;
    } else if (r.status == "dry-run") {
        for (const auto& [name, values] : r.changes)
            m_out << name << ": " << values.first << " -> " << values.second << "\n";
        if (r.changes.empty()) m_out << "no field changes\n";
        m_out << r.hex << std::endl;
    } else if (r.exit == kDone) {
        m_out << r.target << ": " << r.status << std::endl;
    }
    if (r.exit == kNoAnswer)
        NoAnswer(r.message);
    else if (r.exit != kDone)
        m_err << "tivaro: " << r.target << ": " << r.message << "\n";
    return r.exit;
}

int Runner::SetFromFile() {
    const bool fromStdin = m_options.fromFile == "-";
    std::ifstream file;
    if (!fromStdin) {
        file.open(m_options.fromFile, std::ios::binary);
        if (!file) throw UsageError("--from: cannot read '" + m_options.fromFile + "'");
    }
    std::istream& in = fromStdin ? std::cin : file;
    const std::string source = fromStdin ? std::string("standard input") : m_options.fromFile;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string error;
    auto records = ParseCsv(text, &error, CsvSeparator(text));
    if (!records) throw UsageError("--from: " + source + ": " + error);
    if (records->empty()) throw UsageError("--from: " + source + " is empty");
    std::vector<std::string> header;
    const auto& first = records->front().fields;
    std::transform(first.begin(), first.end(), std::back_inserter(header), TrimmedCell);
    if (header != kFromColumns)
        throw UsageError("--from: " + source + ": the first row must be " + Join(kFromColumns, ","));

    StartInbox();
    int failed = 0;
    bool noAnswer = false;
    std::vector<std::string> json;
    for (std::size_t i = 1; i < records->size(); ++i) {
        const CsvRecord& rec = (*records)[i];
        UnitResult r;
        r.target = rec.fields.empty() ? std::string() : TrimmedCell(rec.fields[0]);
        try {
            if (rec.fields.size() != kFromColumns.size())
                throw UsageError("has " + std::to_string(rec.fields.size()) + " cells, not " +
                                 std::to_string(kFromColumns.size()));
            r.target = FormatIpv4(AddressValue("target", r.target));
            SettingsEdits edits;
            for (std::size_t c = 1; c < kFromColumns.size(); ++c)
                ApplyCell(edits, kFromColumns[c], rec.fields[c]);
            for (const std::string& w : blankWarnings(edits, true))
                m_err << "tivaro: warning: line " << rec.line << ": " << w << "\n";
            r = SetOne(r.target, edits);
        } catch (const UsageError& e) {
            r.exit = kUsage;
            r.status = "invalid";
            r.message = e.what();
        } catch (const NetworkError& e) {
            r.exit = kNetworkFailed;
            r.status = "failed";
            r.message = ErrorText(e);
        }
        if (r.exit != kDone) ++failed;
        noAnswer = noAnswer || r.exit == kNoAnswer;
        if (m_options.format == Format::Json) {
            json.push_back(ResultJson(r, rec.line));
            continue;
        }
        m_out << "line " << rec.line << " " << (r.target.empty() ? "-" : r.target) << ": " << r.status;
        if (r.status == "dry-run") m_out << " " << r.ChangesText() << "; " << r.hex;
        if (!r.message.empty()) m_out << ": " << r.message;
        m_out << std::endl;
    }
    if (m_options.format == Format::Json) m_out << JsonArray(json) << std::endl;
    if (failed) {
        m_err << "tivaro: " << failed << " of " << records->size() - 1 << " rows failed\n";
        if (noAnswer) m_err << "tivaro: " << kReplyHint << "\n";
        return kRowsFailed;
    }
    return kDone;
}

int Runner::Switch() {
    const std::string subnet = Subnet(m_options.segment);
    StartInbox();
    if (!m_options.yes) {
        const auto answer = m_ask(SubnetQuestion(QString::fromStdString(subnet)).toStdString());
        if (!answer) throw UsageError("switch: no terminal to ask; give --yes to switch without a question");
        if (!*answer) {
            m_err << "nothing sent\n";
            return kDone;
        }
    }
    const auto& s = m_options.segment;
    return BroadcastAndList(BuildSubnetSwitchRequest(s[0], s[1], s[2]), DatagramKind::SubnetSwitchReply,
                            "\t" + SwitchReplyText(QString::fromStdString(subnet)).toStdString(),
                            SwitchNoAnswerText(subnet, m_options.waitMs));
}

int Runner::DatabaseTest(int n) {
    m_sender.Close();
    m_sender.Send(m_options.target, m_options.port, BuildDatabaseTestRequest(n));
    const std::string tag = "MY" + std::to_string(n);
    if (m_options.format == Format::Json)
        m_out << JsonObject({{"target", JsonString(m_options.target)},
                             {"port", std::to_string(m_options.port)},
                             {"sent", JsonString(tag)}})
              << std::endl;
    else
        m_out << m_options.target << ": " << tag << " sent" << std::endl;
    return kDone;
}

}  // namespace tivaro::cli
