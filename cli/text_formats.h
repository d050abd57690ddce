#pragma once
// Small text formats of `tivaro`: JSON strings and objects with their keys in
// the given order, and CSV fields (the reader is RowReader). Pure functions,
// any thread.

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

// A CSV field, quoted when it holds a comma, quote, CR or LF.
std::string CsvField(const std::string& utf8);
std::string CsvRow(const std::vector<std::string>& fields);

}  // namespace tivaro::cli
