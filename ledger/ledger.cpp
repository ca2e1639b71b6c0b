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

bool utcSeconds(const std::string& time, int64_t* seconds) {
    const char form[] = "dddd-dd-ddTdd:dd:ddZ";
    if (time.size() != sizeof form - 1) return false;
    for (size_t i = 0; i < time.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        if (form[i] == 'd' ? !digit : time[i] != form[i]) return false;
    }
    const auto number = [&](size_t at, size_t length) { return std::stoi(time.substr(at, length)); };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    // Days since 1970 of the civil date, counted in eras of 400 years from
    // a year that starts in March, so the leap day comes last.
    const int y = year - (month <= 2);
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = int64_t(era) * 146097 + dayOfEra - 719468;
    *seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

std::string utcText(int64_t seconds) {
    // The civil date of a day number, counted as utcSeconds counts it.
    const int64_t second = (seconds % 86400 + 86400) % 86400;
    const int64_t days = (seconds - second) / 86400 + 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2);
    char text[64];
    snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
             static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(second / 3600),
             static_cast<long long>(second % 3600 / 60), static_cast<long long>(second % 60));
    return text;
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
