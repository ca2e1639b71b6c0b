// The station's files on disk: the journal and the serial counter, checked
// at start, appended to and advanced so that no serial is handed out twice.
#pragma once

#include <cstdint>
#include <string>

#include "journal.h"

// Whether the journal and the counter (empty name: none) can be read, the
// journal written (a missing or empty one is started with its header) and
// the counter locked, and the range has a number left; `error` says why not,
// in one line.
bool checkStationFiles(const std::string& journal, const std::string& counter, std::string* error);

// The outcome of taking a serial number.
struct TakenSerial {
    enum { taken, usedUp, failed } what;
    int32_t serial;
    std::string message;  // for usedUp and failed: one line
};

// Takes the next serial under an exclusive lock of the counter (a lock file
// beside it): the larger of the counter's next number and one past the
// highest ever started in the journal. Appends `started` for it, flushed,
// then advances the counter. Past the range's last number nothing is
// written.
TakenSerial takeSerial(const std::string& counter, const std::string& journal, JournalRow started);

// Appends a row to the journal, flushed; false, and why in `error`, when it
// can't be.
bool appendJournal(const std::string& journal, const JournalRow& row, std::string* error);
