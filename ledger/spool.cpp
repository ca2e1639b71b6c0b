#include "spool.h"

#include <cstdint>
#include <cstdio>

#include "files.h"
#include "journal_csv.h"

namespace {

// The rows a spool's text holds, each a whole record; a record cut by a
// crash while it was kept is dropped, since keep() had not returned.
std::vector<LedgerRow> spooledRows(const std::string& text) {
    std::vector<LedgerRow> rows;
    for (size_t at = 0; at < text.size();) {
        const size_t end = recordEnd(text, at);
        LedgerRow row;
        if (text[end - 1] == '\n' && rowFromFields(csvFields(text.substr(at, end - at)), &row)) rows.push_back(row);
        at = end;
    }
    return rows;
}

// The spool's rows read under its lock; false when it can't be read.
bool readSpool(const std::string& file, std::vector<LedgerRow>* rows) {
    std::string text, error;
    uint64_t size = 0;
    std::string why;
    if (fileKind(file, &why) == FileKind::missing) {
        rows->clear();
        return true;
    }
    if (!readFileFrom(file, 0, UINT64_MAX, &text, &size, &error)) return false;
    *rows = spooledRows(text);
    return true;
}

}  // namespace

bool Spool::keep(const LedgerRow& row, std::string* error) {
    const size_t slash = file_.find_last_of("/\\");
    if (slash != std::string::npos && !makeFolders(file_.substr(0, slash), error)) return false;
    const intptr_t lock = lockFile(file_ + ".lock", error);
    if (lock == -1) return false;
    const bool kept = appendDurably(file_, exactLine(row), error);
    unlockFile(lock);
    return kept;
}

size_t Spool::waiting() {
    std::vector<LedgerRow> rows;
    std::string why;
    if (fileKind(file_, &why) == FileKind::missing) return 0;
    std::string error;
    const intptr_t lock = lockFile(file_ + ".lock", &error);
    if (lock == -1) return 0;
    readSpool(file_, &rows);
    unlockFile(lock);
    return rows.size();
}

size_t Spool::deliver(const std::function<bool(const LedgerRow&)>& deliver) {
    std::string why;
    if (fileKind(file_, &why) == FileKind::missing) return 0;
    std::string error;
    const intptr_t lock = lockFile(file_ + ".lock", &error);
    if (lock == -1) return waiting();
    std::vector<LedgerRow> rows;
    size_t taken = 0;
    if (readSpool(file_, &rows)) {
        while (taken < rows.size() && deliver(rows[taken])) ++taken;
        if (taken > 0) {
            std::string rest;
            for (size_t i = taken; i < rows.size(); ++i) rest += exactLine(rows[i]);
            // Should the rewrite fail, the rows taken stay and are handed over
            // once more, which the ledger takes without a second copy.
            replaceDurably(file_, rest, &error);
        }
    }
    unlockFile(lock);
    return rows.size() - taken;
}

std::string defaultSpoolFile(const std::string& where, const std::string& station) {
    // The station's name as far as it is safe in a file name; the
    // fingerprint tells two ledgers and two stations apart all the same.
    std::string name;
    for (char c : station) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        if (name.size() < 32) name += plain ? c : '_';
    }
    const char separator = dataFolder().find('\\') != std::string::npos ? '\\' : '/';
    return dataFolder() + separator + "spool-" + name + "-" + fingerprint(where + '\n' + station) + ".csv";
}
