// The command line of `tivaro`: usage errors of the real program (exit code 2,
// a message naming the option, nothing sent since no network is touched), its
// help and version, the CSV reader behind `set --from` with the file's errors,
// the warning for texts a unit reports differently, and how standard output
// notices a reader that has gone.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "cli/advice.h"
#include "cli/checked_output.h"
#include "cli/cli_options.h"
#include "cli/row_reader.h"
#include "cli_run.h"

using namespace Qt::StringLiterals;

namespace {

using tivaro::test::CliRun;
using tivaro::test::Tivaro;

#if defined(__SANITIZE_ADDRESS__)
// True when the build has AddressSanitizer: GCC signals it through __SANITIZE_ADDRESS__, Clang
// through __has_feature, and any other compiler counts as not sanitized.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// One command line and a piece of the message it must print on stderr. The usage test looks for
// the piece anywhere in stderr. The file-error test requires stderr to start with "tivaro: "
// followed by the piece.
struct UsageCase {
    QStringList args;
    const char* message;  // part of the message on stderr
};

// Each case runs the real program and expects exit code 2, the named cause on stderr, and nothing
// on stdout. Several cases sit just past a limit to pin its edge: 4999 and 70000 for the
// 5000..65535 ports, 999 for the MySQL port, and 65536 for --port.
TEST(CliUsage, ErrorsExitTwoAndNameTheirCause) {
    // 256 bytes is one byte over the 255-byte limit that the --mysql-user case expects to be
    // refused.
    const std::string longText(256, 'x');
    const UsageCase cases[] = {
        {{}, "no command given"},
        {{u"scan"_s}, "unknown command 'scan'"},
        {{u"get"_s}, "get: needs one unit address IP"},
        {{u"get"_s, u"198.18.1.10"_s, u"198.18.1.11"_s}, "get: needs one unit address IP"},
        {{u"get"_s, u"198.18.1.256"_s}, "get: '198.18.1.256' is not a dotted IPv4 address"},
        {{u"get"_s, u"unit-1"_s}, "get: 'unit-1' is not a dotted IPv4 address"},
        {{u"discover"_s, u"--wait"_s}, "--wait needs a value"},
        {{u"discover"_s, u"--wait"_s, u"-5"_s}, "--wait: '-5' is not a number of milliseconds"},
        {{u"discover"_s, u"--wait=soon"_s}, "--wait: 'soon' is not a number"},
        {{u"discover"_s, u"--json"_s, u"--csv"_s}, "--json and --csv exclude each other"},
        {{u"discover"_s, u"--frobnicate"_s}, "unknown option '--frobnicate'"},
        {{u"discover"_s, u"--yes"_s}, "--yes does not apply to 'discover'"},
        {{u"switch"_s, u"10.1.2"_s, u"--csv"_s}, "--csv does not apply to 'switch'"},
        {{u"switch"_s, u"10.1"_s}, "switch: '10.1' is not a segment A.B.C"},
        {{u"switch"_s, u"300.1.2"_s, u"--yes"_s}, "switch: '300.1.2' is not a segment A.B.C"},
        {{u"set"_s, u"198.18.1.10"_s, u"--ip"_s, u"10.0.0.256"_s},
         "--ip: '10.0.0.256' is not a dotted IPv4 address"},
        {{u"set"_s, u"198.18.1.10"_s, u"--mask"_s, u"255.255.0"_s},
         "--mask: '255.255.0' is not a dotted IPv4 address"},
        {{u"set"_s, u"198.18.1.10"_s, u"--port-tx"_s, u"70000"_s},
         "--port-tx: 70000 is out of range 5000..65535"},
        {{u"set"_s, u"198.18.1.10"_s, u"--port-rx"_s, u"4999"_s},
         "--port-rx: 4999 is out of range 5000..65535"},
        {{u"set"_s, u"198.18.1.10"_s, u"--mysql-port"_s, u"999"_s},
         "--mysql-port: 999 is out of range 1000..65535"},
        {{u"set"_s, u"198.18.1.10"_s, u"--mysql-port"_s, u"0x0CEA"_s},
         "--mysql-port: '0x0CEA' is not a decimal number"},
        {{u"set"_s, u"198.18.1.10"_s, u"--mysql-user"_s, QString::fromStdString(longText)},
         "--mysql-user: the text is longer than 255 bytes"},
        {{u"set"_s, u"198.18.1.10"_s, u"--mysql-password"_s, u"pass\u20ac"_s},
         "--mysql-password: the character"},
        {{u"set"_s, u"198.18.1.10"_s, u"--dry-run=yes"_s}, "--dry-run takes no value"},
        {{u"set"_s, u"--from"_s, u"units.csv"_s, u"198.18.1.10"_s}, "set: --from takes the units"},
        {{u"set"_s, u"--from"_s, u"units.csv"_s, u"--mysql-user"_s, u"x"_s}, "set: --from takes the units"},
        {{u"my1"_s, u"198.18.1.10"_s, u"--verify"_s}, "--verify does not apply to 'my1'"},
        {{u"my2"_s, u"198.18.1.10"_s, u"--port"_s, u"65536"_s}, "--port: 65536 is out of range 1..65535"},
        {{u"my1"_s, u"198.18.1.10"_s, u"--csv"_s}, "--csv does not apply to 'my1'"},
        {{u"get"_s, u"198.18.1.10"_s, u"--interface"_s, u"a/b"_s},
         "--interface: 'a/b' is not an interface name"},
        {{u"discover"_s, u"--interface"_s, u"eth0"_s}, "--interface does not apply to 'discover'"},
        {{u"get"_s, u"--all"_s, u"198.18.1.10"_s}, "get: --all takes no unit address"},
        {{u"get"_s, u"--all"_s, u"--port"_s, u"5000"_s}, "get: --all asks each unit at the port it answered"},
        {{u"discover"_s, u"--all"_s}, "--all does not apply to 'discover'"},
        {{u"doctor"_s, u"--csv"_s}, "--csv does not apply to 'doctor'"},
        {{u"doctor"_s, u"eth0"_s}, "doctor: unexpected argument 'eth0'"},
        {{u"help"_s, u"scan"_s}, "help: unknown command 'scan'"},
        {{u"set"_s, u"--from"_s, u"-"_s}, "--from standard input: nothing came in"},
        {{u"help"_s, u"get"_s, u"set"_s}, "help: names one command"},
    };
    // All cases share one test body, so SCOPED_TRACE labels each failure with the command line
    // that caused it.
    for (const UsageCase& c : cases) {
        SCOPED_TRACE((u"tivaro "_s + c.args.join(u' ')).toStdString());
        const CliRun r = Tivaro(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // An empty stdout shows that the error was found before anything was printed.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Help and version count as success: exit 0, an empty stderr, and the text on stdout.
TEST(CliUsage, HelpAndVersionGoToStdout) {
    for (const QStringList& args :
         {QStringList{u"--help"_s}, QStringList{u"get"_s, u"-h"_s}, QStringList{u"set"_s, u"--help"_s},
          QStringList{u"switch"_s, u"10.1.2"_s, u"--help"_s}, QStringList{u"--version"_s}}) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const CliRun r = Tivaro(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_FALSE(r.out.empty());
    }
    // The set command's help must mention the password option.
    EXPECT_NE(Tivaro({u"set"_s, u"--help"_s}).out.find("--mysql-password"), std::string::npos);
    // The top-level help must list exit code 5 together with its meaning.
    EXPECT_NE(Tivaro({u"--help"_s}).out.find("5  some rows of a --from file failed"), std::string::npos);
    // "help get" and "get --help" must print the same text, so both forms have to be produced by
    // one path.
    EXPECT_EQ(Tivaro({u"help"_s, u"get"_s}).out, Tivaro({u"get"_s, u"--help"_s}).out);
    EXPECT_EQ(Tivaro({u"help"_s}).out, Tivaro({u"--help"_s}).out);
}

// A command's help names only the options it takes and the exit codes it can return.
TEST(CliUsage, EachHelpListsOnlyWhatItsCommandUses) {
    // For one command, the strings its help must show and the strings it must not show. Exit codes
    // are written with two blanks on each side so that a bare digit inside other text, such as a
    // port number, cannot match.
    struct Case {
        const char* command;
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        {"discover", {"--csv", "--wait", "  3  "}, {"--port", "--all", "  4  ", "  5  "}},
        {"get", {"--all", "--port", "--interface", "--csv", "  1  "}, {"--yes", "  4  ", "  5  "}},
        {"set", {"--dry-run", "--from", "  4  ", "  5  "}, {"--csv", "--all", "--yes"}},
        {"switch", {"--yes", "--wait", "  1  "}, {"--port", "--csv", "  4  "}},
        {"my1", {"--port", "--interface", "--json", "--wait", "  3  "}, {"--csv", "--all", "  1  ", "  4  "}},
        {"doctor",
         {"--json", "--wait", "  1  a finding says FAIL"},
         {"--port", "--csv", "  3  ", "no answer"}},
    };
    for (const Case& c : cases) {
        const std::string help = Tivaro({u"help"_s, QString::fromUtf8(c.command)}).out;
        // If the help has no "\nOptions:" line, find returns npos and substr throws
        // std::out_of_range, so the test fails there.
        const std::string options = help.substr(help.find("\nOptions:"));  // past the synopsis and summary
        for (const char* p : c.present)
            EXPECT_NE(options.find(p), std::string::npos) << c.command << ": " << p;
        for (const char* a : c.absent)
            EXPECT_EQ(options.find(a), std::string::npos) << c.command << ": " << a;
    }
}

// A warning comes only when blanks remain inside the text after its ends are trimmed. For example,
// "  db user " trims to "db user", and the unit reports it as "dbuser". A tab counts as a blank.
// Blanks only at the ends, or an empty text, give "".
TEST(CliAdvice, TextsWithBlanksInsideAreWarnedOf) {
    using tivaro::cli::BlankWarning;
    EXPECT_EQ(BlankWarning("--mysql-user", u"  db user "_s),
              "--mysql-user: the unit will report 'db user' without its blanks, as 'dbuser'");
    EXPECT_EQ(BlankWarning("mysql_password", u"a\tb"_s),
              "mysql_password: the unit will report 'a\tb' without its blanks, as 'ab'");
    EXPECT_EQ(BlankWarning("--mysql-server", u"  db.example  "_s),
              "");  // the ends are trimmed before sending
    EXPECT_EQ(BlankWarning("--mysql-server", u""_s), "");
}

// Every row of text, read by a RowReader from a memory file.
std::vector<tivaro::cli::CsvRecord> Rows(const std::string& text, char separator = ',') {
    // The anonymous in-memory file gives the reader a real descriptor without creating any path on
    // disk.
    const tivaro::UniqueFd fd(memfd_create("rows", MFD_CLOEXEC));
    EXPECT_EQ(write(fd.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The write left the file offset at the end, so without this rewind the reader would see no
    // rows at all.
    lseek(fd.Get(), 0, SEEK_SET);
    tivaro::cli::RowReader reader(fd.Get(), "rows");
    reader.SetSeparator(separator);
    std::vector<tivaro::cli::CsvRecord> rows;
    while (auto row = reader.Next()) rows.push_back(*row);
    return rows;
}

TEST(CliCsv, RecordsWithQuotesLineEndsAndBlankLines) {
    const auto rows = Rows("a,b,c\r\n\n\"x,1\",\"say \"\"hi\"\"\",\n\"two\nlines\",,z\r");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"x,1", "say \"hi\"", ""}));
    EXPECT_EQ(rows[1].line, 3);
    EXPECT_EQ(rows[2].fields, (std::vector<std::string>{"two\nlines", "", "z\r"}));
    EXPECT_EQ(rows[2].line, 4);

    // With ';' as the separator, a comma is ordinary text. The unquoted ",d" after the closing
    // quote joins the same field, giving "b;c,d".
    const auto semicolons = Rows("a;\"b;c\",d\n", ';');
    ASSERT_EQ(semicolons.size(), 1u);
    EXPECT_EQ(semicolons[0].fields, (std::vector<std::string>{"a", "b;c,d"}));

    // A quote that is still open at the end of the input gives an error row, numbered by the line
    // where the record began.
    const auto open = Rows("a,b\n\"open,c\n");
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[1].line, 2);
    EXPECT_EQ(open[1].error, "a quoted field is not closed");
}

TEST(CliCsv, ARowOverTheLimitIsAnErrorRowAndReadingGoesOn) {
    const std::size_t limit = tivaro::cli::RowReader::kMaxRowBytes;
    const std::string text = "a,b\n\"" + std::string(limit, 'x') + "\n" + std::string(3 * limit, 'y') +
                             "\nc,d\n" + std::string(limit - 1, 'z') + "\n";
    const auto rows = Rows(text);
    ASSERT_EQ(rows.size(), 5u);
    for (int i : {1, 2}) {
        EXPECT_EQ(rows[i].line, i + 1);
        // This expected text fixes kMaxRowBytes at 65536.
        EXPECT_EQ(rows[i].error, "is longer than 65536 bytes");
        EXPECT_TRUE(rows[i].fields.empty());
    }
    EXPECT_EQ(rows[3].line, 4);
    EXPECT_EQ(rows[3].fields, (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(rows[4].fields, (std::vector<std::string>{std::string(limit - 1, 'z')}));
}

// These cases name files that cannot serve as a --from list: a directory, a missing file, a file
// that opens but cannot be read, an empty file, and an endless stream of zero bytes. Each must
// give exit 2 and a message that starts stderr.
TEST(CliCsv, FileErrorsExitTwoWithTheirCause) {
    const UsageCase cases[] = {
        {{u"set"_s, u"--from"_s, u"/tmp"_s}, "--from: '/tmp' is a directory, not a file\n"},
        {{u"set"_s, u"--from"_s, u"."_s}, "--from: '.' is a directory, not a file\n"},
        {{u"set"_s, u"--from"_s, u"/nonexistent/units.csv"_s},
         "--from: cannot open '/nonexistent/units.csv': No such file or directory\n"},
        {{u"set"_s, u"--from"_s, u"/proc/self/mem"_s},
         "--from: cannot read '/proc/self/mem': Input/output error\n"},
        {{u"set"_s, u"--from"_s, u"/dev/null"_s}, "--from /dev/null: the file is empty\n"},
        // Never read whole: the first line stops at the row limit and is no header.
        {{u"set"_s, u"--from"_s, u"/dev/zero"_s},
         "--from /dev/zero: the first row is longer than 65536 bytes; it must be target,ip,"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE((u"tivaro "_s + c.args.join(u' ')).toStdString());
        // The lambda limits the address space of the tivaro run, so reading /dev/zero whole would
        // fail instead of exhausting memory.
        const CliRun r = Tivaro(c.args, [] {
            // Keeps a program that would read /dev/zero whole from taking the
            // machine's memory; an AddressSanitizer build reserves more up front.
            if (kAddressSanitizer) return;
            // 512u << 20 is 536870912 bytes, which is 512 MiB. The same value is used for both the
            // soft and the hard limit.
            const rlimit addressSpace{512u << 20, 512u << 20};
            setrlimit(RLIMIT_AS, &addressSpace);
        });
        EXPECT_EQ(r.code, 2) << r.Describe();
        // rfind with position 0 is a prefix test: stderr must begin with "tivaro: " plus the
        // message. The trailing "\n" in most expected messages pins the whole first line.
        EXPECT_EQ(r.err.rfind("tivaro: " + std::string(c.message), 0), 0u) << r.Describe();
        EXPECT_TRUE(r.out.empty()) << r.Describe();
    }
}

// A reader that leaves right after a line is noticed at the next flush with
// nothing to write (where `set --from` asks before it sends to the next unit),
// not blamed on the line it did take.
TEST(CheckedOutput, AGoneReaderFailsTheFlushAfterTheLineItTook) {
    // With SIGPIPE ignored, a write to a pipe that has no reader fails with EPIPE instead of
    // killing the test process. The previous handler is restored at the end.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        tivaro::cli::CheckedOutput out(fds[1], "standard output");
        out.Stream() << "line 2 198.18.1.30: written\n";
        char taken[64] = {};
        EXPECT_EQ(read(fds[0], taken, sizeof taken), 28);
        close(fds[0]);
        // The expected order is that the first flush after the reader leaves passes. Only the next
        // one throws, and it carries the strerror text for EPIPE.
        EXPECT_NO_THROW(out.Stream() << std::flush);
        try {
            out.Stream() << std::flush;
            ADD_FAILURE() << "a flush with nothing to write did not notice the reader had gone";
        } catch (const tivaro::cli::OutputError& e) {
            EXPECT_STREQ(e.what(), "cannot write to standard output: Broken pipe");
        }
    }
    // The write end is closed only after the inner block has destroyed the CheckedOutput that used
    // it.
    close(fds[1]);
    std::signal(SIGPIPE, previous);
}

}  // namespace
