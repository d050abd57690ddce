/*
 * Turns the words after the program name into an Options value and builds the help and version
 * texts, all from the kCommands table. ParseCommandLine works in passes: first a leading `help`
 * word, then -h, --help and --version anywhere on the line, then a walk that sorts the words into
 * the command, the positionals and the options in order. Only then, with the command known, is
 * each option checked against that command and its value check run. AddressValue, PortValue and
 * TextValue are the same checks a --from cell gets, and every refusal is a UsageError.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include "core/setup_fields.h"

#ifndef TIVARO_VERSION
// Used when the build defines no version; VersionText prints whatever this expands to.
#define TIVARO_VERSION "0"
#endif

namespace tivaro::cli {

namespace {

// One hour in milliseconds, the top of --wait; the help strings spell out 0..3600000 themselves,
// so they must follow any change here.
constexpr int kMaxWaitMs = 3600000;

// An option a command takes, with its line in the command's help: nullptr
// for the line most commands share, "" for none of its own (it is named on
// the line before).
struct OptionUse {
    const char* name;
    // A nullptr help is looked up in kSharedOptionHelp with at(), so such a name needs an entry
    // there or HelpText throws std::out_of_range.
    const char* help = nullptr;
};

// One row per command: findCommand looks it up by name, infoOf by enum value, accepts checks
// options against it and HelpText prints it.
struct CommandInfo {
    Command command;
    const char* name;
    const char* synopsis;
    const char* summary;
    std::vector<OptionUse> options;  // what it takes besides -h and --version
    // HelpText turns each character into an index into kExitCodeTexts by subtracting '0', so only
    // the digits 0..6 have a text.
    const char* exitCodes;           // the exit codes it can return, as digits
};

// Appended to every help; -h, --help and --version sit in no options list because ParseCommandLine
// returns on them before any option is checked against the command.
const char* const kHelpOptions =
    "  -h, --help      this help\n"
    "  --version       the program's version\n";

// Lines for the options several commands share, printed for each OptionUse whose help is nullptr.
const std::map<std::string, const char*> kSharedOptionHelp = {
    {"--json", "  --json          one JSON document on stdout\n"},
    {"--wait", "  --wait MS       how long to wait for answers, 0..3600000 (default 1000)\n"},
    {"--port", "  --port N        the unit's port (default: the port it answers from, else 22222)\n"},
    {"--interface", "  --interface NAME  send through this link, whatever the routes say\n"},
};

// Indexed by exit code: the entry at position n describes code n, so the order must follow the
// ExitCode values 0..6.
const char* const kExitCodeTexts[] = {
    "done",
    "no answer: a unit did not reply, or no unit was found",
    "usage error",
    "the network or the port failed (port 22223 in use, for example)",
    "--verify read back other values than were written",
    "some rows of a --from file failed",
    "the output could not be written (a full disk, a closed pipe)",
};

// The order here is the order of the general help, and the first row is what infoOf falls back to.
const CommandInfo kCommands[] = {
    {Command::Discover,
     "discover",
     "tivaro discover [--json|--csv] [--wait MS]",
     "Broadcasts the discovery request and lists each unit as its reply arrives,\n"
     "under a header row: its address and source port, its MAC address from the\n"
     "kernel's neighbour table and the maker of that address (IEEE registry of\n"
     "Debian's ieee-data; blank when not known), and the link it answered on, each\n"
     "unit once, until --wait ms have passed. A unit whose address lies outside\n"
     "every subnet of its link is marked: this PC has no route of its own to it\n"
     "(tivaro reaches it through its link all the same).\n",
     {{"--csv", "  --csv           CSV with the header ip,port,mac,maker,link,outside_link_subnets\n"},
      {"--json"},
      {"--wait"}},
     "01236"},
    {Command::Get,
     "get",
     "tivaro get IP|--all [--port N] [--interface NAME] [--json|--csv] [--wait MS]",
     "Asks the unit at IP for its settings and prints them as the unit reports them.\n"
     "A discovery first finds the link and port the unit answers on (it ends as\n"
     "soon as the unit has answered); the request leaves through that link.\n"
     "With --all, that discovery waits --wait ms and the settings of each unit that\n"
     "answers are printed. The CSV rows are what 'set --from' takes back: a cabinet\n"
     "is saved with 'tivaro get --all --csv > cabinet.csv' and restored with\n"
     "'tivaro set --from cabinet.csv'.\n",
     {{"--all",
       "  --all           every unit that answers the discovery, each at the port it\n"
       "                  answered from and through the link it answered on\n"},
      {"--port"},
      {"--interface"},
      {"--csv", "  --csv           CSV with the header row of 'set --from'\n"},
      {"--json"},
      {"--wait"}},
     "01236"},
    {Command::Set,
     "set",
     "tivaro set IP [--ip A] [--mask M] [--gateway G] [--port-tx N] [--port-rx N]\n"
     "           [--mysql-server S] [--mysql-port N] [--mysql-user U] [--mysql-password P]\n"
     "           [--port N] [--interface NAME] [--dry-run] [--verify] [--json] [--wait MS]\n"
     "       tivaro set --from FILE.csv|- [--port N] [--interface NAME] [--dry-run] [--verify] [--json]\n"
     "           [--wait MS]",
     "Reads the unit's settings, applies the given changes and sends one settings\n"
     "write, the same bytes the manager's setup dialog sends for the same reply and\n"
     "edits. Values out of the dialog's range are refused: octets 0..255, --port-tx\n"
     "and --port-rx 5000..65535, --mysql-port 1000..65535, texts up to 255 Latin-1\n"
     "characters. A text with blanks inside is sent with a warning: the unit\n"
     "reports it without them. A --from file has the header row\n"
     "  target,ip,mask,gateway,port_tx,port_rx,mysql_server,mysql_port,mysql_user,mysql_password\n"
     "and one unit per row, its cells separated by commas or semicolons; an empty\n"
     "cell keeps the unit's value. Every row is done, also after a failed one.\n"
     "One discovery finds the link and port of every unit, as for get. Ctrl+C\n"
     "stops set with a report on stderr of each unit written and the one in hand\n"
     "(exit 128 + signal).\n",
     {{"--ip", "  --ip A, --mask M, --gateway G     dotted IPv4 addresses\n"},
      {"--mask", ""},
      {"--gateway", ""},
      {"--port-tx", "  --port-tx N, --port-rx N          the unit's own ports, 5000..65535\n"},
      {"--port-rx", ""},
      {"--mysql-server",
       "  --mysql-server S, --mysql-port N, --mysql-user U, --mysql-password P\n"
       "                                    the MySQL server the unit uses\n"},
      {"--mysql-port", ""},
      {"--mysql-user", ""},
      {"--mysql-password", ""},
      {"--port"},
      {"--interface"},
      {"--dry-run",
       "  --dry-run       print each field that would change (old -> new) and the\n"
       "                  write in hex, and send nothing\n"},
      {"--verify",
       "  --verify        read the settings back (at the new address if --ip changed\n"
       "                  it) and fail with exit code 4 if they differ\n"},
      {"--from", "  --from FILE     the changes of many units, as CSV; - reads standard input\n"},
      {"--json"},
      {"--wait"}},
     "0123456"},
    {Command::Switch,
     "switch",
     "tivaro switch A.B.C [--yes] [--json] [--wait MS]",
     "Tells every unit, with one broadcast, to move into the /24 segment A.B.C,\n"
     "after a yes/no question on the terminal. Prints each unit's reply as it\n"
     "arrives during --wait.\n",
     {{"--yes", "  --yes           do not ask; without a terminal and without --yes nothing is sent\n"},
      {"--json"},
      {"--wait"}},
     "01236"},
    {Command::My1,
     "my1",
     "tivaro my1 IP [--port N] [--interface NAME] [--json] [--wait MS]",
     "Asks the unit to run its first database test (MY1 SELECT), through the link\n"
     "and to the port a discovery finds, as for get (--wait bounds that discovery).\n"
     "Waits for no answer to the test itself.\n",
     {{"--port"}, {"--interface"}, {"--json"}, {"--wait"}},
     "0236"},
    {Command::My2,
     "my2",
     "tivaro my2 IP [--port N] [--interface NAME] [--json] [--wait MS]",
     "Asks the unit to run its second database test (MY2 INSERT), through the link\n"
     "and to the port a discovery finds, as for get (--wait bounds that discovery).\n"
     "Waits for no answer to the test itself.\n",
     {{"--port"}, {"--interface"}, {"--json"}, {"--wait"}},
     "0236"},
    {Command::Doctor,
     "doctor",
     "tivaro doctor [--json] [--wait MS]",
     "Looks for what keeps replies from arriving and prints each finding as OK,\n"
     "WARN or FAIL, with what it means and the command that fixes it: port 22223,\n"
     "the links the broadcast uses and passes over, the link of the default route,\n"
     "the host firewall (its rules can be read as root), the reverse-path filter,\n"
     "and a live discovery: units per link, units outside their link's subnets and\n"
     "replies the kernel dropped meanwhile.\n",
     {{"--json"},
      {"--wait", "  --wait MS       how long the live discovery waits, 0..3600000 (default 1000)\n"}},
     "0126"},
};

// Exact, case-sensitive match on the name; nullptr for an unknown word, which each caller turns
// into its own UsageError.
const CommandInfo* findCommand(const std::string& name) {
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [&name](const CommandInfo& c) { return name == c.name; });
    return it == std::end(kCommands) ? nullptr : it;
}

// For a value that no row carries, Command::None among them, this gives the first row (discover),
// so CommandName(Command::None) returns "discover".
const CommandInfo& infoOf(Command command) {
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [command](const CommandInfo& c) { return c.command == command; });
    return it == std::end(kCommands) ? kCommands[0] : *it;
}

// Only plain digits pass, so signs and blanks are refused, and at most 9 of them: 999999999 stays
// below 2^31 - 1, so the stoi and stol calls after this check cannot overflow or throw.
bool isDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only options listed in the command's row pass; a known option such as --csv given to set fails
// here.
bool accepts(Command command, const std::string& option) {
    const auto& options = infoOf(command).options;
    return std::any_of(options.begin(), options.end(),
                       [&option](const OptionUse& o) { return option == o.name; });
}

std::array<std::uint8_t, 3> segmentValue(const std::string& text) {
    std::array<std::uint8_t, 3> out{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find('.', start) : text.size();
        // A missing dot (npos) makes the piece empty, which isDecimal refuses, so "10.0" fails on
        // its second piece.
        const std::string piece = end == std::string::npos ? std::string() : text.substr(start, end - start);
        // The size check refuses padded forms such as "0010" whose value would still be below 255.
        if (!isDecimal(piece) || piece.size() > 3 || std::stoi(piece) > 255)
            throw UsageError("switch: '" + text + "' is not a segment A.B.C of three numbers 0..255");
        out[i] = static_cast<std::uint8_t>(std::stoi(piece));
        start = end + 1;
    }
    return out;
}

}  // namespace

// Returns the octets ParseIpv4 reads; otherwise the message begins with name, so it points at the
// option or the --from column.
Ipv4Octets AddressValue(const std::string& name, const std::string& text) {
    if (auto a = ParseIpv4(text)) return *a;
    throw UsageError(name + ": '" + text + "' is not a dotted IPv4 address of four numbers 0..255");
}

// isDecimal comes first so stol cannot throw, and the range check covers both ends: with minValue
// 1, "0" is refused, and "70000" passes isDecimal but lies above kPortMax.
std::uint16_t PortValue(const std::string& name, const std::string& text, std::int32_t minValue) {
    if (!isDecimal(text)) throw UsageError(name + ": '" + text + "' is not a decimal number");
    const long value = std::stol(text);
    if (value < minValue || value > kPortMax)
        throw UsageError(name + ": " + text + " is out of range " + std::to_string(minValue) + ".." +
                         std::to_string(kPortMax));
    return static_cast<std::uint16_t>(value);
}

// The text is decoded as UTF-8 and any character above U+00FF is refused, so each QChar left is
// one Latin-1 byte; the length is measured after CollectTrim, but the untrimmed value is what is
// returned.
QString TextValue(const std::string& name, const std::string& text) {
    QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const auto wide = std::find_if(value.begin(), value.end(), [](QChar c) { return c.unicode() > 0xFF; });
    if (wide != value.end())
        throw UsageError(name + ": the character '" + QString(*wide).toStdString() +
                         "' cannot be sent; a unit takes one byte per character (Latin-1)");
    if (static_cast<std::size_t>(CollectTrim(value).size()) > kMaxTextLength)
        throw UsageError(name + ": the text is longer than " + std::to_string(kMaxTextLength) + " bytes");
    return value;
}

Options ParseCommandLine(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> positional;
    const CommandInfo* command = nullptr;

    // `help [COMMAND]`, as the first word.
    const auto firstWord = std::find_if(args.begin(), args.end(),
                                        [](const std::string& a) { return !a.empty() && a[0] != '-'; });
    // firstWord is the first argument not starting with '-', so `tivaro --json help get` is help
    // as well; help ignores every option.
    if (firstWord != args.end() && *firstWord == "help") {
        o.help = true;
        std::vector<std::string> words;
        // Only further words count and options after `help` are dropped, so `help get --json`
        // gives get's help.
        std::copy_if(std::next(firstWord), args.end(), std::back_inserter(words),
                     [](const std::string& a) { return !a.empty() && a[0] != '-'; });
        if (words.size() > 1) throw UsageError("help: names one command");
        if (!words.empty()) {
            command = findCommand(words[0]);
            if (!command) throw UsageError("help: unknown command '" + words[0] + "'");
            o.command = command->command;
        }
        return o;
    }

    // Help and version win over everything else on the line.
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") o.help = true;
        if (a == "--version") o.version = true;
        // The first word that names a command chooses the help shown, so `tivaro get -h` prints
        // get's help; unknown words are passed over here and refused only by the walk below.
        if (!command && !a.empty() && a[0] != '-') command = findCommand(a);
    }
    if (o.help || o.version) {
        if (command) o.command = command->command;
        return o;
    }
    // The walk below finds the command again, this time refusing an unknown word.
    command = nullptr;

    // Both are held until every option has run, because --json and --csv can be refused together
    // only after both are seen.
    bool json = false, csv = false;
    using Setter = std::function<void(const std::string& name, const std::string& value)>;
    // Each setter writes into o by reference and runs only in the loop after the walk; a repeated
    // option runs again, so its last value stays.
    const std::map<std::string, Setter> valued = {
        {"--wait",
         [&](const std::string& n, const std::string& v) {
             // isDecimal refuses a minus sign, so the range is 0..kMaxWaitMs: "500" gives 500,
             // while "-1" and "3600001" are refused.
             if (!isDecimal(v) || std::stol(v) > kMaxWaitMs)
                 throw UsageError(n + ": '" + v + "' is not a number of milliseconds 0.." +
                                  std::to_string(kMaxWaitMs));
             o.waitMs = static_cast<int>(std::stol(v));
         }},
        {"--port",
         [&](const std::string& n, const std::string& v) {
             o.port = PortValue(n, v, 1);
             o.portGiven = true;
         }},
        {"--interface",
         [&](const std::string& n, const std::string& v) {
             // Linux interface names fit IFNAMSIZ, 16 bytes with the terminating null, hence at
             // most 15 characters; a name with a slash, space or tab is refused as well.
             if (v.empty() || v.size() >= 16 || v.find_first_of("/ \t") != std::string::npos)
                 throw UsageError(n + ": '" + v + "' is not an interface name");
             o.interfaceName = v;
         }},
        {"--ip", [&](const std::string& n, const std::string& v) { o.edits.ip = AddressValue(n, v); }},
        {"--mask", [&](const std::string& n, const std::string& v) { o.edits.mask = AddressValue(n, v); }},
        {"--gateway",
         [&](const std::string& n, const std::string& v) { o.edits.gateway = AddressValue(n, v); }},
        {"--port-tx", [&](const std::string& n,
                          const std::string& v) { o.edits.portTx = PortValue(n, v, kModulePortMin); }},
        {"--port-rx", [&](const std::string& n,
                          const std::string& v) { o.edits.portRx = PortValue(n, v, kModulePortMin); }},
        {"--mysql-port", [&](const std::string& n,
                             const std::string& v) { o.edits.mysqlPort = PortValue(n, v, kMysqlPortMin); }},
        {"--mysql-server",
         [&](const std::string& n, const std::string& v) { o.edits.mysqlServer = TextValue(n, v); }},
        {"--mysql-user",
         [&](const std::string& n, const std::string& v) { o.edits.mysqlUser = TextValue(n, v); }},
        {"--mysql-password",
         [&](const std::string& n, const std::string& v) { o.edits.mysqlPassword = TextValue(n, v); }},
        {"--from",
         [&](const std::string& n, const std::string& v) {
             // "-" is a valid value here; the runner reads standard input for it.
             if (v.empty()) throw UsageError(n + ": needs a file name");
             o.fromFile = v;
         }},
    };
    // Each flag points at the bool it sets; none of them takes a value.
    const std::map<std::string, bool*> flags = {
        {"--json", &json},       {"--csv", &csv},   {"--dry-run", &o.dryRun},
        {"--verify", &o.verify}, {"--yes", &o.yes}, {"--all", &o.all},
    };

    std::vector<std::pair<std::string, std::string>> given;  // options in order, checked below
    // Set by "--": every later word is positional, even one that starts with '-'.
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A word of fewer than two characters, a word not starting with '-', and "-" itself are
        // words rather than options; the first such word before "--" must name the command.
        if (onlyPositional || a.size() < 2 || a[0] != '-' || a == "-") {
            if (!command && !onlyPositional) {
                command = findCommand(a);
                if (!command) throw UsageError("unknown command '" + a + "'");
            } else {
                positional.push_back(a);
            }
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        // Only the long form splits at '=': "--wait=500" gives the name "--wait" and the value
        // "500", while "--wait=" gives an empty value that the setter then refuses.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        if (flags.count(name)) {
            // --json=1 and the like are refused; a flag is either present or absent.
            if (hasValue) throw UsageError(name + " takes no value");
            given.emplace_back(name, std::string());
        } else if (valued.count(name)) {
            if (!hasValue) {
                // The next argument is taken as the value whatever it looks like, so "--interface
                // --json" names an interface "--json" and does not set --json.
                if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
                value = args[++i];
            }
            given.emplace_back(name, value);
        } else {
            throw UsageError("unknown option '" + name + "'");
        }
    }
    if (!command) throw UsageError("no command given");
    o.command = command->command;

    // With the command known, options run in command-line order: an option that does not apply to
    // the command is refused before its value is checked, so `discover --port x` reports that
    // --port does not apply rather than a bad number.
    for (const auto& [name, value] : given) {
        if (!accepts(o.command, name))
            throw UsageError(name + " does not apply to '" + std::string(command->name) + "'");
        if (flags.count(name))
            *flags.at(name) = true;
        else
            valued.at(name)(name, value);
    }
    if (json && csv) throw UsageError("--json and --csv exclude each other");
    // With neither flag, the output stays a table.
    o.format = json ? Format::Json : csv ? Format::Csv : Format::Table;

    const std::string cmd = command->name;
    // o.all can be true only for get, the one command whose row lists --all; the positional and
    // --port checks for that case are done here.
    if (o.all) {  // get --all
        if (!positional.empty()) throw UsageError("get: --all takes no unit address");
        if (std::any_of(given.begin(), given.end(), [](const auto& g) { return g.first == "--port"; }))
            throw UsageError("get: --all asks each unit at the port it answered from; --port does not apply");
        return o;
    }
    switch (o.command) {
        case Command::Discover:
        case Command::Doctor:
            if (!positional.empty()) throw UsageError(cmd + ": unexpected argument '" + positional[0] + "'");
            break;

        case Command::Switch:
            if (positional.size() != 1) throw UsageError("switch: needs one segment A.B.C");
            o.segment = segmentValue(positional[0]);
            break;
        case Command::Set:
            // With --from, the file names every unit and its changes, so no IP and no edit option
            // may come with it, and o.target stays empty.
            if (!o.fromFile.empty()) {
                const SettingsEdits& e = o.edits;
                if (!positional.empty() || e.ip || e.mask || e.gateway || e.portTx || e.portRx ||
                    e.mysqlPort || e.mysqlServer || e.mysqlUser || e.mysqlPassword)
                    throw UsageError("set: --from takes the units and their changes from the file alone");
                break;
            }
            // set without --from then needs its IP in the same way as get, my1 and my2.
            [[fallthrough]];
        default:
            if (positional.size() != 1) throw UsageError(cmd + ": needs one unit address IP");
            // The target is rewritten from its parsed octets, so it has FormatIpv4's spelling
            // whatever form was typed.
            o.target = FormatIpv4(AddressValue(cmd, positional[0]));
            break;
    }
    return o;
}

std::string CommandName(Command command) { return infoOf(command).name; }

// The general help lists each row's synopsis and every exit code by position; one command's help
// prints its options from its row, where an empty help adds nothing because an earlier line
// already names that option.
std::string HelpText(Command command) {
    std::string text;
    if (command == Command::None) {
        text =
            "Usage: tivaro COMMAND [OPTIONS]\n"
            "Finds and configures TIVARO network modules from the command line.\n\n"
            "Commands:\n";
        for (const CommandInfo& c : kCommands) text += "  " + std::string(c.synopsis) + "\n";
        text += "  tivaro help [COMMAND]\n\nOptions of every command:\n" + std::string(kHelpOptions) +
                "\n'tivaro help COMMAND' describes one command. Results go to stdout, messages\n"
                "to stderr. Replies arrive on UDP port 22223, so tivaro-manager must not run\n"
                "at the same time, and a host firewall must let them in ('tivaro doctor').\n\n"
                "Exit codes:\n";
        for (std::size_t code = 0; code < std::size(kExitCodeTexts); ++code)
            text += "  " + std::to_string(code) + "  " + kExitCodeTexts[code] + "\n";
        return text;
    }
    const CommandInfo& c = infoOf(command);
    text = "Usage: " + std::string(c.synopsis) + "\n\n" + c.summary + "\nOptions:\n";
    // The OptionUse's own help wins and nullptr falls back to the shared line: for set, "--mask"
    // has "" and adds no line, since the --ip line covers it.
    for (const OptionUse& o : c.options) text += o.help ? o.help : kSharedOptionHelp.at(o.name);
    text += std::string(kHelpOptions) + "\nExit codes:\n";
    for (const char* code = c.exitCodes; *code; ++code) {
        const int n = *code - '0';
        // kBlocked and kNoAnswer are both 1, so doctor's code 1 gets its own text: for "0126" the
        // lines read 0 done, 1 the FAIL text, 2 usage error and 6 output failure.
        const bool doctorFound = command == Command::Doctor && n == kBlocked;
        text +=
            "  " + std::string(1, *code) + "  " +
            (doctorFound ? "a finding says FAIL: something keeps replies from arriving" : kExitCodeTexts[n]) +
            "\n";
    }
    return text;
}

// Ends with a newline, so it can be written out as it is.
std::string VersionText() { return std::string("tivaro ") + TIVARO_VERSION + "\n"; }

}  // namespace tivaro::cli
