#include "ledger.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>

#include "database_ledger.h"
#include "file_ledger.h"

const char* const resultStarted = "started";
const char* const resultStationStart = "station start";
const char* const resultStationStop = "station stop";
const char* const resultUsedUp = "range used up";
const char* const resultRangeLowered = "range lowered";
const char* const resultRangeLow = "range low";
const char* const resultPass = "PASS";
const char* const resultFail = "FAIL";
const char* const resultRefused = "REFUSED";
const char* const resultAlreadyProgrammed = "already programmed";
const char* const resultAfterPass = "after pass";

const char* const stepTakeAnswerLost = "take, answer lost";

const char* const modeProduction = "production";
const char* const modeSimulated = "simulated";

std::unique_ptr<Ledger> openLedger(const std::string& where, const std::string& spool, std::string* error) {
    if (where.empty()) {
        *error = "no ledger given";
        return nullptr;
    }
    if (namesDatabase(where)) return openDatabaseLedger(where, spool, error);
    return openFileLedger(where, spool, error);
}

std::string newRunId() {
    std::random_device source;
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        const unsigned value = source();
        for (int nibble = 0; nibble < 4; ++nibble) id += hex[(value >> (nibble * 4)) & 0xF];
    }
    return id;
}

bool wholeNumber(const std::string& text, int64_t lowest, int64_t highest, int64_t* value) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = text.find_last_not_of(" \t");
    int64_t number = 0;
    for (size_t i = first; i <= last; ++i) {
        if (text[i] < '0' || text[i] > '9' || number > highest) return false;
        number = number * 10 + (text[i] - '0');
    }
    if (number < lowest || number > highest) return false;
    *value = number;
    return true;
}

std::string fingerprint(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

std::string withoutPassword(const std::string& where) {
    std::string shown = where;
    // postgresql://user:password@host...
    const size_t scheme = shown.find("://");
    if (scheme != std::string::npos) {
        const size_t at = shown.find('@', scheme);
        const size_t colon = shown.find(':', scheme + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at) {
            shown.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // ...;PWD=password;... or Password={pass;word}
    std::string lower;
    for (char c : shown) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* key : {"pwd=", "password="}) {
        for (size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
            if (at > 0 && lower[at - 1] != ';' && lower[at - 1] != ':') continue;
            const size_t from = at + strlen(key);
            size_t to = from;
            if (to < shown.size() && shown[to] == '{') {
                to = shown.find('}', to);
                to = to == std::string::npos ? shown.size() : to + 1;
            } else {
                to = shown.find(';', from);
                if (to == std::string::npos) to = shown.size();
            }
            shown.replace(from, to - from, "***");
            lower.replace(from, to - from, "***");
        }
    }
    return shown;
}
