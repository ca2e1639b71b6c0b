#include "file_ledger.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <unordered_map>

#include "files.h"
#include "journal_csv.h"
#include "report.h"
#include "spool.h"
#include "vendor/cp1252.h"

namespace {

// The folder holds the ranges and the journal together, so no range can be
// paired with another journal. The journal is the truth of which serials
// were started; its index only saves reading it whole for every bridge.
const char journalName[] = "journal.csv";
const char indexName[] = "journal.index";
const char lockName[] = "ledger.lock";
const char rangeEnding[] = ".range";
constexpr int64_t largestSerial = 2147483647;

// How much of the journal's end identifies it to its index, and how much of
// it is read at a time when the index is rebuilt.
constexpr uint64_t fingerprintBytes = 64;
constexpr uint64_t scanChunk = 1 << 20;
// How much of the journal's end is searched for a spooled row already delivered.
constexpr uint64_t deliveredSearch = 1 << 18;
// How long a journal another program holds (a spreadsheet on Windows) is
// tried again before its row goes to the spool.
constexpr int appendRetryMilliseconds = 5000;
constexpr int appendRetryPause = 250;

// --- ranges -------------------------------------------------------------------------

struct RangeFile {
    bool ok = false;
    RangeState range;
    std::string refusal;  // why the file is no range, when !ok
};

RangeFile refusedRange(const std::string& why) {
    RangeFile file;
    file.refusal = why;
    return file;
}

// A range file: "first N", "last N" and "next N" lines, each number whole;
// blank lines and lines starting with '#' are left alone.
RangeFile parseRange(const std::string& name, const std::string& text) {
    RangeFile file;
    file.range.name = name;
    bool seen[3] = {};
    const char* keys[3] = {"first", "last", "next"};
    for (size_t at = 0, number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        const size_t blank = line.find_first_of(" \t");
        const std::string key = line.substr(0, blank);
        int which = 0;
        while (which < 3 && key != keys[which]) ++which;
        const std::string where = "line " + std::to_string(number) + " \"" + line + "\"";
        if (which == 3) return refusedRange(where + " is none of first, last, next");
        if (seen[which]) return refusedRange(where + ": " + key + " given twice");
        seen[which] = true;
        // next may be one past the last number: the range is used up.
        int64_t value = 0;
        const std::string digits = blank == std::string::npos ? std::string() : line.substr(blank);
        if (!wholeNumber(digits, 1, which == 2 ? largestSerial + 1 : largestSerial, &value)) {
            return refusedRange(where + ": not a whole number from 1 to " +
                                std::to_string(which == 2 ? largestSerial + 1 : largestSerial));
        }
        if (which == 0) file.range.first = static_cast<int32_t>(value);
        if (which == 1) file.range.last = static_cast<int32_t>(value);
        if (which == 2) file.range.next = value;
    }
    for (int which = 0; which < 3; ++which) {
        if (!seen[which]) return refusedRange(std::string("it has no ") + keys[which] + " line");
    }
    const RangeState& r = file.range;
    if (r.first > r.last) {
        return refusedRange("first " + std::to_string(r.first) + " is beyond last " + std::to_string(r.last));
    }
    if (r.next < r.first || r.next > int64_t(r.last) + 1) {
        return refusedRange("next " + std::to_string(r.next) + " is outside " + std::to_string(r.first) + " to " +
                            std::to_string(int64_t(r.last) + 1));
    }
    file.ok = true;
    return file;
}

std::string rangeText(const RangeState& r) {
    return "first " + std::to_string(r.first) + "\nlast " + std::to_string(r.last) + "\nnext " +
           std::to_string(r.next) + "\n";
}

// --- the journal's index ------------------------------------------------------------

// The lowest and highest serial a range's started rows hold.
struct Started {
    int64_t lowest = 0;
    int64_t highest = 0;
};

struct Index {
    uint64_t size = 0;        // the journal read up to here: the end of its last whole record
    std::string tail;         // the fingerprint of the fingerprintBytes before `size`
    std::map<std::string, Started> started;
};

const char indexTitle[] = "stelloprog journal index 1";

std::string indexText(const Index& index) {
    std::string text = std::string(indexTitle) + "\nsize " + std::to_string(index.size) + "\nfingerprint " +
                       index.tail + "\n";
    for (const auto& s : index.started) {
        text += "started " + s.first + " " + std::to_string(s.second.lowest) + " " +
                std::to_string(s.second.highest) + "\n";
    }
    return text;
}

// The index a file holds; an empty one for anything else, which only makes
// the journal read whole once more.
Index parseIndex(const std::string& text) {
    Index index;
    char title[64] = {};
    unsigned long long size = 0;
    char tail[32] = {};
    int used = 0;
    if (sscanf(text.c_str(), "%63[^\n]\nsize %llu\nfingerprint %31s\n%n", title, &size, tail, &used) != 3 ||
        std::string(title) != indexTitle) {
        return Index();
    }
    index.size = size;
    index.tail = tail;
    for (size_t at = static_cast<size_t>(used); at < text.size();) {
        char name[128] = {};
        long long lowest = 0, highest = 0;
        int length = 0;
        if (sscanf(text.c_str() + at, "started %127s %lld %lld\n%n", name, &lowest, &highest, &length) != 3 ||
            length == 0) {
            return Index();
        }
        index.started[name] = {lowest, highest};
        at += static_cast<size_t>(length);
    }
    return index;
}

void noteStarted(Index* index, const std::string& range, int64_t serial) {
    auto found = index->started.find(range);
    if (found == index->started.end()) {
        index->started[range] = {serial, serial};
    } else {
        found->second.lowest = std::min(found->second.lowest, serial);
        found->second.highest = std::max(found->second.highest, serial);
    }
}

// A serial column's text as a number; 0 when it is none.
int64_t serialValue(const std::string& text) {
    int64_t value = 0;
    return wholeNumber(text, 1, largestSerial, &value) ? value : 0;
}

// What keeps a journal's first record from being its header: the same
// columns, however a spreadsheet quoted them, with or without a byte-order
// mark; empty when nothing does.
std::string headerMismatch(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    const std::vector<std::string> fields = csvFields(text);
    const std::vector<std::string> expected = csvFields(journalHeader);
    for (size_t i = 0; i < std::min(fields.size(), expected.size()); ++i) {
        if (fields[i] != expected[i]) {
            return "column " + std::to_string(i + 1) + " of its first line is \"" +
                   escapedControls(fields[i].data(), fields[i].size()) + "\" where a journal has \"" + expected[i] +
                   "\"";
        }
    }
    if (fields.size() != expected.size()) {
        return "its first line has " + std::to_string(fields.size()) + " columns where a journal has " +
               std::to_string(expected.size()) + " (" +
               std::string(journalHeader).substr(0, std::string(journalHeader).size() - 1) + ")";
    }
    return "";
}

// Where each serial's last row starts in the journal.
using SerialRows = std::unordered_map<int64_t, uint64_t>;

// Reads journal bytes as they come, record by record, keeping of each only
// what the index needs (and, given `rows`, where each serial's last whole
// row starts); the first record is the header and is checked.
class Scanner {
public:
    Scanner(Index* index, uint64_t offset, SerialRows* rows = nullptr)
        : index_(index), rows_(rows), offset_(offset), recordStart_(offset), header_(offset == 0) {}

