#include "journal_csv.h"

#include "vendor/cp1252.h"

const char journalHeader[] =
    "time,station,mode,range,run,path,part,serial_before,serial,result,step,status,detail\n";

namespace {

// The row's fields in the header's order.
std::string LedgerRow::*const columns[] = {
    &LedgerRow::time, &LedgerRow::station,      &LedgerRow::mode,   &LedgerRow::range,  &LedgerRow::run,
    &LedgerRow::path, &LedgerRow::part,         &LedgerRow::serialBefore, &LedgerRow::serial,
    &LedgerRow::result, &LedgerRow::step,       &LedgerRow::status, &LedgerRow::detail,
};
constexpr size_t columnCount = sizeof columns / sizeof columns[0];

// A field as a spreadsheet should read it: control bytes as \xNN, a leading
// =, +, - or @ behind an apostrophe so it is never a formula, and quoted
// where it would be split or trimmed.
std::string csvField(const std::string& value) {
    std::string escaped = escapedControls(value.data(), value.size());
    if (!escaped.empty() && (escaped[0] == '=' || escaped[0] == '+' || escaped[0] == '-' || escaped[0] == '@')) {
        escaped.insert(0, 1, '\'');
    }
    bool quote = !escaped.empty() && (escaped.front() == ' ' || escaped.back() == ' ');
    std::string text;
    for (char c : escaped) {
        if (c == ',' || c == '"') quote = true;
        text += c;
        if (c == '"') text += '"';
    }
    return quote ? "\"" + text + "\"" : text;
}

}  // namespace

std::string journalLine(const LedgerRow& row) {
    std::string line;
    for (size_t i = 0; i < columnCount; ++i) line += (i == 0 ? "" : ",") + csvField(row.*columns[i]);
    return line + "\n";
}

std::string exactLine(const LedgerRow& row) {
    std::string line;
    for (size_t i = 0; i < columnCount; ++i) {
        line += i == 0 ? "\"" : ",\"";
        for (char c : row.*columns[i]) line += c == '"' ? std::string("\"\"") : std::string(1, c);
        line += '"';
    }
    return line + "\n";
}

CsvReader::Event CsvReader::take(char c) {
    if (state_ == quoted) {
        if (c != '"') return content;
        state_ = quoteInQuoted;
        return none;
    }
    if (state_ == quoteInQuoted && c == '"') {
        state_ = quoted;
        return content;
    }
    if (c == '"' && state_ == fieldStart) {
        state_ = quoted;
        return none;
    }
    if (c == ',') {
        state_ = fieldStart;
        ++fields_;
        return fieldEnd;
    }
    if (c == '\n') {
        state_ = fieldStart;
        fields_ = 0;
        return recordEnd;
    }
    if (c == '\r') return none;
    state_ = unquoted;
    return content;
}

size_t recordEnd(const std::string& text, size_t from) {
    CsvReader reader;
    for (size_t i = from; i < text.size(); ++i) {
        if (reader.take(text[i]) == CsvReader::recordEnd) return i + 1;
    }
    return text.size();
}

std::vector<std::string> csvFields(const std::string& record) {
    std::vector<std::string> fields(1);
    CsvReader reader;
    for (char c : record) {
        const CsvReader::Event event = reader.take(c);
        if (event == CsvReader::content) fields.back() += c;
        if (event == CsvReader::fieldEnd) fields.emplace_back();
        if (event == CsvReader::recordEnd) break;
    }
    return fields;
}

bool rowFromFields(const std::vector<std::string>& fields, LedgerRow* row) {
    if (fields.size() != columnCount) return false;
    for (size_t i = 0; i < columnCount; ++i) row->*columns[i] = fields[i];
    return true;
}
