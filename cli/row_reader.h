#pragma once
// The rows of a CSV input (RFC 4180 quoting, so that a password may hold
// commas and quotes), read as they come: one record in memory at a time and
// never more than kMaxRowBytes of it. A longer record is not kept: it comes
// out as a row with an error as soon as it passes the limit, and the next
// read goes on after the line on which it passed it.
// Blank lines are skipped. Main thread; one reader per input.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/unique_fd.h"

namespace tivaro::cli {

struct CsvRecord {
    int line = 0;                     // line of the input on which the record begins, from 1
    std::vector<std::string> fields;  // empty when error is set
    std::string error;                // why the record is not usable ("is longer than ..."), "" if it is
};

class RowReader {
public:
    // A real row is ten cells of at most 255 Latin-1 characters (UTF-8, quoted): about 11 KiB.
    static constexpr std::size_t kMaxRowBytes = std::size_t{64} * 1024;

    // Opens the file at path. Throws UsageError naming it when it cannot be
    // opened or is a directory.
    explicit RowReader(const std::string& path);
    // Reads fd (standard input, say), which stays the caller's; name is what
    // messages call it.
    RowReader(int fd, std::string name);

    // The cell separator of the records read from now on (',' at first; ';'
    // for what a spreadsheet set to German writes).
    void SetSeparator(char separator) { m_separator = separator; }
    // check is called before each read of the input and, with a wakeFd,
    // whenever that becomes readable while the input has nothing to read (a
    // pipe, a terminal), so that a caller can stop a long read by throwing.
    void SetReadCheck(std::function<void()> check, int wakeFd = -1) {
        m_check = std::move(check);
        m_wakeFd = wakeFd;
    }

    // The next record, nothing at the end of the input. Throws UsageError
    // naming the input when it cannot be read.
    std::optional<CsvRecord> Next();

private:
    bool fill();  // false at the end of the input

    UniqueFd m_owned;
    int m_fd = -1;
    std::string m_name;
    std::function<void()> m_check;
    int m_wakeFd = -1;
    char m_separator = ',';
    std::vector<char> m_buffer;
    std::size_t m_pos = 0, m_end = 0;
    int m_line = 1;  // the line the next byte is on
    bool m_eof = false;
    bool m_skipLine = false;  // the rest of an overlong record's line is still to be skipped
};

}  // namespace tivaro::cli
