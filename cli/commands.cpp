/*
 * Runs one parsed command line of `tivaro` and turns what happens into an exit code. Run reads the
 * kernel's reverse-path drop counter around runCommand, which resolves --interface, dispatches on
 * the command and maps network, usage and interrupt failures to codes. The network commands first
 * start a ReplyInbox and a UnitLocator. Unicast requests then take the unit's port from the
 * locator and leave through m_sender, which sends by whichever link table UseLinks points it at:
 * m_links, or m_namedLinks with --interface. Results go to the out stream as a table, CSV or JSON
 * and messages go to the err stream, while set keeps the unit in hand so that a stop can report
 * what was sent.
 */
#include "cli/commands.h"

#include <net/if.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <iterator>

#include "cli/advice.h"
#include "cli/checked_output.h"
#include "cli/doctor.h"
#include "cli/kernel_counters.h"
#include "cli/link_report.h"
#include "cli/network_errors.h"
#include "cli/oui_registry.h"
#include "cli/row_reader.h"
#include "cli/settings_write.h"
#include "cli/system_facts.h"
#include "cli/text_formats.h"
#include "core/setup_fields.h"
#include "core/subnet_text.h"

namespace tivaro::cli {

namespace {

// The limited broadcast address; every broadcast here goes to kDeviceCommandPort.
const char* const kBroadcastHost = "255.255.255.255";
// The header of a --from file and of `get --csv`; after target, its order is the order of
// SettingsFields, which PrintSettings relies on when it writes rows under this header.
const std::vector<std::string> kFromColumns = {
    "target",  "ip",           "mask",       "gateway",    "port_tx",
    "port_rx", "mysql_server", "mysql_port", "mysql_user", "mysql_password"};

// The unit's texts hold one Latin-1 character per char16_t, and QString turns them into UTF-8 for
// output.
std::string Utf8(const std::u16string& latin1) { return QString::fromStdU16String(latin1).toStdString(); }

// The settings in the order and under the names of `get`; numbers stay
// numbers in JSON.
std::vector<std::pair<std::string, std::string>> SettingsFields(const ModuleSettings& s, bool json) {
    // fieldChanges pairs two of these lists by position and PrintSettings writes them under
    // kFromColumns, so the order of the list below is fixed.
    const auto text = [json](const std::string& v) { return json ? JsonString(v) : v; };
    return {
        {"ip", text(FormatIpv4(s.IP_ADDRESS))},       {"mask", text(FormatIpv4(s.MASK_ADDRESS))},
        {"gateway", text(FormatIpv4(s.GW_ADDRESS))},  {"port_tx", std::to_string(s.PORT_TX)},
        {"port_rx", std::to_string(s.PORT_RX)},       {"mysql_server", text(Utf8(s.MYSQL_URL))},
        {"mysql_port", std::to_string(s.MYSQL_PORT)}, {"mysql_user", text(Utf8(s.MYSQL_User))},
        {"mysql_password", text(Utf8(s.MYSQL_Pass))},
    };
}

std::string Subnet(const std::array<std::uint8_t, 3>& s) {
    return SubnetText(s[0], s[1], s[2]).toStdString();
}

// One cell of a --from row put into the edits through the command line's checks.
void ApplyCell(SettingsEdits& e, const std::string& column, const std::string& cell) {
    // An empty cell leaves the edit unset, so the unit keeps its value; every check error names
    // the column, such as port_tx.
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

// Each field in which `write` changes `reply`: its name, (as reported, as written).
std::vector<std::pair<std::string, std::pair<std::string, std::string>>> fieldChanges(
    const ModuleSettings& reply, const ModuleSettings& write) {
    // Both lists are plain text without JSON quoting and are compared by position: port_tx going
    // from 5000 to 6000 yields ("port_tx", ("5000", "6000")), and unchanged fields are left out.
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
    // Only texts that were given are checked; mysql-server becomes mysql_server for a cell and
    // --mysql-server for an option, and an empty answer from BlankWarning means no warning.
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
    // The fields are joined back with commas, so the count sees the header whichever way it was
    // split: "target;ip;..." arrives as one field with 9 semicolons and no comma, and is split at
    // the semicolons.
    std::string joined = Join(first.fields, ",");
    *semicolons =
        std::count(joined.begin(), joined.end(), ';') > std::count(joined.begin(), joined.end(), ',');
    std::vector<std::string> names;
    if (!*semicolons) {
        std::transform(first.fields.begin(), first.fields.end(), std::back_inserter(names), TrimmedCell);
        return names;
    }
    // Commas become semicolons first, so in this mode a comma also ends a name.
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
    // Any exception is dropped: the stop is reported on stderr right after, and an OutputError
    // from stdout must not replace that report.
    try {
        write();
    } catch (const std::exception&) {
    }
}

}  // namespace

// The outcome of one unit of set, kept by the caller while the unit is in hand so that ReportStop
// can tell what was sent to it.
struct Runner::UnitResult {
    int exit = kDone;
    std::string target;
    std::uint16_t port = 0;
    std::string status;   // written, verified, dry-run, no answer, differs, failed, invalid
    std::string message;  // why it failed, empty otherwise
    std::string hex;      // the settings write, when one was made
    std::vector<std::string> differing;
    // Set right after the send and before any read-back, so a stop during --verify still reports
    // the write.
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
    : m_options(std::move(options)), m_out(out), m_err(err), m_ask(std::move(ask)) {
    // The sender starts on the links the units answered on; runCommand points it at m_namedLinks
    // when --interface is given.
    m_sender.UseLinks(&m_links);
}

Runner::~Runner() {
    if (m_interrupts) m_interrupts->SetWake({});  // the inbox it wakes goes now
}

int Runner::Run() {
    // Read before the command, so the difference afterwards counts only drops during this run.
    const KernelDropCounters before = ReadKernelDropCounters();
    const int code = runCommand();
    // doctor reports the drops of its own discovery among its findings.
    if (before.readable && m_options.command != Command::Doctor)
        reportDroppedReplies(before.reversePathFilter);
    return code;
}

// Reports nothing when the counter cannot be read or did not grow; the "all" filter mode counts as
// 0 when it cannot be read.
void Runner::reportDroppedReplies(std::uint64_t before) const {
    const KernelDropCounters after = ReadKernelDropCounters();
    if (!after.readable || after.reversePathFilter <= before) return;
    const int all = ReversePathFilterMode("all").value_or(0);
    for (const std::string& line :
         ReversePathFilterReport(after.reversePathFilter - before, FilteringLinks(), all))
        m_err << "tivaro: " << line << "\n";
}

int Runner::runCommand() {
    // Network, usage and interrupt failures end here as exit codes; an OutputError is not caught
    // and leaves Run to its caller.
    try {
        // The name is resolved before any command runs; if_nametoindex gives 0 for a name the
        // system does not know.
        if (!m_options.interfaceName.empty()) {
            m_interfaceIndex = ::if_nametoindex(m_options.interfaceName.c_str());
            if (m_interfaceIndex == 0)
                throw UsageError("--interface: this PC has no link named '" + m_options.interfaceName + "'");
            m_sender.UseLinks(&m_namedLinks);
        }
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
        // Command::None ends as a usage error.
        return kUsage;
    } catch (const NetworkFailure& e) {
        m_err << "tivaro: " << e.what() << "\n";
        return kNetworkFailed;
    } catch (const NetworkError& e) {
        m_err << "tivaro: " << NetworkReason(e.code()) << "\n";
        return kNetworkFailed;
    } catch (const UsageError& e) {
        m_err << "tivaro: " << e.what() << "\n";
        return kUsage;
    } catch (const Interrupted& e) {
        m_err << "tivaro: " << e.what() << "\n";
        // The exit code is 128 plus the signal: SIGINT, 2 on Linux, gives 130.
        return 128 + e.signal();
    }
}

void Runner::checkInterrupted() const {
    // Lets the watch end the command between steps; without a watch, nothing happens.
    if (m_interrupts) m_interrupts->Check();
}

ReplyInbox::Clock::time_point Runner::Deadline() const {
    // Each call opens a new window of --wait ms from now, so a read-back after a write gets a full
    // wait of its own.
    return ReplyInbox::Clock::now() + std::chrono::milliseconds(m_options.waitMs);
}

void Runner::StartInbox() {
    m_inbox = std::make_unique<ReplyInbox>();
    // The wake hook is set before the inbox starts, so a signal wakes a wait on the inbox; the
    // destructor removes the hook again.
    if (m_interrupts) m_interrupts->SetWake([inbox = m_inbox.get()] { inbox->Interrupt(); });
    // The locator gets --wait as the bound of its discovery.
    m_locator =
        std::make_unique<UnitLocator>(*m_inbox, m_sender, std::chrono::milliseconds(m_options.waitMs));
    try {
        m_inbox->Start();
    } catch (const NetworkError& e) {
        // sendToUnit asks m_locator only when it is set, so after this reset a send that still
        // goes ahead, as my1 and my2 do with the port taken, uses no heard link.
        m_locator.reset();
        throw ListenFailure(e, kManagerListenPort);
    }
}

void Runner::NoAnswer(const std::string& message) {
    m_err << "tivaro: " << message << "\n";
    // kReplyHint goes out once per run, however many units fail to answer.
    if (!m_hinted) m_err << "tivaro: " << kReplyHint << "\n";
    m_hinted = true;
}

std::uint16_t Runner::unitPort(const std::string& ip) {
    // Locate runs before the --port check, so it runs even when --port wins. Without --port, a
    // unit that answered from 30000 is asked at 30000, and one that did not answer is asked at
    // m_options.port.
    const std::optional<std::uint16_t> answered = m_locator->Locate(ip);
    if (m_options.portGiven) return m_options.port;
    return answered.value_or(m_options.port);
}

void Runner::sendToUnit(const std::string& ip, std::uint16_t port, const Bytes& bytes, bool fresh) {
    try {
        // A target that is no IPv4 number gets no link entry and is sent to by its ip alone.
        const auto address = Ipv4Number(ip);
        // The link the unit answered on last, if it has answered (else the
        // one a write that moved it had).
        if (const auto heard = address && m_locator ? m_locator->LinkOf(*address) : std::nullopt)
            m_links.Set(*address, *heard);
        if (m_interfaceIndex != 0 && address) {
            // The named link, from the address the unit's datagrams came to on it, if any.
            const auto heard = m_links.Find(*address);
            const bool there = heard && heard->interfaceIndex == m_interfaceIndex;
            // With --interface, the named link always wins: the heard entry is kept only when it
            // is on that link, otherwise the entry carries 0 for the address.
            m_namedLinks.Set(*address, there ? *heard : UnitLink{m_interfaceIndex, 0});
        }
        // Through the unit's link (the sender's links), when it has one.
        if (fresh)
            m_sender.SendFromNewSocket(ip, port, bytes);
        else
            m_sender.Send(ip, port, bytes);
    } catch (const NetworkError& e) {
        // Any NetworkError of the send becomes a SendFailure naming the unit.
        throw SendFailure(e, ip);
    }
}

std::optional<ModuleSettings> Runner::Fetch(const std::string& ip, std::uint16_t port, bool* malformed) {
    *malformed = false;
    checkInterrupted();
    const auto deadline = Deadline();
    // The filter is registered before the request leaves, so a reply that comes at once is not
    // missed; it takes settings replies from this ip only.
    m_inbox->Expect(
        [ip](const DatagramEvent& e) {
            return e.PeerIP == ip && ClassifyDatagram(e.AData) == DatagramKind::SettingsReply;
        },
        deadline, false);
    sendToUnit(ip, port, BuildSettingsRequest(), false);
    // The first reply that parses wins; a malformed one is noted and the wait goes on until the
    // deadline.
    while (auto e = m_inbox->Next(deadline)) {
        if (auto s = ParseSettingsReply(e->AData)) return s;
        *malformed = true;
    }
    // A wait ended by the wake hook becomes Interrupted here rather than a no answer.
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
    // Collected until the deadline, each unit once, within the inbox's caps,
    // while the listing goes out as fast as its reader takes it.
    const auto deadline = Deadline();
    m_inbox->Expect([kind](const DatagramEvent& e) { return ClassifyDatagram(e.AData) == kind; }, deadline,
                    true);
    try {
        // Broadcasts leave from a fresh socket, as the manager's do.
        m_sender.SendFromNewSocket(kBroadcastHost, kDeviceCommandPort, request);
    } catch (const NetworkError& e) {
        throw SendFailure(e, kBroadcastHost);
    }
    std::size_t listed = 0;
    std::optional<JsonArrayWriter> json;
    // JSON goes out as one array, with elements added as replies arrive and the array closed after
    // the deadline.
    if (m_options.format == Format::Json) json.emplace(m_out);
    // Discovery says which box answered (its MAC address and that address's
    // maker) and the link it answered on, marked when the unit's address lies
    // outside every subnet of that link.
    const bool identify = kind == DatagramKind::DiscoveryReply;
    OuiRegistry makers;
    const std::vector<InterfaceAddress> addresses =
        identify ? Ipv4InterfaceAddresses() : std::vector<InterfaceAddress>();
    // Switch replies get a CSV header of ip,port only and no table header, and their table rows
    // end with suffix instead.
    if (m_options.format == Format::Csv)
        m_out << (identify ? "ip,port,mac,maker,link,outside_link_subnets" : "ip,port") << std::endl;
    if (m_options.format == Format::Table && identify) m_out << "ip\tport\tmac\tmaker\tlink" << std::endl;
    // Each row leaves with std::endl, so it is flushed as its reply arrives.
    while (auto e = m_inbox->Next(deadline)) {
        ++listed;
        std::vector<std::pair<std::string, std::string>> row = {{"ip", e->PeerIP},
                                                                {"port", std::to_string(e->PeerPort)}};
        bool outside = false;
        std::string link;
        if (identify) {
            link = InterfaceName(e->InterfaceIndex);
            const auto address = Ipv4Number(e->PeerIP);
            outside = address && OutsideLinkSubnets(*address, e->InterfaceIndex, addresses);
            // The neighbour table is read anew for each reply, so a unit's MAC is whatever the
            // kernel holds at that moment; an empty MAC leaves the maker blank.
            const std::string mac = MacOf(ReadNeighbourTable(), e->PeerIP, link);
            row.emplace_back("mac", mac);
            row.emplace_back("maker", mac.empty() ? std::string() : makers.MakerOf(mac));
        }
        if (json) {
            // In JSON every value except port is quoted; link and outside_link_subnets are added
            // after this loop so that null, true and false stay bare.
            for (auto& [name, value] : row)
                if (name != "port") value = JsonString(value);
            if (identify) {
                row.emplace_back("link", link.empty() ? "null" : JsonString(link));
                row.emplace_back("outside_link_subnets", outside ? "true" : "false");
            }
            json->Add(JsonObject(row));
            continue;
        }
        std::vector<std::string> cells;
        cells.reserve(row.size() + 2);
        for (auto& [name, value] : row) cells.push_back(value);
        if (m_options.format == Format::Csv) {
            if (identify) {
                cells.push_back(link);
                cells.emplace_back(outside ? "yes" : "no");
            }
            m_out << CsvRow(cells) << std::endl;
        } else {
            if (identify) cells.push_back(link.empty() ? "-" : link);
            m_out << Join(cells, "\t") << (outside ? "\toutside the link's subnets" : "") << suffix
                  << std::endl;
        }
    }
    if (json) json->Close();
    // kMaxQueuedBytes >> 20 turns bytes into MiB for the message.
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

// A unit that sent only unparseable settings replies gets its own message and no reply hint.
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
        // The header goes out only before the first unit, so get --all writes one header over all
        // of its rows.
        if (first) m_out << CsvRow(kFromColumns) << "\n";
        m_out << CsvRow(values) << std::endl;
        return;
    }
    // In JSON the object gets no newline; Get adds it, and GetAll builds its own objects.
    if (json) {
        m_out << JsonObject(fields);
        return;
    }
    if (m_options.all) fields.insert(fields.begin(), {"target", target});
    if (!first) m_out << "\n";
    // Names are padded to 16 columns, so "ip" gets 14 spaces and "mysql_password" gets 2; every
    // name must stay shorter than 16 characters for the size_t subtraction.
    for (const auto& [name, value] : fields)
        m_out << name << std::string(16 - name.size(), ' ') << value << "\n";
    // Flushed so that each unit of get --all appears as soon as it is printed.
    m_out.flush();
}

int Runner::Get() {
    StartInbox();
    const auto settings = FetchOrSay(m_options.target, unitPort(m_options.target));
    if (!settings) return kNoAnswer;
    PrintSettings(m_options.target, *settings, true);
    // Get finishes the JSON object with its newline.
    if (m_options.format == Format::Json) m_out << std::endl;
    return kDone;
}

int Runner::GetAll() {
    StartInbox();
    const auto deadline = Deadline();
    m_inbox->Expect(
        [](const DatagramEvent& e) { return ClassifyDatagram(e.AData) == DatagramKind::DiscoveryReply; },
        deadline, true);
    try {
        // Broadcasts leave from a fresh socket, as the manager's do.
        m_sender.SendFromNewSocket(kBroadcastHost, kDeviceCommandPort, BuildDiscoveryRequest());
    } catch (const NetworkError& e) {
        throw SendFailure(e, kBroadcastHost);
    }
    // Each unit is then asked at the port it answered from, through the link
    // it answered on (the locator saw the same replies).
    std::vector<std::pair<std::string, std::uint16_t>> units;
    while (auto e = m_inbox->Next(deadline)) units.emplace_back(e->PeerIP, e->PeerPort);
    // By here every reply up to the deadline has been collected, before any unit is asked.
    if (units.empty()) {
        // A JSON reader still gets a document, an empty array, when no unit answered.
        if (m_options.format == Format::Json) m_out << "[]" << std::endl;
        NoAnswer(NoAnswerText("any unit", m_options.waitMs));
        return kNoAnswer;
    }
    // Units are asked in address order; an address that does not parse sorts as 0.0.0.0.
    std::sort(units.begin(), units.end(), [](const auto& a, const auto& b) {
        return ParseIpv4(a.first).value_or(Ipv4Octets{}) < ParseIpv4(b.first).value_or(Ipv4Octets{});
    });
    int exit = kDone;
    bool first = true;
    std::optional<JsonArrayWriter> json;
    if (m_options.format == Format::Json) json.emplace(m_out);
    for (const auto& [ip, port] : units) {
        const auto settings = FetchOrSay(ip, port);
        // A unit that does not answer makes the exit kNoAnswer, but the other units are still
        // asked and printed.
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
    r.port = unitPort(target);
    bool malformed = false;
    // The unit's current settings are read first, and the write is built from them and the edits.
    const auto reply = Fetch(target, r.port, &malformed);
    if (!reply) {
        r.exit = kNoAnswer;
        r.status = "no answer";
        r.message = malformed ? "only malformed settings replies" : NoAnswerText(target, m_options.waitMs);
        return;
    }
    const SettingsWrite write = MakeSettingsWrite(*reply, edits);
    r.hex = HexDump(write.bytes);
    r.changes = fieldChanges(*reply, write.settings);
    // A dry run stops before anything is sent, with the hex and the changes kept for output.
    if (m_options.dryRun) {
        r.status = "dry-run";
        return;
    }
    checkInterrupted();
    m_out.flush();  // fails when the reader has gone: no write that could not be reported
    // A settings write leaves from a fresh socket, as the dialog's does.
    sendToUnit(target, r.port, write.bytes, true);
    r.written = true;
    // The unit is reached at its new address through the link it had.
    if (const auto from = Ipv4Number(target)) m_links.Moved(*from, Ipv4Number(write.settings.IP_ADDRESS));
    r.status = "written";
    if (!m_options.verify) return;

    // Only an edited ip that differs from the reported one moves the read-back to the new address;
    // the read-back uses the same port.
    const bool moved = edits.ip && *edits.ip != reply->IP_ADDRESS;
    const std::string at = moved ? FormatIpv4(write.settings.IP_ADDRESS) : target;
    r.message = "the read-back from " + at + " did not finish";  // until it does
    // If a stop comes during this read, ReportStop prints "written, but" followed by the message
    // set above.
    const auto back = Fetch(at, r.port, &malformed);
    if (!back) {
        r.exit = kNoAnswer;
        r.status = "no answer";
        r.message = "written, but " + NoAnswerText(at + " to the read-back", m_options.waitMs);
        return;
    }
    // AsReadBack turns the sent bytes into what a reply would carry, and DifferingFields names
    // each field in which the reply differs.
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
    // A row that failed before its port was known has port 0 and shows the default port instead.
    m.emplace_back("port", std::to_string(r.port ? r.port : m_options.port));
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
    // Nothing is in hand when neither a target nor a line is set, as between two rows.
    if (!current.target.empty() || line > 0)
        m_err << "tivaro: stopped at " << unit(line, current.target) << ": "
              << (!current.written          ? "nothing sent to it"
                  : current.message.empty() ? "written"
                                            : "written, but " + current.message)
              << "\n";
    // The list of earlier writes is passed only for --from; a single set passes nullptr.
    if (!written) return;
    m_err << "tivaro: written before it:" << (written->empty() ? " none" : "") << "\n";
    for (const auto& [l, target] : *written) m_err << "tivaro:   " << unit(l, target) << "\n";
}

int Runner::Set() {
    // Blank warnings come before the inbox starts, so they show even when the listen port cannot
    // be taken.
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
        // A write that went out but was not yet shown is printed, if stdout still takes it, before
        // the stop report.
        if (r.written && !shown) TryToShow(show);
        ReportStop(e.what(), r, 0, nullptr);
        return 128 + e.signal();
    } catch (const OutputError& e) {
        ReportStop(e.what(), r, 0, nullptr);
        return kOutputFailed;
    }
    // A failure of a single set goes to stderr here, since WriteResult prints only successes;
    // r.exit becomes the exit code, for example 4 for a read-back that differs.
    if (r.exit == kNoAnswer)
        NoAnswer(r.message);
    else if (r.exit != kDone)
        m_err << "tivaro: " << r.target << ": " << r.message << "\n";
    return r.exit;
}

int Runner::SetFromFile() {
    // Every file error names its source: the file name, or "standard input" for "-".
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
        // The reader gets the interrupt check and the watch's wake descriptor, so a read that
        // waits on input can be stopped by a signal.
        if (m_interrupts) rows->SetReadCheck([this] { checkInterrupted(); }, m_interrupts->WakeFd());
        first = rows->Next();
    } catch (const UsageError& e) {
        // A failure to open the source or read its first row is reported as a --from usage error.
        throw UsageError(std::string("--from: ") + e.what());
    }
    if (!first) throw fileError(m_options.fromFile == "-" ? "nothing came in" : "the file is empty");
    if (!first->error.empty())
        throw fileError("the first row " + first->error + "; it must be " + Join(kFromColumns, ","));
    bool semicolons = false;
    // The header is checked before StartInbox, so a wrong file fails before the listen port is
    // taken.
    if (headerNames(*first, &semicolons) != kFromColumns)
        throw fileError("the first row must be " + Join(kFromColumns, ","));
    // A semicolon header makes the reader split every later row at semicolons.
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
        // Usage and network errors are caught per row, so each later row still runs; a stop, an
        // output failure or a read error of the file ends the loop.
        while (auto rec = rows->Next()) {
            ++done;
            line = rec->line;
            r = UnitResult{};
            // The trimmed target cell is kept before it is checked, so an invalid row is still
            // reported with its unit.
            r.target = rec->fields.empty() ? std::string() : TrimmedCell(rec->fields[0]);
            try {
                if (!rec->error.empty()) throw UsageError("the row " + rec->error);
                if (rec->fields.size() != kFromColumns.size())
                    throw UsageError("has " + std::to_string(rec->fields.size()) + " cells, not " +
                                     std::to_string(kFromColumns.size()));
                r.target = FormatIpv4(AddressValue("target", r.target));
                SettingsEdits edits;
                // Column 0 is the target; the others are applied in header order.
                for (std::size_t c = 1; c < kFromColumns.size(); ++c)
                    ApplyCell(edits, kFromColumns[c], rec->fields[c]);
                for (const std::string& w : blankWarnings(edits, true))
                    m_err << "tivaro: warning: line " << line << ": " << w << "\n";
                SetOne(edits, r);
            } catch (const UsageError& e) {
                r.exit = kUsage;
                r.status = "invalid";
                r.message = e.what();
            } catch (const NetworkFailure& e) {
                r.exit = kNetworkFailed;
                r.status = "failed";
                r.message = e.what();
            }
            // failed counts every row that did not end with kDone; a dry run is not counted, since
            // its exit stays kDone.
            if (r.exit != kDone) ++failed;
            noAnswer = noAnswer || r.exit == kNoAnswer;
            shown = true;  // or half shown: not tried again
            WriteResult(r, line, json ? &*json : nullptr);
            if (r.written) written.emplace_back(line, r.target);
            // Cleared so that a stop before the next row reports no unit in hand.
            r = UnitResult{};  // no longer in hand
            line = 0;
            shown = false;
        }
    } catch (const Interrupted& e) {
        // The JSON array is closed inside TryToShow too, so what stdout already holds ends as a
        // whole document.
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
    // For example, "2 of 7 rows failed" gives exit 5, with the reply hint printed once if any of
    // those rows got no answer.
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
    // The inbox starts before the question, so a port that cannot be taken fails before anyone is
    // asked.
    if (!m_options.yes) {
        // m_ask gives no value without a terminal, which then needs --yes; a "no" answer sends
        // nothing and still ends with 0.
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
    const std::string tag = "MY" + std::to_string(n);
    // The default port stays in use when the listen port is taken, since no locator can run then.
    std::uint16_t port = m_options.port;
    try {
        StartInbox();
        port = unitPort(m_options.target);
    } catch (const NetworkFailure& e) {
        // No answer is awaited: with port 22223 taken (the manager runs) the
        // request still goes, by the route, as it always did.
        if (e.code() != EADDRINUSE) throw;
        m_err << "tivaro: " << e.what() << "; " << tag << " goes to port " << port
              << " by the system's route\n";
    }
    // The request leaves from a fresh socket and no answer is awaited, so the command ends with
    // kDone once the request is sent.
    sendToUnit(m_options.target, port, BuildDatabaseTestRequest(n), true);
    if (m_options.format == Format::Json)
        m_out << JsonObject({{"target", JsonString(m_options.target)},
                             {"port", std::to_string(port)},
                             {"sent", JsonString(tag)}})
              << std::endl;
    else
        m_out << m_options.target << ": " << tag << " sent" << std::endl;
    return kDone;
}

}  // namespace tivaro::cli
