// tivaro: the command-line companion of tivaro-manager (see `tivaro --help`).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <iostream>

#include "cli/checked_output.h"
#include "cli/commands.h"
#include "cli/interrupt_watch.h"

namespace tivaro::cli {
namespace {

// Asks on the terminal; nothing when stdin is not one (a script, a pipe).
std::optional<bool> AskOnTerminal(std::ostream& err, const std::string& question) {
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    err << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes" || answer == "j" || answer == "ja";
}

int RunCommandLine(const std::vector<std::string>& args, bool stdoutOpen, CheckedOutput& out,
                   CheckedOutput& err, std::optional<InterruptWatch>& interrupts) {
    Options options;
    try {
        options = ParseCommandLine(args);
    } catch (const UsageError& e) {
        err.Stream() << "tivaro: " << e.what() << "\n";
        err.Stream() << "Try 'tivaro --help'.\n";
        return kUsage;
    }
    if (options.version || options.help) {
        out.Stream() << (options.version ? VersionText() : HelpText(options.command)) << std::flush;
        return kDone;
    }
    if (!stdoutOpen) {
        err.Stream() << "tivaro: standard output is closed; nothing was sent\n";
        return kOutputFailed;
    }
    // set reports what it had written when a signal stops it; the other
    // commands end at once, as a shell expects.
    if (options.command == Command::Set) {
        interrupts.emplace();
        out.SetInterrupts(&*interrupts);
        err.SetInterrupts(&*interrupts);
    }
    Runner runner(options, out.Stream(), err.Stream(),
                  [&err](const std::string& question) { return AskOnTerminal(err.Stream(), question); });
    if (interrupts) runner.WatchInterrupts(*interrupts);
    const int code = runner.Run();
    if (out.Stream().good()) out.Stream().flush();  // a stream that failed has told so already
    return code;
}

}  // namespace
}  // namespace tivaro::cli

int main(int argc, char** argv) {
    using namespace tivaro::cli;
    const bool stdoutOpen = IsOpenFd(STDOUT_FILENO);
    HoldClosedStandardFds();
    std::signal(SIGPIPE, SIG_IGN);             // a closed pipe is a failed write, reported as one
    std::optional<InterruptWatch> interrupts;  // first: the outputs use it to their end
    CheckedOutput out(STDOUT_FILENO, "standard output");
    CheckedOutput err(STDERR_FILENO, "standard error");
    try {
        return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), stdoutOpen, out, err,
                              interrupts);
    } catch (const OutputError& e) {
        try {
            err.Stream() << "tivaro: " << e.what() << "\n";
        } catch (const std::exception&) {  // standard error is the one that failed
        }
    } catch (const std::ios_base::failure&) {
    } catch (const Interrupted& e) {  // while a write waited for its reader
        return 128 + e.signal();
    }
    return kOutputFailed;
}