    void feed(const std::string& bytes) {
        for (char c : bytes) take(c);
    }

    // After the last byte: the record cut short, if any.
    void finish() {
        cut_ = reader_.midRecord();
        inQuote_ = reader_.inQuotes();
        // A first line without its line end is still checked as the header;
        // a row cut in or after its result counts as the row it is once
        // ended, as the next append ends it: a result that reads "started"
        // there is a number that may have been taken.
        if ((header_ && !headerBytes_.empty()) || (cut_ && field_ >= resultColumn)) endRecord();
    }

    uint64_t boundary() const { return boundary_; }
    const std::string& boundaryTail() const { return boundaryTail_; }
    bool cut() const { return cut_; }
    bool inQuote() const { return inQuote_; }
    const std::string& headerProblem() const { return headerProblem_; }

private:
    enum { rangeColumn = 3, serialColumn = 8, resultColumn = 9 };
    // Far more than any range, serial or result holds; a field longer than
    // this is none of them, and memory stays bounded.
    static constexpr size_t maxKeptField = 1 << 16;

    void keep(char c) {
        if (header_) return;
        std::string* value = field_ == rangeColumn    ? &range_
                             : field_ == serialColumn ? &serial_
                             : field_ == resultColumn ? &result_
                                                      : nullptr;
        if (value != nullptr && value->size() < maxKeptField) *value += c;
    }

