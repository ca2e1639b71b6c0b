// Fuzz target: bytes as a file ledger's journal. The ledger reads a journal
// a byte at a time into its index; a slow reference splits the same text
// into records and fields and finds the highest serial started in the range.
// The serial taken must lie past it (never one the journal has started), the
// journal after the take must hold that started row as a whole record
// however the bytes before it ended, and a second take, which reads the
// index and the row just appended, must give the next number.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ledger/file_ledger.h"
#include "ledger/journal_csv.h"

namespace {

struct Reference {
    bool header = false;   // the first record is the journal's header
    int64_t highest = 0;   // the highest serial a started row holds, of any range: the range taken from spans them all
};

// What the journal's text holds, read record by record with the same CSV
// rules, whole fields compared as text.
Reference reference(const std::string& text) {
    Reference r;
    const std::vector<std::string> header = csvFields(journalHeader);
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = recordEnd(text, at);
        std::string record = text.substr(at, end - at);
        if (first) {
            if (record.rfind("\xEF\xBB\xBF", 0) == 0) record.erase(0, 3);
            r.header = csvFields(record) == header;
            first = false;
        } else {
            const std::vector<std::string> fields = csvFields(record);
            // A cut record counts as what the ledger's next append makes of
            // it: the record ended there, its open quote closed.
            if (fields.size() > 9 && fields[9] == "started") {
                int64_t value = 0;
                if (wholeNumber(fields[8], 1, 2147483647, &value) && value > r.highest) r.highest = value;
            }
        }
        at = end;
    }
    if (first) r.header = true;  // an empty journal is started with its header
    return r;
}

LedgerRow startedRow() {
    LedgerRow row;
    row.time = "2026-01-31T14:05:09Z";
    row.station = "fuzz";
    row.mode = modeSimulated;
    row.range = "default";
    row.run = "run";
    row.result = resultStarted;
    return row;
}

std::string folder() {
    static const std::string made = [] {
        char pattern[] = "/dev/shm/stelloprog-fuzz-journal-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr) abort();
        return std::string(dir);
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string dir = folder();
    std::filesystem::remove(dir + "/journal.index");
    std::ofstream(dir + "/journal.csv", std::ios::binary | std::ios::trunc) << text;
    // A range that spans nearly every serial the bytes could start.
    std::ofstream(dir + "/default.range", std::ios::trunc) << "first 1\nlast 2147483000\nnext 1\n";
    const Reference before = reference(text);
    std::string error;
    const std::unique_ptr<Ledger> ledger = openFileLedger(dir, dir + "/spool.csv", &error);
    const TakenSerial first = ledger->take(startedRow());
    if (!before.header) {
        if (first.answer.what != LedgerAnswer::refused) {
            fprintf(stderr, "a journal without its header was taken from\n");
            abort();
        }
        return 0;
    }
    if (before.highest >= 2147483000) return 0;  // used up: nothing to take
    if (first.answer.what != LedgerAnswer::ok || first.serial != before.highest + 1) {
        fprintf(stderr, "took %d (%s) where the journal's highest started is %lld\n", first.serial,
                first.answer.message.c_str(), static_cast<long long>(before.highest));
        abort();
    }
    std::ifstream in(dir + "/journal.csv", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (reference(after).highest != first.serial || after.back() != '\n') {
        fprintf(stderr, "the started row of %d is not a whole record of the journal after the take\n", first.serial);
        abort();
    }
    const TakenSerial second = ledger->take(startedRow());
    if (second.answer.what != LedgerAnswer::ok || second.serial != first.serial + 1) {
        fprintf(stderr, "the second take gave %d after %d\n", second.serial, first.serial);
        abort();
    }
    return 0;
}
