/*
 * Writes and reads the station's append-only CSV journal. journalLine escapes each field with
 * csvField and joins the fields with commas. scanJournal checks the header, splits each row with
 * csvFields and keeps the highest all-digit serial of a "started" row. It also notes whether the
 * text ends without a line end. journalAppend uses that scan to put the header before the first
 * row of an empty file, or a line end after a cut last line. The Column positions must match the
 * order of the fields in journalHeader.
 */
#include "journal.h"

#include <vector>

#include "console.h"

const char journalHeader[] = "time,station,path,part,serial_before,serial,result,step,status,detail\n";

namespace {

// The fields of one CSV line as far as it goes; a quoted field may hold
// commas and doubled quotes.
std::vector<std::string> csvFields(const std::string& line) {
    // Starts with one empty field, so an empty line yields one field and "a,b" yields two.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one quote and uses up both characters. A
            // lone quote only ends quoting, and later characters still join the same field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// Control bytes as \xNN; quoted where a spreadsheet would split or trim it.
std::string csvField(const std::string& value) {
    const std::string escaped = escapedControls(value.data(), value.size());
    // Blanks at either end need quotes, or a spreadsheet could trim them.
    bool quote = !escaped.empty() && (escaped.front() == ' ' || escaped.back() == ' ');
    std::string text;
    for (char c : escaped) {
        if (c == ',' || c == '"') quote = true;
        text += c;
        if (c == '"') text += '"';
    }
    return quote ? "\"" + text + "\"" : text;
}

enum Column { serialColumn = 5, resultColumn = 6 };

}  // namespace

std::string journalLine(const JournalRow& row) {
    const std::string* fields[] = {&row.time, &row.station, &row.path, &row.part, &row.serialBefore,
                                   &row.serial, &row.result, &row.step, &row.status, &row.detail};
    std::string line;
    // Only the first field gets no comma in front, so ten fields give nine commas.
    for (const std::string* field : fields) line += (field == fields[0] ? "" : ",") + csvField(*field);
    return line + "\n";
}

JournalScan scanJournal(const std::string& text) {
    JournalScan scan = {true, 0, false, std::string()};
    if (text.empty()) return scan;
    const std::string header = journalHeader;
    // Text shorter than the header also compares unequal and is refused.
    if (text.compare(0, header.size(), header) != 0) {
        return {false, 0, false, "its first line is not the journal's header \"" +
                                     header.substr(0, header.size() - 1) + "\""};
    }
    scan.endsCut = text.back() != '\n';
    for (size_t at = header.size(); at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::vector<std::string> fields = csvFields(text.substr(at, end - at));
        at = end + 1;
        // A cut line counts only once its serial and its result are whole.
        if (fields.size() <= resultColumn + (end == text.size() ? 1u : 0u)) continue;
        if (fields[resultColumn] != "started") continue;
        const std::string& serial = fields[serialColumn];
        int64_t value = 0;
        // At most ten digits, so the value stays below 10^10 and fits int64_t. An empty, longer or
        // non-digit serial is skipped; "0042" gives 42.
        bool digits = !serial.empty() && serial.size() <= 10;
        for (char c : serial) {
            digits = digits && c >= '0' && c <= '9';
            if (digits) value = value * 10 + (c - '0');
        }
        if (digits && value > scan.highestStarted) scan.highestStarted = value;
    }
    return scan;
}

std::string journalAppend(const JournalScan& scan, bool empty, const JournalRow& row) {
    std::string text;
    if (empty) text += journalHeader;
    // Ends the cut line so the new row starts on a line of its own.
    if (scan.endsCut) text += "\n";
    return text + journalLine(row);
}
