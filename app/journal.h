// The station's journal: a CSV file with a header line and one row per
// event, only ever appended to.
#pragma once

#include <cstdint>
#include <string>

struct JournalRow {
    std::string time;          // UTC, ISO 8601
    std::string station;       // host name
    std::string path;          // the bridge's device path
    std::string part;          // "CP2102"
    std::string serialBefore;  // the serial string the bridge carried
    std::string serial;        // the number taken for it; empty: none taken
    std::string result;        // "started", "PASS", "FAIL", "REFUSED"
    std::string step;          // where a FAIL or REFUSED stopped
    std::string status;        // the library status of that step, when there is one
    std::string detail;
};

extern const char journalHeader[];  // with its line end

// A row as one CSV line with its line end. A field holding a comma, a quote,
// a line end or blanks at either end is quoted; control bytes become \xNN.
std::string journalLine(const JournalRow& row);

// What a journal's text says about the serial numbers.
struct JournalScan {
    bool ok;
    int64_t highestStarted;  // the highest serial of a "started" row; 0: none
    bool endsCut;            // the last line has no line end: cut by a crash
    std::string refusal;     // why the text is no journal, when !ok
};

// Reads a journal's text: empty, or the header and rows. A last line cut
// short is read as far as it goes.
JournalScan scanJournal(const std::string& text);

// What to append for `row`: the header first into an empty journal, a line
// end first after a cut last line, so that line is kept as it is.
std::string journalAppend(const JournalScan& scan, bool empty, const JournalRow& row);
