/*
 * Builds JSON and CSV text from strings. JSON values are passed in already encoded, so the object
 * and array builders escape only keys and add punctuation. JsonArray runs a JsonArrayWriter over a
 * string stream, so the whole-array and streamed forms share one layout.
 */
#include "cli/text_formats.h"

#include <cstdio>
#include <sstream>

namespace tivaro::cli {

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += (i ? ", " : "") + JsonString(members[i].first) + ": " + members[i].second;
    return out + "}";
}

std::string JsonArray(const std::vector<std::string>& elements) {
    std::ostringstream out;
    JsonArrayWriter writer(out);
    for (const std::string& e : elements) writer.Add(e);
    writer.Close();
    std::string text = out.str();
    // Close ends with std::endl, so exactly one LF is removed. No elements gives [].
    text.pop_back();  // the array without its line end
    return text;
}

void JsonArrayWriter::Add(const std::string& element) {
    // Each element is flushed, so a reader of piped output sees it at once. Two elements give [,
    // a, b and ] on four lines, with a comma after a.
    m_out << (m_any ? ",\n  " : "[\n  ") << element << std::flush;
    m_any = true;
}

void JsonArrayWriter::Close() { m_out << (m_any ? "\n]" : "[]") << std::endl; }

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

std::string CsvField(const std::string& utf8) {
    // An empty field stays empty, without quotes.
    if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
    std::string out = "\"";
    // say "x" becomes "say ""x""", which RowReader reads back as say "x".
    for (const char c : utf8) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string CsvRow(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvField(fields[i]);
    return out;
}

}  // namespace tivaro::cli
