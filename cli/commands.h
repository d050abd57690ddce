#pragma once
// Runs one parsed `tivaro` command against the network: sends through a
// UdpSender as the manager does (unicasts through the link each unit answered
// on), collects replies on port 22223, writes results to `out` and messages to
// `err`, and returns the exit code. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/interrupt_watch.h"
#include "cli/reply_inbox.h"
#include "cli/text_formats.h"
#include "cli/unit_locator.h"
#include "protocol/unit_links.h"

namespace tivaro::cli {

// The yes/no question of `switch`: the answer, or nothing when there is no
// terminal to ask.
using AskYesNo = std::function<std::optional<bool>(const std::string& question)>;

class Runner {
public:
    Runner(Options options, std::ostream& out, std::ostream& err, AskYesNo ask);
    ~Runner();

    // With a watch, a signal during `set` stops it with a report of what was
    // written (exit 128 + signal).
    void WatchInterrupts(InterruptWatch& watch) { m_interrupts = &watch; }
    // Exit code; a failed write to out or err leaves as OutputError.
    int Run();

private:
    struct UnitResult;

    int Discover();
    int Get();
    int GetAll();
    int Set();
    int SetFromFile();
    int Switch();
    int DatabaseTest(int n);
    int runCommand();

    void StartInbox();
    // The port unicasts to ip go to: --port when given, else the port the
    // unit answers discovery from, else the default. Locates the unit.
    std::uint16_t unitPort(const std::string& ip);
    // One unicast to a unit, through its link (or --interface), from a new
    // socket when fresh. Throws NetworkFailure.
    void sendToUnit(const std::string& ip, std::uint16_t port, const Bytes& bytes, bool fresh);
    // Says on stderr what the reverse-path filter dropped since `before`.
    void reportDroppedReplies(std::uint64_t before) const;
    // Broadcasts request and lists each unit whose reply of `kind` arrives
    // within --wait, once, in arrival order (a discovery with each unit's MAC
    // address and maker); exit code 1, saying `nobody`, when none does.
    int BroadcastAndList(const Bytes& request, DatagramKind kind, const std::string& suffix,
                         const std::string& nobody);
    // Sends the settings request to ip:port (through its link) and waits for that unit's
    // settings reply; *malformed tells whether only unreadable replies came.
    std::optional<ModuleSettings> Fetch(const std::string& ip, std::uint16_t port, bool* malformed);
    // Fetch, saying on stderr why nothing came.
    std::optional<ModuleSettings> FetchOrSay(const std::string& ip, std::uint16_t port);
    // One unit's settings in the chosen format; `first` for the first of a list.
    void PrintSettings(const std::string& target, const ModuleSettings& settings, bool first);
    // A missing answer on stderr, the first one followed by the hint.
    void NoAnswer(const std::string& message);
    // Fills r as it goes, so that r tells what was done when an error or a
    // signal ends it early.
    void SetOne(const SettingsEdits& edits, UnitResult& r);
    std::string ResultJson(const UnitResult& r, int line) const;
    // The result of a unit of set on out: a JSON element or a line.
    void WriteResult(const UnitResult& r, int line, JsonArrayWriter* json);
    // On err, after a signal or a failed write stopped set: what stopped it,
    // the unit in hand (none when its target is empty and line 0), and for a
    // --from file each unit written before it.
    void ReportStop(const std::string& why, const UnitResult& current, int line,
                    const std::vector<std::pair<int, std::string>>* written);
    void checkInterrupted() const;
    ReplyInbox::Clock::time_point Deadline() const;

    Options m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    AskYesNo m_ask;
    InterruptWatch* m_interrupts = nullptr;
    UnitLinks m_links;       // where each unit answered last; m_sender reaches units through them
    UnitLinks m_namedLinks;  // with --interface: that link for every unit, in place of m_links
    UdpSender m_sender;
    unsigned m_interfaceIndex = 0;  // --interface, resolved
    std::unique_ptr<ReplyInbox> m_inbox;
    bool m_hinted = false;
    std::unique_ptr<UnitLocator> m_locator;  // with the inbox, watching it
};

}  // namespace tivaro::cli
