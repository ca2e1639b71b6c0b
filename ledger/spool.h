// Rows kept on this machine until their ledger takes them: a file of journal
// lines, each appended durably, handed over in order and removed once taken.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "ledger.h"

class Spool {
public:
    explicit Spool(std::string file) : file_(std::move(file)) {}
    const std::string& file() const { return file_; }

    // Keeps `row` until it is delivered; false, and why, when it can't be kept.
    bool keep(const LedgerRow& row, std::string* error);

    // The rows waiting.
    size_t waiting();

    // Hands the waiting rows to `deliver` in order, under the spool's lock;
    // each it takes (true) leaves the spool; the first it doesn't take ends
    // the round. `deliver` must take a row it already holds again without a
    // second copy (by the row's run and result), since a crash between its
    // delivery and the spool's rewrite hands it over once more. Returns the
    // rows still waiting.
    size_t deliver(const std::function<bool(const LedgerRow&)>& deliver);

private:
    std::string file_;
};

// The spool of station `station` on the ledger `where`, in the user's data
// folder: one file per ledger and station.
std::string defaultSpoolFile(const std::string& where, const std::string& station);
