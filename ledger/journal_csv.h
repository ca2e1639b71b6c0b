// The journal's CSV: a header line and a line per row, as the file ledger
// and the spool keep them and a spreadsheet opens them.
#pragma once

#include <string>
#include <vector>

#include "ledger.h"

extern const char journalHeader[];  // with its line end

// A row as one CSV line with its line end. Control bytes become \xNN; a
// field a spreadsheet would take as a formula (=, +, -, @ first) gets a
// leading apostrophe; a field holding a comma, a quote or blanks at either
// end is quoted.
std::string journalLine(const LedgerRow& row);

// A row as one CSV line whose fields hold the row's bytes exactly: each
// quoted, quotes doubled, nothing escaped. For the spool, which hands rows
// to a ledger as they were made.
std::string exactLine(const LedgerRow& row);

// Reads CSV a byte at a time as a spreadsheet writes it: a field that begins
// with a quote runs to the quote that closes it ("" inside is one quote, and
// commas and line ends are its own); a carriage return outside quotes is
// dropped, so CR LF and LF end a record alike.
class CsvReader {
public:
    enum Event { none, content, fieldEnd, recordEnd };
    // What `c` is; for content, the byte is the field's (a doubled quote's
    // second half stands for the quote).
    Event take(char c);
    // Whether bytes of a record were taken since the last record's end.
    bool midRecord() const { return state_ != fieldStart || fields_ > 0; }
    bool inQuotes() const { return state_ == quoted; }

private:
    enum State { fieldStart, unquoted, quoted, quoteInQuoted } state_ = fieldStart;
    size_t fields_ = 0;  // fields ended in this record
};

// Where the record that starts at `from` ends: past its line feed, or the
// text's end. A line feed inside a quoted field is part of the record.
size_t recordEnd(const std::string& text, size_t from);

// The fields of one CSV record; quoted fields may hold commas, doubled
// quotes and line ends. A CR before the line end is dropped.
std::vector<std::string> csvFields(const std::string& record);

// The row a record's fields hold, in the header's order; false when there
// are not as many fields as columns.
bool rowFromFields(const std::vector<std::string>& fields, LedgerRow* row);
