#pragma once
// Small text formats of `tivaro`: JSON strings and objects with their keys in
// the given order, and CSV fields (the reader is RowReader). Pure functions,
// any thread; a JsonArrayWriter belongs to the thread that writes its stream.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tivaro::cli {

// "text" with JSON escapes; the input is UTF-8.
std::string JsonString(const std::string& utf8);
// {"key": value, ...}; each value is already JSON.
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members);
// [a, b, ...] one element a line; each element is already JSON.
std::string JsonArray(const std::vector<std::string>& elements);

// The same array written element by element as each becomes known: each
// element is flushed when added, and Close ends the array and its line.
class JsonArrayWriter {
public:
    explicit JsonArrayWriter(std::ostream& out) : m_out(out) {}
    void Add(const std::string& element);
    void Close();

private:
    std::ostream& m_out;
    bool m_any = false;
};

// The parts with `separator` between them.
std::string Join(const std::vector<std::string>& parts, const char* separator);

// A CSV field, quoted when it holds a comma, quote, CR or LF.
std::string CsvField(const std::string& utf8);
std::string CsvRow(const std::vector<std::string>& fields);

}  // namespace tivaro::cli