    void take(char c) {
        ++offset_;
        recent_ += c;
        if (recent_.size() > 2 * fingerprintBytes) recent_.erase(0, recent_.size() - fingerprintBytes);
        if (header_ && headerBytes_.size() < 4096) headerBytes_ += c;
        switch (reader_.take(c)) {
            case CsvReader::content:
                keep(c);
                break;
            case CsvReader::fieldEnd:
                ++field_;
                break;
            case CsvReader::recordEnd:
                if (rows_ != nullptr && !header_ && serialValue(serial_) > 0) {
                    (*rows_)[serialValue(serial_)] = recordStart_;
                }
                endRecord();
                boundary_ = offset_;
                recordStart_ = offset_;
                boundaryTail_ = recent_.size() > fingerprintBytes ? recent_.substr(recent_.size() - fingerprintBytes)
                                                                   : recent_;
                break;
            case CsvReader::none:
                break;
        }
    }

    void endRecord() {
        if (header_) {
            headerProblem_ = headerMismatch(headerBytes_);
            header_ = false;
        } else if (result_ == resultStarted) {
            const int64_t serial = serialValue(serial_);
            if (serial > 0) noteStarted(index_, range_, serial);
        }
        field_ = 0;
        range_.clear();
        serial_.clear();
        result_.clear();
    }

    Index* index_;
    SerialRows* rows_;
    uint64_t offset_;
    uint64_t recordStart_;
    bool header_;
    CsvReader reader_;
    size_t field_ = 0;
    std::string range_, serial_, result_;
    std::string headerBytes_, headerProblem_;
    std::string recent_, boundaryTail_;
    uint64_t boundary_ = 0;
    bool cut_ = false, inQuote_ = false;
};

// How the journal ends, for the next append.
struct JournalEnd {
    uint64_t size = 0;     // the file's size; 0 for a missing one
    bool cut = false;      // its last record has no line end (a crash, a full disk)
    bool inQuote = false;  // and ends inside a quoted field
};

// --- the ledger ---------------------------------------------------------------------

class FileLedger : public Ledger {
public:
    FileLedger(std::string folder, std::string spool) : folder_(std::move(folder)), spool_(std::move(spool)) {}

    std::string describe() const override { return "the files in " + folder_; }
    std::string spoolFile() const override { return spool_.file(); }
    size_t waitingRows() override { return spool_.waiting(); }

    LedgerAnswer check(const std::string& range, const std::string&, std::vector<std::string>* notes) override {
        if (!std::filesystem::is_directory(folder_)) return noFolder();
        Locked locked(*this);
        if (!locked.ok()) return refused(locked.error);
        std::string error;
        if (!folderWritable(folder_, &error)) return refused(error);
        if (!startJournal(&error)) return refused(error);
        Index index;
        JournalEnd end;
        if (!refreshIndex(&index, &end, &error)) return refused(error);
        RangeFile file = readRange(range);
        if (!file.ok) return refused(file.refusal);
        const int64_t next = nextFor(file.range, index);
        if (next > file.range.next) {
            notes->push_back("range " + range + ": next is " + std::to_string(next) + ": the journal has started " +
                             std::to_string(next - 1));
            file.range.next = next;
            replaceDurably(path(range + rangeEnding), rangeText(file.range), &error);
        }
        if (next > file.range.last) return usedUp(file.range);
        deliverSpool();
        return LedgerAnswer();
    }

