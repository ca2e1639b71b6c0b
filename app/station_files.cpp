#include "station_files.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "counter.h"
#include "platform.h"

namespace {

// The whole file; false when it exists but can't be read. A missing file
// reads as empty.
bool readText(const std::string& path, std::string* text, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    *exists = static_cast<bool>(in);
    text->clear();
    if (!in) return true;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return !in.bad();
}

bool readJournal(const std::string& journal, std::string* text, JournalScan* scan, std::string* error) {
    bool exists = false;
    if (!readText(journal, text, &exists)) {
        *error = "cannot read the journal " + journal;
        return false;
    }
    *scan = scanJournal(*text);
    if (!scan->ok) *error = "the journal " + journal + " can't be used: " + scan->refusal;
    return scan->ok;
}

bool readCounter(const std::string& counter, CounterValue* value, std::string* error) {
    std::string text;
    bool exists = false;
    if (!readText(counter, &text, &exists) || !exists) {
        *error = "cannot read the serial counter " + counter;
        return false;
    }
    *value = parseCounter(text);
    if (!value->ok) *error = "the serial counter " + counter + " can't be used: " + value->refusal;
    return value->ok;
}

std::string usedUpMessage(const std::string& counter, int64_t next, int32_t last) {
    return "the serial range of " + counter + " is used up: the next number would be " + std::to_string(next) +
           ", its last is " + std::to_string(last > 0 ? last : 2147483647);
}

// Appends to the journal what `toAppend` makes of its text as it stands,
// under the journal's own lock, so two stations never both start an empty
// journal with a header or both end a cut line.
bool appendUnderLock(const std::string& journal, std::string* error,
                     const std::function<std::string(const std::string&, const JournalScan&)>& toAppend) {
    const intptr_t lock = lockFile((journal + ".lock").c_str());
    if (lock == -1) {
        *error = "cannot lock the journal " + journal + ".lock";
        return false;
    }
    std::string text;
    JournalScan scan;
    bool ok = readJournal(journal, &text, &scan, error);
    const std::string appended = ok ? toAppend(text, scan) : std::string();
    if (ok && !appended.empty() && !appendDurably(journal.c_str(), appended)) {
        *error = "cannot write the journal " + journal;
        ok = false;
    }
    unlockFile(lock);
    return ok;
}

bool appendLocked(const std::string& journal, const JournalRow& row, std::string* error) {
    return appendUnderLock(journal, error, [&](const std::string& text, const JournalScan& scan) {
        return journalAppend(scan, text.empty(), row);
    });
}

// Starts an empty or missing journal with its header; so a journal that
// can't be written stops the station before any bridge.
bool startJournal(const std::string& journal, std::string* error) {
    return appendUnderLock(journal, error, [](const std::string& text, const JournalScan&) {
        return text.empty() ? std::string(journalHeader) : std::string();
    });
}

}  // namespace

bool checkStationFiles(const std::string& journal, const std::string& counter, std::string* error) {
    if (!startJournal(journal, error)) return false;
    std::string text;
    JournalScan scan;
    if (!readJournal(journal, &text, &scan, error)) return false;
    if (counter.empty()) return true;
    CounterValue value;
    if (!readCounter(counter, &value, error)) return false;
    const intptr_t lock = lockFile((counter + ".lock").c_str());
    if (lock == -1) {
        *error = "cannot lock the serial counter " + counter + ".lock";
        return false;
    }
    unlockFile(lock);
    const int64_t next = std::max<int64_t>(value.next, scan.highestStarted + 1);
    const int64_t last = value.last != 0 ? value.last : 2147483647;
    if (next > last) {
        *error = usedUpMessage(counter, next, value.last);
        return false;
    }
    return true;
}

TakenSerial takeSerial(const std::string& counter, const std::string& journal, JournalRow started) {
    const intptr_t lock = lockFile((counter + ".lock").c_str());
    if (lock == -1) return {TakenSerial::failed, 0, "cannot lock the serial counter " + counter + ".lock"};

    TakenSerial result = {TakenSerial::failed, 0, std::string()};
    std::string text;
    JournalScan scan;
    CounterValue value;
    if (readJournal(journal, &text, &scan, &result.message) && readCounter(counter, &value, &result.message)) {
        // A number started in the journal is taken, whether its run ended or not.
        const int64_t next = std::max<int64_t>(value.next, scan.highestStarted + 1);
        const int64_t last = value.last != 0 ? value.last : 2147483647;
        if (next > last) {
            result = {TakenSerial::usedUp, 0, usedUpMessage(counter, next, value.last)};
        } else {
            started.serial = std::to_string(next);
            if (appendLocked(journal, started, &result.message)) {
                if (next < 2147483647 &&
                    !replaceDurably(counter.c_str(), counterText(static_cast<int32_t>(next + 1), value.last))) {
                    // The journal holds the number already: it is taken, and
                    // the next run goes past it all the same.
                    result.message = "cannot advance the serial counter " + counter;
                } else {
                    result = {TakenSerial::taken, static_cast<int32_t>(next), std::string()};
                }
            }
        }
    }
    unlockFile(lock);
    return result;
}

bool appendJournal(const std::string& journal, const JournalRow& row, std::string* error) {
    return appendLocked(journal, row, error);
}
