// The supervisor's report: what the journal says of a span of time, per
// station and shift and in all. Each ledger kind fills the figures (the file
// ledger in one pass over its journal, the database in SQL); the judgements
// made of them (when a range runs out, which figures are odd) live here once.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "ledger.h"

// What the report covers. Times are seconds since 1970, UTC.
struct ReportQuery {
    static constexpr int64_t open = INT64_MIN;  // no bound given
    int64_t from = open;                         // rows at or after it
    int64_t to = open;                           // rows before it
    // The seconds of the day at which shifts start, ascending; {0}: one a day.
    std::vector<int> shifts = {6 * 3600, 14 * 3600, 22 * 3600};
};

// A bridge's rows counted over a shift, a station or all.
struct ReportCounts {
    int64_t bridges = 0;  // units seen: each serial once, and each run without one
    int64_t pass = 0, fail = 0, refused = 0, seenAgain = 0;
    int64_t firstAttempts = 0;  // units whose first outcome ever falls here
    int64_t firstPassed = 0;    // of those, the ones whose first outcome is PASS
    int64_t reworks = 0;        // PASS and FAIL of a bridge programmed again ("rework: ...")
};

// The rows of one (shift, station): shift is its start; station "" all stations.
struct ReportKey {
    int64_t shift = 0;
    std::string station;
    bool operator<(const ReportKey& other) const {
        return shift != other.shift ? shift < other.shift : station < other.station;
    }
};

// FAIL or REFUSED at one step with one status, and its most frequent details.
struct ReportFailure {
    std::string result, step, status;
    int64_t count = 0;
    std::vector<std::pair<std::string, int64_t>> details;  // the most frequent first, at most reportDetails
};
constexpr size_t reportDetails = 3;
// The most frequent first; ties by result, step and status.
void sortFailures(std::vector<ReportFailure>* failures);

struct ReportRange {
    RangeState range;
    int64_t taken = 0;  // serials started from it within the span
};

// A bridge the journal leaves odd: a serial started with no outcome, a serial
// with PASS twice.
struct ReportOddBridge {
    std::string time, station, serial, run;
    int64_t passes = 0;  // for a second PASS: how many the serial has
};

// Rows of simulated runs from one station in a range not made for rehearsals.
struct ReportSimulated {
    std::string station, range, first;
    int64_t rows = 0;
};

// A station's PASS and FAIL before the last hour of the span and within it.
struct ReportRate {
    int64_t usualOutcomes = 0, usualFails = 0, lastOutcomes = 0, lastFails = 0;
};

struct ReportHour {
    int64_t pass = 0, fail = 0, refused = 0, seenAgain = 0;
};

struct ReportFigures {
    int64_t first = 0, last = 0;  // the times of the span's first and last bridge or station row
    int64_t rows = 0;             // the rows within the span
    std::map<ReportKey, ReportCounts> byShift;     // per shift and station; station "" all of the shift
    std::map<std::string, ReportCounts> byStation;  // over the span
    ReportCounts all;
    std::vector<ReportFailure> failures;  // the most frequent first
    std::vector<ReportRange> ranges;
    std::vector<ReportOddBridge> unfinished;  // started, no outcome
    std::vector<ReportOddBridge> passedTwice;
    int64_t productionRows = 0;  // in the span
    std::vector<ReportSimulated> simulated;
    std::map<std::string, ReportRate> rates;  // per station
    std::map<int64_t, ReportHour> hours;      // by the hour's start
};

// part of whole in whole percent, rounded; 0 of nothing.
int64_t wholePercent(int64_t part, int64_t whole);

// The span's end: the query's --to, else one second past its last row.
int64_t reportEnd(const ReportQuery& query, const ReportFigures& figures);
// And its start: --from, else its first row.
int64_t reportStart(const ReportQuery& query, const ReportFigures& figures);

// The shift a time falls in, as its start.
int64_t shiftStart(const ReportQuery& query, int64_t time);

// When a range runs out at the rate the span took from it; false when the
// span took nothing (or the range is used up), so no time can be said.
bool runsOut(const ReportQuery& query, const ReportFigures& figures, const ReportRange& range, int64_t* when);

// Whether a station's FAIL rate in the last hour is far above its usual one:
// enough outcomes on both sides, at least twice the usual rate and 25 points
// above it.
bool failRateFarAbove(const ReportRate& rate);

// The anomalies as lines, oldest first within each kind.
struct ReportAnomaly {
    std::string kind;  // "started, no outcome", "PASS twice", "simulated rows", "FAIL rate"
    std::string time, station, what;
};
std::vector<ReportAnomaly> reportAnomalies(const ReportFigures& figures);

// Adds journal rows to the figures, in the journal's order: the file
// ledger's one pass calls add() for each row, then finish() once.
class ReportBuilder {
public:
    explicit ReportBuilder(const ReportQuery& query) : query_(query) {}
    void add(const LedgerRow& row);
    void finish(const std::vector<RangeState>& ranges, ReportFigures* figures);

private:
    struct Unit {
        bool attempted = false;    // its first outcome came
        int32_t passes = 0;
        std::vector<int32_t> seen;  // the (shift, station) groups of the span it was seen in, as keys_ numbers
    };
    void see(Unit& unit, const ReportKey& key);

    ReportQuery query_;
    ReportFigures figures_;
    std::unordered_map<int64_t, Unit> serials_;
    std::unordered_map<std::string, Unit> runs_;  // bridges without a serial
    std::vector<ReportKey> keys_;
    std::map<ReportKey, int32_t> keyNumbers_;
    std::unordered_map<std::string, ReportOddBridge> open_;  // runs started in the span with no outcome yet
    std::map<std::vector<std::string>, std::map<std::string, int64_t>> failures_;  // (result, step, status) -> details
    std::map<std::string, int64_t> taken_;  // per range
    std::map<std::pair<std::string, std::string>, ReportSimulated> simulated_;
    std::vector<std::pair<std::string, std::pair<int64_t, bool>>> outcomes_;  // station, (time, FAIL)
    std::map<int64_t, ReportOddBridge> passedTwice_;  // by serial
};

// A time as text: "2026-01-31 14:05".
std::string reportMinute(int64_t time);

// "06:00,14:00,22:00" or "day" as ReportQuery::shifts; false for anything else.
bool readShifts(const std::string& text, std::vector<int>* shifts);

// A time the supervisor gives, UTC: "2026-01-31", "2026-01-31 14:00",
// "2026-01-31T14:00", with ":SS" and a "Z" allowed; false for anything else.
bool readReportTime(const std::string& text, int64_t* time);