    TakenSerial take(LedgerRow started) override {
        TakenSerial taken;
        Locked locked(*this);
        if (!locked.ok()) return unavailableTake(locked.error);
        deliverSpool();  // rows that came before this one go first
        RangeFile file = readRange(started.range);
        if (!file.ok) {
            taken.answer = refused(file.refusal);
            return taken;
        }
        Index index;
        JournalEnd end;
        std::string error;
        if (!refreshIndex(&index, &end, &error)) {
            taken.answer = refused(error);
            return taken;
        }
        const int64_t next = nextFor(file.range, index);
        if (next > file.range.last) {
            file.range.next = next;
            taken.answer = usedUp(file.range);
            taken.range = file.range;
            return taken;
        }
        started.serial = std::to_string(next);
        std::string text = end.size == 0 ? journalHeader : "";
        text += end.inQuote ? "\"\n" : end.cut ? "\n" : "";
        text += journalLine(started);
        if (!appendRetried(text, appendRetryMilliseconds, &error)) return unavailableTake(error);
        // The journal holds the number now; the index and the range only
        // save the next bridge work, and are read again from it if they fail.
        noteStarted(&index, started.range, next);
        index.size = end.size + text.size();
        std::string tail;
        uint64_t size = 0;
        if (readFileFrom(path(journalName), index.size - std::min<uint64_t>(index.size, fingerprintBytes),
                         fingerprintBytes, &tail, &size, &error) &&
            size == index.size) {
            index.tail = fingerprint(tail);
            replaceDurably(path(indexName), indexText(index), &error);
        }
        file.range.next = next + 1;
        replaceDurably(path(started.range + rangeEnding), rangeText(file.range), &error);
        taken.serial = static_cast<int32_t>(next);
        taken.range = file.range;
        return taken;
    }

    Delivery record(const LedgerRow& row) override {
        Delivery delivery;
        std::string error;
        {
            Locked locked(*this);
            if (locked.ok()) {
                // Rows wait in the spool in the order they came; this one goes behind them.
                if (deliverSpool() > 0) {
                    error = "rows before it still wait";
                } else {
                    delivery.delivered = appendRow(row, appendRetryMilliseconds, &error);
                }
            } else {
                error = locked.error;
            }
        }
        if (!delivery.delivered) {
            std::string kept;
            delivery.message = spool_.keep(row, &kept)
                                   ? "the journal can't take the row (" + error + "); kept in " + spool_.file()
                                   : "the journal can't take the row (" + error + ") and the spool " + spool_.file() +
                                         " can't keep it (" + kept + ")";
        }
        delivery.waiting = spool_.waiting();
        return delivery;
    }

    LedgerAnswer lastRowFor(int32_t serial, LedgerRow* row, bool* found) override {
        *found = false;
        Locked locked(*this);
        if (!locked.ok()) return refused(locked.error);
        std::string error;
        if (!refreshSerialRows(&error)) return refused(error);
        const auto at = serialRows_.find(serial);
        if (at == serialRows_.end()) return LedgerAnswer();
        std::string text;
        uint64_t size = 0;
        if (!readFileFrom(path(journalName), at->second, scanChunk, &text, &size, &error)) return refused(error);
        const size_t end = recordEnd(text, 0);
        if (end > text.size() || !rowFromFields(csvFields(text.substr(0, end)), row) ||
            row->serial != std::to_string(serial)) {
            return refused("the journal " + path(journalName) + " changed while it was read: try again");
        }
        *found = true;
        return LedgerAnswer();
    }

    LedgerAnswer ranges(std::vector<RangeState>* states) override {
        states->clear();
        Locked locked(*this);
        if (!locked.ok()) return refused(locked.error);
        Index index;
        JournalEnd end;
        std::string error;
        if (!refreshIndex(&index, &end, &error)) return refused(error);
        for (const std::string& name : rangeNames()) {
            RangeFile file = readRange(name);
            if (!file.ok) return refused(file.refusal);
            file.range.next = std::max<int64_t>(file.range.next, nextFor(file.range, index));
            states->push_back(file.range);
        }
        return LedgerAnswer();
    }

