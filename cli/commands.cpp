#include "cli/commands.h"

#include <net/if.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <iterator>

#include "cli/advice.h"
#include "cli/checked_output.h"
#include "cli/doctor.h"
#include "cli/oui_registry.h"
#include "cli/row_reader.h"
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

// Each field in which `write` changes `reply`: its name, (as reported, as written).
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

// The header names of a --from input: a header that holds more semicolons
// than commas (what a spreadsheet set to German writes) is split at them,
// and *semicolons tells the rows to be read alike.
std::vector<std::string> headerNames(const CsvRecord& first, bool* semicolons) {
    std::string joined = Join(first.fields, ",");
    *semicolons =
        std::count(joined.begin(), joined.end(), ';') > std::count(joined.begin(), joined.end(), ',');
    std::vector<std::string> names;
    if (!*semicolons) {
        std::transform(first.fields.begin(), first.fields.end(), std::back_inserter(names), TrimmedCell);
        return names;
    }
    std::replace(joined.begin(), joined.end(), ',', ';');
    for (std::size_t start = 0;;) {
        const auto end = joined.find(';', start);
        names.push_back(TrimmedCell(joined.substr(start, end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// Tries to write to stdout after a stop; stdout may be what stopped.
template <typename Write>
void TryToShow(Write write) {
    try {
        write();
    } catch (const std::exception&) {
    }
}

}  // namespace

struct Runner::UnitResult {
    int exit = kDone;
    std::string target;
    std::string status;   // written, verified, dry-run, no answer, differs, failed, invalid
    std::string message;  // why it failed, empty otherwise
    std::string hex;      // the settings write, when one was made
    std::vector<std::string> differing;
    bool written = false;  // the write was sent
    // Each field the write changes: name, (as the unit reported it, as written).
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> changes;

    std::string ChangesText() const {
        std::vector<std::string> parts;
        parts.reserve(changes.size());
        for (const auto& [name, values] : changes)
            parts.push_back(name + ": " + values.first + " -> " + values.second);
        return parts.empty() ? std::string("no field changes") : Join(parts, ", ");
    }
};

Runner::Runner(Options options, std::ostream& out, std::ostream& err, AskYesNo ask)
    : m_options(std::move(options)), m_out(out), m_err(err), m_ask(std::move(ask)) {}

Runner::~Runner() {
    if (m_interrupts) m_interrupts->SetWake({});  // the inbox it wakes goes now
}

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
        m_err << "tivaro: " << e.what() << "\n";
        return kUsage;
    } catch (const Interrupted& e) {
        m_err << "tivaro: " << e.what() << "\n";
        return 128 + e.signal();
    }
}

void Runner::checkInterrupted() const {
    if (m_interrupts) m_interrupts->Check();
}

ReplyInbox::Clock::time_point Runner::Deadline() const {
    return ReplyInbox::Clock::now() + std::chrono::milliseconds(m_options.waitMs);
}

void Runner::StartInbox() {
    m_inbox = std::make_unique<ReplyInbox>();
    if (m_interrupts) m_interrupts->SetWake([inbox = m_inbox.get()] { inbox->Interrupt(); });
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
    checkInterrupted();
    const auto deadline = Deadline();
    m_inbox->Expect(
        [ip](const DatagramEvent& e) {
            return e.PeerIP == ip && ClassifyDatagram(e.AData) == DatagramKind::SettingsReply;
        },
        deadline, false);
    m_sender.Send(ip, port, BuildSettingsRequest());
    while (auto e = m_inbox->Next(deadline)) {
        if (auto s = ParseSettingsReply(e->AData)) return s;
        *malformed = true;
    }
    checkInterrupted();
    return std::nullopt;
}

int Runner::Discover() {
    StartInbox();
    return BroadcastAndList(BuildDiscoveryRequest(), DatagramKind::DiscoveryReply, "",
                            NoAnswerText("any unit", m_options.waitMs));
}

int Runner::BroadcastAndList(const Bytes& request, DatagramKind kind, const std::string& suffix,
                             const std::string& nobody) {
    m_sender.Close();  // broadcasts leave from a fresh socket, as the manager's do
    // Collected until the deadline, each unit once, within the inbox's caps,
    // while the listing goes out as fast as its reader takes it.
    const auto deadline = Deadline();
    m_inbox->Expect([kind](const DatagramEvent& e) { return ClassifyDatagram(e.AData) == kind; }, deadline,
                    true);
    m_sender.Send(kBroadcastHost, kDeviceCommandPort, request);
    std::size_t listed = 0;
    std::optional<JsonArrayWriter> json;
    if (m_options.format == Format::Json) json.emplace(m_out);
    // Discovery says which box answered: its MAC address and that address's maker.
    const bool identify = kind == DatagramKind::DiscoveryReply;
    OuiRegistry makers;
    if (m_options.format == Format::Csv) m_out << (identify ? "ip,port,mac,maker" : "ip,port") << std::endl;
    if (m_options.format == Format::Table && identify) m_out << "ip\tport\tmac\tmaker" << std::endl;
    while (auto e = m_inbox->Next(deadline)) {
        ++listed;
        std::vector<std::pair<std::string, std::string>> row = {{"ip", e->PeerIP},
                                                                {"port", std::to_string(e->PeerPort)}};
        if (identify) {
            const std::string mac = MacOf(ReadNeighbourTable(), e->PeerIP, linkName(e->InterfaceIndex));
            row.emplace_back("mac", mac);
            row.emplace_back("maker", mac.empty() ? std::string() : makers.MakerOf(mac));
        }
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (auto& [name, value] : row) cells.push_back(value);
        if (json) {
            for (auto& [name, value] : row)
                if (name != "port") value = JsonString(value);
            json->Add(JsonObject(row));
        } else if (m_options.format == Format::Csv) {
            m_out << CsvRow(cells) << std::endl;
        } else {
            m_out << Join(cells, "\t") << suffix << std::endl;
        }
    }
    if (json) json->Close();
    if (const std::size_t dropped = m_inbox->Dropped())
        m_err << "tivaro: " << dropped << " more replies were not listed: at most " << ReplyInbox::kMaxSenders
              << " units and " << (ReplyInbox::kMaxQueuedBytes >> 20)
              << " MiB of unlisted replies are held\n";
    if (listed == 0) {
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
    m_sender.Close();  // broadcasts leave from a fresh socket, as the manager's do
    const auto deadline = Deadline();
    m_inbox->Expect(
        [](const DatagramEvent& e) { return ClassifyDatagram(e.AData) == DatagramKind::DiscoveryReply; },
        deadline, true);
    m_sender.Send(kBroadcastHost, kDeviceCommandPort, BuildDiscoveryRequest());
    std::vector<std::pair<std::string, std::uint16_t>> units;
    while (auto e = m_inbox->Next(deadline)) units.emplace_back(e->PeerIP, e->PeerPort);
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
    std::optional<JsonArrayWriter> json;
    if (m_options.format == Format::Json) json.emplace(m_out);
    for (const auto& [ip, port] : units) {
        const auto settings = FetchOrSay(ip, port);
        if (!settings) {
            exit = kNoAnswer;
        } else if (json) {
            auto fields = SettingsFields(*settings, true);
            fields.insert(fields.begin(), {"target", JsonString(ip)});
            json->Add(JsonObject(fields));
        } else {
            PrintSettings(ip, *settings, first);
            first = false;
        }
    }
    if (json) json->Close();
    return exit;
}

void Runner::SetOne(const SettingsEdits& edits, UnitResult& r) {
    const std::string target = r.target;
    bool malformed = false;
    const auto reply = Fetch(target, m_options.port, &malformed);
    if (!reply) {
        r.exit = kNoAnswer;
        r.status = "no answer";
        r.message = malformed ? "only malformed settings replies" : NoAnswerText(target, m_options.waitMs);
        return;
    }
    const SettingsWrite write = MakeSettingsWrite(*reply, edits);
    r.hex = HexDump(write.bytes);
    r.changes = fieldChanges(*reply, write.settings);
    if (m_options.dryRun) {
        r.status = "dry-run";
        return;
    }
    checkInterrupted();
    m_out.flush();     // fails when the reader has gone: no write that could not be reported
    m_sender.Close();  // a settings write leaves from a fresh socket, as the dialog's does
    m_sender.Send(target, m_options.port, write.bytes);
    r.written = true;
    r.status = "written";
    if (!m_options.verify) return;

    const bool moved = edits.ip && *edits.ip != reply->IP_ADDRESS;
    const std::string at = moved ? FormatIpv4(write.settings.IP_ADDRESS) : target;
    r.message = "the read-back from " + at + " did not finish";  // until it does
    const auto back = Fetch(at, m_options.port, &malformed);
    if (!back) {
        r.exit = kNoAnswer;
        r.status = "no answer";
        r.message = "written, but " + NoAnswerText(at + " to the read-back", m_options.waitMs);
        return;
    }
    r.differing = DifferingFields(AsReadBack(write.bytes), *back);
    if (!r.differing.empty()) {
        r.exit = kVerifyDiffers;
        r.status = "differs";
        r.message = "read back from " + at + " differs in " + Join(r.differing, ", ");
        return;
    }
    r.status = "verified";
    r.message.clear();
}

std::string Runner::ResultJson(const UnitResult& r, int line) const {
    std::vector<std::pair<std::string, std::string>> m;
    if (line > 0) m.emplace_back("line", std::to_string(line));
    m.emplace_back("target", JsonString(r.target));
    m.emplace_back("port", std::to_string(m_options.port));
    m.emplace_back("result", JsonString(r.status));
    if (r.status == "dry-run") {
        std::vector<std::pair<std::string, std::string>> changes;
        changes.reserve(r.changes.size());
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

void Runner::WriteResult(const UnitResult& r, int line, JsonArrayWriter* json) {
    if (json) {
        json->Add(ResultJson(r, line));
        return;
    }
    if (line > 0) {
        m_out << "line " << line << " " << (r.target.empty() ? "-" : r.target) << ": " << r.status;
        if (r.status == "dry-run") m_out << " " << r.ChangesText() << "; " << r.hex;
        if (!r.message.empty()) m_out << ": " << r.message;
    } else if (r.status == "dry-run") {
        for (const auto& [name, values] : r.changes)
            m_out << name << ": " << values.first << " -> " << values.second << "\n";
        if (r.changes.empty()) m_out << "no field changes\n";
        m_out << r.hex;
    } else if (r.exit == kDone) {
        m_out << r.target << ": " << r.status;
        if (!r.message.empty()) m_out << ": " << r.message;
    } else {
        return;  // a single unit's failure goes to stderr
    }
    m_out << std::endl;
}

void Runner::ReportStop(const std::string& why, const UnitResult& current, int line,
                        const std::vector<std::pair<int, std::string>>* written) {
    const auto unit = [](int l, const std::string& target) {
        return (l > 0 ? "line " + std::to_string(l) + " " : std::string()) + (target.empty() ? "-" : target);
    };
    m_err << "tivaro: " << why << "\n";
    if (!current.target.empty() || line > 0)
        m_err << "tivaro: stopped at " << unit(line, current.target) << ": "
              << (!current.written          ? "nothing sent to it"
                  : current.message.empty() ? "written"
                                            : "written, but " + current.message)
              << "\n";
    if (!written) return;
    m_err << "tivaro: written before it:" << (written->empty() ? " none" : "") << "\n";
    for (const auto& [l, target] : *written) m_err << "tivaro:   " << unit(l, target) << "\n";
}

int Runner::Set() {
    for (const std::string& w : blankWarnings(m_options.edits, false))
        m_err << "tivaro: warning: " << w << "\n";
    StartInbox();
    UnitResult r;
    r.target = m_options.target;
    const auto show = [this, &r] {
        if (m_options.format == Format::Json)
            m_out << ResultJson(r, 0) << std::endl;
        else
            WriteResult(r, 0, nullptr);
    };
    bool shown = false;
    try {
        SetOne(m_options.edits, r);
        shown = true;  // or half shown: not tried again
        show();
    } catch (const Interrupted& e) {
        if (r.written && !shown) TryToShow(show);
        ReportStop(e.what(), r, 0, nullptr);
        return 128 + e.signal();
    } catch (const OutputError& e) {
        ReportStop(e.what(), r, 0, nullptr);
        return kOutputFailed;
    }
    if (r.exit == kNoAnswer)
        NoAnswer(r.message);
    else if (r.exit != kDone)
        m_err << "tivaro: " << r.target << ": " << r.message << "\n";
    return r.exit;
}

int Runner::SetFromFile() {
    const auto fileError = [this](const std::string& message) {
        return UsageError("--from " +
                          (m_options.fromFile == "-" ? std::string("standard input") : m_options.fromFile) +
                          ": " + message);
    };
    std::optional<RowReader> rows;
    std::optional<CsvRecord> first;
    try {
        if (m_options.fromFile == "-")
            rows.emplace(STDIN_FILENO, "standard input");
        else
            rows.emplace(m_options.fromFile);
        if (m_interrupts) rows->SetReadCheck([this] { checkInterrupted(); }, m_interrupts->WakeFd());
        first = rows->Next();
    } catch (const UsageError& e) {
        throw UsageError(std::string("--from: ") + e.what());
    }
    if (!first) throw fileError(m_options.fromFile == "-" ? "nothing came in" : "the file is empty");
    if (!first->error.empty())
        throw fileError("the first row " + first->error + "; it must be " + Join(kFromColumns, ","));
    bool semicolons = false;
    if (headerNames(*first, &semicolons) != kFromColumns)
        throw fileError("the first row must be " + Join(kFromColumns, ","));
    if (semicolons) rows->SetSeparator(';');

    StartInbox();
    int failed = 0, done = 0;
    bool noAnswer = false;
    std::optional<JsonArrayWriter> json;
    if (m_options.format == Format::Json) json.emplace(m_out);
    std::vector<std::pair<int, std::string>> written;  // line and unit of each write sent
    UnitResult r;                                      // the row in hand
    int line = 0;
    bool shown = false;
    try {
        while (auto rec = rows->Next()) {
            ++done;
            line = rec->line;
            r = UnitResult{};
            r.target = rec->fields.empty() ? std::string() : TrimmedCell(rec->fields[0]);
            try {
                if (!rec->error.empty()) throw UsageError("the row " + rec->error);
                if (rec->fields.size() != kFromColumns.size())
                    throw UsageError("has " + std::to_string(rec->fields.size()) + " cells, not " +
                                     std::to_string(kFromColumns.size()));
                r.target = FormatIpv4(AddressValue("target", r.target));
                SettingsEdits edits;
                for (std::size_t c = 1; c < kFromColumns.size(); ++c)
                    ApplyCell(edits, kFromColumns[c], rec->fields[c]);
                for (const std::string& w : blankWarnings(edits, true))
                    m_err << "tivaro: warning: line " << line << ": " << w << "\n";
                SetOne(edits, r);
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
            shown = true;  // or half shown: not tried again
            WriteResult(r, line, json ? &*json : nullptr);
            if (r.written) written.emplace_back(line, r.target);
            r = UnitResult{};  // no longer in hand
            line = 0;
            shown = false;
        }
    } catch (const Interrupted& e) {
        TryToShow([&] {
            if (r.written && !shown) WriteResult(r, line, json ? &*json : nullptr);
            if (json) json->Close();
        });
        ReportStop(e.what(), r, line, &written);
        return 128 + e.signal();
    } catch (const OutputError& e) {
        ReportStop(e.what(), r, line, &written);
        return kOutputFailed;
    } catch (const UsageError& e) {  // the file failed to read
        if (json) json->Close();
        m_err << "tivaro: --from: " << e.what() << " after " << done << " rows\n";
        return kUsage;
    }
    if (json) json->Close();
    if (failed) {
        m_err << "tivaro: " << failed << " of " << done << " rows failed\n";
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
