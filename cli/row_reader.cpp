/*
 * Reads CSV records one at a time from a file it opens and owns, or from a descriptor it only
 * borrows. fill refills a 64 KiB buffer, and Next walks it byte by byte with a small quote and CR
 * state machine. The read position, the line counter and the flag for skipping an overlong line
 * all live in members, so parsing state carries over from one Next call to the next. With a read
 * check and a wake descriptor set, fill waits on both descriptors so the check can run, and throw,
 * while the input is idle.
 */
#include "cli/row_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/cli_options.h"

namespace tivaro::cli {

namespace {

// The chunk handed to each read call; a record may span several chunks.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;

}  // namespace

RowReader::RowReader(const std::string& path) : m_name(path) {
    m_owned.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // errno is read straight after open, before anything else can overwrite it.
    if (!m_owned.Valid()) throw UsageError("cannot open '" + path + "': " + std::strerror(errno));
    struct stat st {};
    // A directory opens with O_RDONLY, so only fstat can reject it up front; a failed fstat is not
    // an error here.
    if (fstat(m_owned.Get(), &st) == 0 && S_ISDIR(st.st_mode))
        throw UsageError("'" + path + "' is a directory, not a file");
    m_fd = m_owned.Get();
}

// The descriptor is not stored in m_owned, so this reader never closes it.
RowReader::RowReader(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}

bool RowReader::fill() {
    // Once a read has returned 0, the input is never read again, not even a terminal after Ctrl-D.
    if (m_eof) return false;
    if (m_check) m_check();
    m_buffer.resize(kReadSize);
    for (;;) {
        // Without a wake descriptor, the read blocks and the check runs only once per fill.
        if (m_check && m_wakeFd >= 0) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
            // No event on the input means only the wake descriptor fired. The check may throw;
            // otherwise the poll repeats. A hang-up also sets revents, so the read below then sees
            // the end.
            if (fds[0].revents == 0) {
                m_check();
                continue;
            }
        }
        const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw UsageError("cannot read '" + m_name + "': " + std::strerror(errno));
        m_pos = 0;
        m_end = static_cast<std::size_t>(n);
        // Only a read of 0 bytes marks the end of the input; a short read is simply a smaller
        // chunk.
        m_eof = n == 0;
        return n > 0;
    }
}

// inQuotes means inside a quoted section. quoted means the current field began with a quote.
// justClosed means the last byte closed quotes, so a quote next is an escaped quote. pendingCr
// holds a CR until the next byte shows whether it begins a CRLF.
std::optional<CsvRecord> RowReader::Next() {
    CsvRecord row;
    std::string field;
    std::size_t bytes = 0;
    bool started = false, inQuotes = false, quoted = false, justClosed = false, pendingCr = false;
    const auto endField = [&] {
        row.fields.push_back(std::move(field));
        field.clear();
        quoted = false;
    };
    const auto restart = [&] {  // a blank line: the next record starts afresh
        row = CsvRecord{};
        bytes = 0;
        started = false;
    };
    // Continues a skip left over from an earlier call, so the next record starts after the
    // overlong line's LF.
    while (m_skipLine && (m_pos < m_end || fill())) {
        if (m_buffer[m_pos++] == '\n') {
            ++m_line;
            m_skipLine = false;
        }
    }
    while (m_pos < m_end || fill()) {
        const char c = m_buffer[m_pos++];
        if (!started) {
            row.line = m_line;
            started = true;
        }
        // Lines are counted even inside quotes, so row.line of the next record stays correct.
        if (c == '\n') ++m_line;
        // Every byte counts, quotes and LF included, so the 65537th byte of a record trips the
        // limit. When that byte is the LF itself, there is nothing left to skip.
        if (++bytes > kMaxRowBytes) {
            // Reported at once, without reading on: the rest of the line may never end.
            m_skipLine = c != '\n';
            row.fields.clear();
            row.error = "is longer than " + std::to_string(kMaxRowBytes) + " bytes";
            return row;
        }
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
                justClosed = true;
            } else {
                field += c;
            }
            continue;
        }
        // After a closing quote, any byte other than a quote is handled as unquoted text, so "ab"c
        // reads as abc; "a""b" reads as a"b.
        if (justClosed) {
            justClosed = false;
            if (c == '"') {  // "" inside quotes
                field += '"';
                inQuotes = true;
                continue;
            }
        }
        if (pendingCr) {
            pendingCr = false;
            // A lone CR stays in the field: a CR b gives the three bytes a, CR, b.
            if (c != '\n') field += '\r';
        }
        // A quote opens quoting only at the start of a field; a"b keeps its quote as a literal.
        if (c == '"' && field.empty() && !quoted) {
            inQuotes = quoted = true;
        } else if (c == m_separator) {
            endField();
        } else if (c == '\r') {
            pendingCr = true;  // CRLF ends the record at the LF
        } else if (c == '\n') {
            // A line holding just "" is quoted and so gives one empty field; a bare LF or CRLF is
            // skipped.
            if (row.fields.empty() && field.empty() && !quoted) {
                restart();
                continue;
            }
            endField();
            return row;
        } else {
            field += c;
        }
    }
    // Reached when the input ended before any byte of a record, or only blank lines came before
    // the end.
    if (!started) return std::nullopt;
    if (inQuotes) {
        row.fields.clear();
        row.error = "a quoted field is not closed";
        return row;
    }
    if (pendingCr) field += '\r';
    // A last line without an LF is still returned unless it is blank.
    if (row.fields.empty() && field.empty() && !quoted) return std::nullopt;
    endField();
    return row;
}

}  // namespace tivaro::cli