    LedgerAnswer report(const ReportQuery& query, ReportFigures* figures) override {
        if (!std::filesystem::is_directory(folder_)) return noFolder();
        std::vector<RangeState> states;
        const LedgerAnswer answer = ranges(&states);
        if (answer.what != LedgerAnswer::ok) return answer;
        // Read without the ledger's lock, so the stations go on meanwhile:
        // the journal is only appended to, and a record still being
        // appended at its end is left out.
        ReportBuilder builder(query);
        std::string error;
        if (fileKind(path(journalName), &error) == FileKind::regular) {
            error.clear();
            // One pass: each record's fields as they come, the first checked as the header.
            CsvReader reader;
            std::vector<std::string> fields(1);
            std::string first, problem;
            bool header = true;
            LedgerRow row;
            const auto endRecord = [&] {
                if (header) {
                    problem = headerMismatch(first);
                    header = false;
                } else if (rowFromFields(fields, &row)) {
                    builder.add(row);
                }
                fields.assign(1, std::string());
            };
            uint64_t size = 0;
            const bool read = readChunks(0, &size, &error, [&](const std::string& text) {
                for (char c : text) {
                    if (header && first.size() < 4096) first += c;
                    switch (reader.take(c)) {
                        case CsvReader::content: fields.back() += c; break;
                        case CsvReader::fieldEnd: fields.emplace_back(); break;
                        case CsvReader::recordEnd: endRecord(); break;
                        case CsvReader::none: break;
                    }
                    if (!problem.empty()) return false;
                }
                return true;
            });
            if (!read) return refused(error);
            if (!problem.empty()) return refused("the journal " + path(journalName) + " can't be used: " + problem);
        }
        builder.finish(states, figures);
        return LedgerAnswer();
    }

    LedgerAnswer createRange(const RangeState& range) override {
        std::string error;
        if (!validRangeName(range.name)) {
            return refused("\"" + range.name +
                           "\" can't name a range: 1 to 64 letters, digits, '-', '_' or '.', the first a letter or digit");
        }
        if (range.first < 1 || range.first > range.last) {
            return refused("a range runs from 1 to 2147483647, its first number not beyond its last");
        }
        if (!makeFolders(folder_, &error)) return refused(error);
        Locked locked(*this);
        if (!locked.ok()) return refused(locked.error);
        if (!startJournal(&error)) return refused(error);
        const std::string file = path(range.name + rangeEnding);
        if (fileKind(file, &error) != FileKind::missing) return refused("the range " + range.name + " exists already");
        for (const std::string& name : rangeNames()) {
            const RangeFile other = readRange(name);
            if (other.ok && other.range.first <= range.last && range.first <= other.range.last) {
                return refused("it overlaps the range " + name + " (" + std::to_string(other.range.first) + " to " +
                               std::to_string(other.range.last) + ")");
            }
        }
        Index index;
        JournalEnd end;
        if (!refreshIndex(&index, &end, &error)) return refused(error);
        for (const auto& s : index.started) {
            if (s.second.lowest <= range.last && range.first <= s.second.highest) {
                return refused("the journal has started serials from " + std::to_string(s.second.lowest) + " to " +
                               std::to_string(s.second.highest) + " in the range " + s.first);
            }
        }
        RangeState made = range;
        made.next = range.first;
        if (!replaceDurably(file, rangeText(made), &error)) return refused(error);
        return LedgerAnswer();
    }

private:
    // The ledger's lock, held while it lives.
    struct Locked {
        explicit Locked(const FileLedger& ledger) : lock(lockFile(ledger.path(lockName), &error)) {}
        ~Locked() { unlockFile(lock); }
        bool ok() const { return lock != -1; }
        std::string error;
        intptr_t lock;
    };

    static LedgerAnswer refused(const std::string& why) { return {LedgerAnswer::refused, why}; }

    LedgerAnswer noFolder() const {
        return refused("there is no ledger folder " + folder_ + ": make one with --create-range");
    }

    static LedgerAnswer usedUp(const RangeState& range) {
        return {LedgerAnswer::usedUp, "the range " + range.name + " is used up: its last number " +
                                          std::to_string(range.last) + " is taken"};
    }

    static TakenSerial unavailableTake(const std::string& why) {
        TakenSerial taken;
        taken.answer = {LedgerAnswer::unavailable, why};
        return taken;
    }

    static bool validRangeName(const std::string& name) {
        if (name.empty() || name.size() > 64) return false;
        for (char c : name) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && c != '-' && c != '_' && c != '.') return false;
        }
        const char first = name[0];
        return first != '-' && first != '_' && first != '.';
    }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    std::vector<std::string> rangeNames() const {
        std::vector<std::string> names;
        std::error_code failed;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, failed)) {
            const std::string name = entry.path().filename().string();
            const size_t ending = sizeof rangeEnding - 1;
            if (name.size() > ending && name.compare(name.size() - ending, ending, rangeEnding) == 0) {
                names.push_back(name.substr(0, name.size() - ending));
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    RangeFile readRange(const std::string& name) const {
        if (!validRangeName(name)) return refusedRange("\"" + name + "\" can't name a range");
        const std::string file = path(name + rangeEnding);
        std::string text, error;
        uint64_t size = 0;
        if (fileKind(file, &error) == FileKind::missing) {
            return refusedRange("there is no range " + name + " in " + folder_ + ": make it with --create-range " +
                                name + " FIRST LAST");
        }
        if (!readFileFrom(file, 0, 4096, &text, &size, &error)) return refusedRange(error);
        RangeFile range = parseRange(name, text);
        if (!range.ok) range.refusal = "the range " + file + " can't be used: " + range.refusal;
        return range;
    }

    // The number the range gives next: its own next, and past every serial
    // the journal has started within it, whatever range started it.
    static int64_t nextFor(const RangeState& range, const Index& index) {
        int64_t next = range.next;
        for (const auto& s : index.started) {
            if (s.second.highest >= range.first && s.second.lowest <= range.last) {
                next = std::max(next, s.second.highest + 1);
            }
        }
        return next;
    }

    // Starts a missing or empty journal with its header.
    bool startJournal(std::string* error) {
        const std::string journal = path(journalName);
        const FileKind kind = fileKind(journal, error);
        if (kind == FileKind::refused) return false;
        std::string text;
        uint64_t size = 0;
        if (kind == FileKind::regular && !readFileFrom(journal, 0, 1, &text, &size, error)) return false;
        return kind == FileKind::regular && size > 0 ? true : appendDurably(journal, journalHeader, error);
    }

    // Whether the journal still holds, just before offset `read`, the bytes
    // whose fingerprint is `tail`: it was only appended to since it was read
    // up to there.
    bool endsAsRead(uint64_t read, const std::string& tail, bool* same, std::string* error) const {
        const uint64_t from = read - std::min<uint64_t>(read, fingerprintBytes);
        std::string text;
        uint64_t size = 0;
        if (!readFileFrom(path(journalName), from, read - from, &text, &size, error)) return false;
        *same = size >= read && fingerprint(text) == tail;
        return true;
    }

    // Reads the journal from `from` to its end a chunk at a time, each handed
    // to `take`, which stops the reading by returning false; *size the
    // journal's size. False with the reason where a read fails.
    bool readChunks(uint64_t from, uint64_t* size, std::string* error,
                    const std::function<bool(const std::string&)>& take) const {
        std::string text;
        for (uint64_t at = from;; at += text.size()) {
            if (!readFileFrom(path(journalName), at, scanChunk, &text, size, error)) return false;
            if (!take(text) || text.empty() || at + text.size() >= *size) return true;
        }
    }

    // Feeds the journal from `from` to its end through `scanner`, a chunk at
    // a time; *size the journal's size. False with the reason, also for a
    // journal whose first line is no journal's header.
    bool scanFrom(Scanner* scanner, uint64_t from, uint64_t* size, std::string* error) const {
        const bool read = readChunks(from, size, error, [scanner](const std::string& text) {
            scanner->feed(text);
            return true;
        });
        if (!read) return false;
        scanner->finish();
        if (!scanner->headerProblem().empty()) {
            *error = "the journal " + path(journalName) + " can't be used: " + scanner->headerProblem();
            return false;
        }
        return true;
    }

    // Brings the index up to the journal's end: reads only what was
    // appended since, or the whole journal when it no longer ends as the
    // index says (edited, replaced, cut).
    bool refreshIndex(Index* index, JournalEnd* end, std::string* error) {
        if (fileKind(path(journalName), error) == FileKind::missing) {
            *index = Index();
            *end = JournalEnd();
            return true;
        }
        std::string text;
        uint64_t indexSize = 0;
        if (fileKind(path(indexName), error) == FileKind::regular &&
            readFileFrom(path(indexName), 0, 1 << 20, &text, &indexSize, error)) {
            *index = parseIndex(text);
        }
        if (index->size > 0) {
            bool same = false;
            if (!endsAsRead(index->size, index->tail, &same, error)) return false;
            if (!same) *index = Index();
        }
        const Index before = *index;
        Scanner scanner(index, index->size);
        uint64_t size = 0;
        if (!scanFrom(&scanner, index->size, &size, error)) return false;
        end->size = size;
        end->cut = scanner.cut();
        end->inQuote = scanner.inQuote();
        if (scanner.boundary() > index->size) {
            index->size = scanner.boundary();
            index->tail = fingerprint(scanner.boundaryTail());
        }
        if (index->size != before.size) replaceDurably(path(indexName), indexText(*index), error);
        return true;
    }

    // Brings serialRows_ up to the journal's end: the first call reads the
    // journal whole, every later one only what was appended since (by this
    // station or another), so a bridge costs the same on a long journal as
    // on a short one. A journal that no longer ends as read is read anew.
    bool refreshSerialRows(std::string* error) {
        if (fileKind(path(journalName), error) == FileKind::missing) {
            serialRows_.clear();
            serialsRead_ = 0;
            return true;
        }
        bool same = false;
        if (serialsRead_ > 0 && !endsAsRead(serialsRead_, serialsTail_, &same, error)) return false;
        if (!same) {
            serialRows_.clear();
            serialsRead_ = 0;
        }
        Index unused;
        Scanner scanner(&unused, serialsRead_, &serialRows_);
        uint64_t size = 0;
        if (!scanFrom(&scanner, serialsRead_, &size, error)) return false;
        if (scanner.boundary() > serialsRead_) {
            serialsRead_ = scanner.boundary();
            serialsTail_ = fingerprint(scanner.boundaryTail());
        }
        return true;
    }

    // Appends to the journal, trying again for up to `patience` ms when
    // another program holds it.
    bool appendRetried(const std::string& text, int patience, std::string* error) {
        for (int waited = 0;; waited += appendRetryPause) {
            if (appendDurably(path(journalName), text, error)) return true;
            if (waited >= patience) return false;
            waitMilliseconds(appendRetryPause);
        }
    }

    // Appends a row, ending a record cut short before it first.
    bool appendRow(const LedgerRow& row, int patience, std::string* error) {
        Index index;
        JournalEnd end;
        if (!refreshIndex(&index, &end, error)) return false;
        std::string text = end.size == 0 ? journalHeader : "";
        text += end.inQuote ? "\"\n" : end.cut ? "\n" : "";
        return appendRetried(text + journalLine(row), patience, error);
    }

    // Whether the journal's end holds the row already: a spooled row whose
    // delivery was cut short before the spool knew.
    bool delivered(const LedgerRow& row) {
        if (row.run.empty()) return false;
        std::string text, error;
        uint64_t size = 0;
        if (!readFileFrom(path(journalName), 0, 0, &text, &size, &error)) return false;
        const uint64_t from = size - std::min<uint64_t>(size, deliveredSearch);
        if (!readFileFrom(path(journalName), from, deliveredSearch, &text, &size, &error)) return false;
        for (size_t at = text.find("," + row.run + ","); at != std::string::npos;
             at = text.find("," + row.run + ",", at + 1)) {
            const size_t start = text.rfind('\n', at);
            const size_t stop = text.find('\n', at);
            LedgerRow found;
            if (start != std::string::npos &&
                rowFromFields(csvFields(text.substr(start + 1, stop == std::string::npos ? std::string::npos
                                                                                       : stop - start - 1)),
                              &found) &&
                found.run == row.run && found.result == row.result) {
                return true;
            }
        }
        return false;
    }

    // Hands the spool's rows to the journal, under the ledger's lock; the
    // rows still waiting. One try each: the journal was waited for when they
    // were spooled, and rows behind them go to the spool at once meanwhile.
    size_t deliverSpool() {
        return spool_.deliver([&](const LedgerRow& row) {
            std::string error;
            return delivered(row) || appendRow(row, 0, &error);
        });
    }

    std::string folder_;
    Spool spool_;
    // Where each serial's last row starts, read up to serialsRead_ (the end
    // of a whole record; serialsTail_ the fingerprint of the bytes before it).
    SerialRows serialRows_;
    uint64_t serialsRead_ = 0;
    std::string serialsTail_;
};

}  // namespace

std::unique_ptr<Ledger> openFileLedger(const std::string& folder, const std::string& spool, std::string*) {
    std::string name = folder;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    return std::unique_ptr<Ledger>(new FileLedger(name, spool));
}
