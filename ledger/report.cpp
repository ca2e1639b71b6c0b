/*
 * Builds the supervisor's report figures from journal rows and draws the judgements made of them.
 * ReportBuilder::add takes each row in the journal's order and keeps state per bridge (a serial,
 * or a run without one), so each bridge is counted once per group and its first outcome ever is
 * known even when it came before the span. finish() moves the figures out, so it is called once,
 * after the last add(). It also turns the builder's side maps into sorted failures, range use, odd
 * bridges and per-station FAIL rates. The free functions read finished figures or parse what the
 * supervisor types.
 */
#include "report.h"

#include <algorithm>

namespace {

constexpr int64_t day = 86400;
constexpr int64_t hour = 3600;

// Keeps the remainder in [0, by) for negative values: floorMod(-10, 86400) is 86390, so a time
// before 1970 still gets a second of its day.
int64_t floorMod(int64_t value, int64_t by) {
    const int64_t rest = value % by;
    return rest < 0 ? rest + by : rest;
}

bool isOutcome(const std::string& result) {
    return result == resultPass || result == resultFail || result == resultRefused;
}

bool isBridgeRow(const std::string& result) {
    return isOutcome(result) || result == resultStarted || result == resultAlreadyProgrammed;
}

std::string percent(int64_t part, int64_t whole) {
    return std::to_string(wholePercent(part, whole)) + "%";
}

// Adds a bridge row to one group's counts.
void countRow(ReportCounts* counts, const LedgerRow& row) {
    // Each comparison adds 0 or 1; only PASS and FAIL whose detail starts with "rework: " count as
    // reworks.
    counts->pass += row.result == resultPass;
    counts->fail += row.result == resultFail;
    counts->refused += row.result == resultRefused;
    counts->seenAgain += row.result == resultAlreadyProgrammed;
    counts->reworks += (row.result == resultPass || row.result == resultFail) && row.detail.rfind("rework: ", 0) == 0;
}

}  // namespace

int64_t wholePercent(int64_t part, int64_t whole) {
    // Rounds half up by adding half the whole before dividing: 1 of 3 gives 101/3 = 33, and 2 of 3
    // gives 201/3 = 67.
    return whole == 0 ? 0 : (part * 100 + whole / 2) / whole;
}

int64_t reportEnd(const ReportQuery& query, const ReportFigures& figures) {
    // One past the last row, so the span holds that row's second as an exclusive `to` would.
    return query.to != ReportQuery::open ? query.to : figures.last + 1;
}

int64_t reportStart(const ReportQuery& query, const ReportFigures& figures) {
    return query.from != ReportQuery::open ? query.from : figures.first;
}

// Takes the latest shift start at or before the time's second of the day. A time before the first
// start belongs to the previous day's last shift: with 06:00, 14:00 and 22:00, 03:00 gives 22:00
// the day before. At least one shift is needed.
int64_t shiftStart(const ReportQuery& query, int64_t time) {
    const int64_t second = floorMod(time, day);
    const int64_t midnight = time - second;
    for (size_t i = query.shifts.size(); i-- > 0;) {
        if (query.shifts[i] <= second) return midnight + query.shifts[i];
    }
    return midnight - day + query.shifts.back();
}

// Extrapolates the span's rate linearly past its end: a span of 86400 s that took 100 serials,
// with 500 left, runs out 432000 s after the end.
bool runsOut(const ReportQuery& query, const ReportFigures& figures, const ReportRange& range, int64_t* when) {
    const int64_t span = reportEnd(query, figures) - reportStart(query, figures);
    if (range.taken == 0 || span <= 0 || range.range.left() == 0) return false;
    *when = reportEnd(query, figures) + range.range.left() * span / range.taken;
    return true;
}

bool failRateFarAbove(const ReportRate& rate) {
    // Cross-multiplies to avoid division. Usual 2 of 20 and last 3 of 8: 60 >= 32, and 4·(60−16) =
    // 176 >= 160, so the station is reported.
    if (rate.usualOutcomes < 5 || rate.lastOutcomes < 2) return false;
    // last/lastOutcomes >= 2 usual/usualOutcomes, and 25 points above, in whole numbers.
    return rate.lastFails * rate.usualOutcomes >= 2 * rate.usualFails * rate.lastOutcomes &&
           4 * (rate.lastFails * rate.usualOutcomes - rate.usualFails * rate.lastOutcomes) >=
               rate.lastOutcomes * rate.usualOutcomes;
}

std::vector<ReportAnomaly> reportAnomalies(const ReportFigures& figures) {
    std::vector<ReportAnomaly> anomalies;
    for (const ReportOddBridge& b : figures.unfinished) {
        anomalies.push_back({"started, no outcome", b.time, b.station,
                             "serial " + b.serial + " was started and has no PASS, FAIL or REFUSED (run " + b.run + ")"});
    }
    for (const ReportOddBridge& b : figures.passedTwice) {
        anomalies.push_back({"PASS twice", b.time, b.station,
                             "serial " + b.serial + " has " + std::to_string(b.passes) + " PASS rows"});
    }
    // Simulated rows only count as odd in a ledger whose span holds production rows.
    if (figures.productionRows > 0) {
        for (const ReportSimulated& s : figures.simulated) {
            anomalies.push_back({"simulated rows", s.first, s.station,
                                 std::to_string(s.rows) + (s.rows == 1 ? " row" : " rows") +
                                     " of simulated runs in a production ledger" +
                                     (s.range.empty() ? "" : ", range " + s.range)});
        }
    }
    // Stations come in map order; the time column is the words "last hour".
    for (const auto& r : figures.rates) {
        if (!failRateFarAbove(r.second)) continue;
        const ReportRate& rate = r.second;
        anomalies.push_back({"FAIL rate", "last hour", r.first,
                             "FAIL rate " + percent(rate.lastFails, rate.lastOutcomes) + " in the last hour (" +
                                 std::to_string(rate.lastFails) + " of " + std::to_string(rate.lastOutcomes) +
                                 "), usually " + percent(rate.usualFails, rate.usualOutcomes) + " (" +
                                 std::to_string(rate.usualFails) + " of " + std::to_string(rate.usualOutcomes) + ")"});
    }
    return anomalies;
}

std::string reportMinute(int64_t time) {
    // Cuts to the minute and keeps the date, separator and HH:MM, then puts a space for the
    // separator.
    std::string text = utcText(time - floorMod(time, 60)).substr(0, 16);
    text[10] = ' ';
    return text;
}

bool readShifts(const std::string& text, std::vector<int>* shifts) {
    std::vector<int> starts;
    if (text == "day") {
        *shifts = {0};
        return true;
    }
    // The loop runs up to and including text.size(), so empty text or a trailing comma yields an
    // empty part, which fails the size check.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        int64_t hours = 0, minutes = 0;
        if (part.size() != 5 || part[2] != ':' || !wholeNumber(part.substr(0, 2), 0, 23, &hours) ||
            !wholeNumber(part.substr(3, 2), 0, 59, &minutes) || part.find(' ') != std::string::npos) {
            return false;
        }
        // "06:30" gives 23400 seconds.
        const int start = static_cast<int>(hours * 3600 + minutes * 60);
        // Starts must strictly ascend, so a repeat or "14:00,06:00" is refused.
        if (!starts.empty() && start <= starts.back()) return false;
        starts.push_back(start);
        at = end + 1;
    }
    *shifts = starts;
    return !starts.empty();
}

bool readReportTime(const std::string& text, int64_t* time) {
    std::string t = text;
    if (!t.empty() && t.back() == 'Z') t.pop_back();
    // A 10-character date gets midnight and a 16-character time gets ":00", so every form reaches
    // 19 characters before utcSeconds sees it.
    if (t.size() == 10) t += "T00:00";
    if (t.size() == 16) t += ":00";
    if (t.size() != 19 || (t[10] != ' ' && t[10] != 'T')) return false;
    t[10] = 'T';
    return utcSeconds(t + "Z", time);
}

// --- the file ledger's pass ---------------------------------------------------------

void ReportBuilder::see(Unit& unit, const ReportKey& key) {
    // Keys are numbered in the order first met, so a unit's `seen` list holds small numbers
    // instead of keys.
    auto found = keyNumbers_.find(key);
    if (found == keyNumbers_.end()) {
        found = keyNumbers_.emplace(key, static_cast<int32_t>(keys_.size())).first;
        keys_.push_back(key);
    }
    const int32_t number = found->second;
    bool sameShift = false, sameStation = false;
    // A unit already seen in this group adds nothing. Otherwise the shift's all-stations total,
    // the station total and the overall total count it only the first time. A serial seen at
    // station A, then at B in the same shift, adds to (S, B) and to B but not to (S, "") or to
    // all.
    for (const int32_t seen : unit.seen) {
        if (seen == number) return;
        sameShift = sameShift || keys_[seen].shift == key.shift;
        sameStation = sameStation || keys_[seen].station == key.station;
    }
    ++figures_.byShift[key].bridges;
    if (!sameShift) ++figures_.byShift[{key.shift, ""}].bridges;
    if (!sameStation) ++figures_.byStation[key.station].bridges;
    if (unit.seen.empty()) ++figures_.all.bridges;
    unit.seen.push_back(number);
}

void ReportBuilder::add(const LedgerRow& row) {
    int64_t time = 0;
    // Rows whose time can't be read are skipped entirely.
    if (!utcSeconds(row.time, &time)) return;
    const bool inSpan = (query_.from == ReportQuery::open || time >= query_.from) &&
                        (query_.to == ReportQuery::open || time < query_.to);
    const bool outcome = isOutcome(row.result);
    // An outcome anywhere, even after `to`, closes the run, so only runs without any outcome are
    // reported unfinished.
    if (outcome) open_.erase(row.run);
    // Bridge rows outside the span still go on, so first attempts and PASS counts reflect the
    // whole journal.
    if (!inSpan && !isBridgeRow(row.result)) return;
    int64_t serial = 0;
    // A serial outside 1..2147483647 or not a number makes the run the unit.
    const bool numbered = wholeNumber(row.serial, 1, 2147483647, &serial);
    Unit* unit = nullptr;
    if (isBridgeRow(row.result)) unit = numbered ? &serials_[serial] : &runs_[row.run];
    // An outcome is always a bridge row, so `unit` is set here.
    const bool firstAttempt = outcome && !unit->attempted;
    if (outcome) unit->attempted = true;
    // Passes are counted over the whole journal; a second or later PASS in the span is recorded,
    // and a later one overwrites it with the higher count.
    if (row.result == resultPass && ++unit->passes >= 2 && inSpan && numbered) {
        passedTwice_[serial] = {row.time, row.station, row.serial, row.run, unit->passes};
    }
    if (!inSpan) return;

    ++figures_.rows;
    if (figures_.rows == 1 || time < figures_.first) figures_.first = time;
    if (time > figures_.last) figures_.last = time;
    if (row.mode == modeProduction) {
        ++figures_.productionRows;
    } else if (row.mode == modeSimulated) {
        ReportSimulated& s = simulated_[{row.station, row.range}];
        // The increment happens before the rebuild, which keeps the count and resets `first` to
        // the earliest time text.
        if (s.rows++ == 0 || row.time < s.first) s = {row.station, row.range, row.time, s.rows};
    }
    // Station rows that aren't bridge rows count only toward rows and the span's first and last.
    if (unit == nullptr) return;

    const ReportKey key = {shiftStart(query_, time), row.station};
    ReportCounts* groups[] = {&figures_.byShift[key], &figures_.byShift[{key.shift, ""}],
                              &figures_.byStation[row.station], &figures_.all};
    for (ReportCounts* counts : groups) {
        counts->firstAttempts += firstAttempt;
        counts->firstPassed += firstAttempt && row.result == resultPass;
    }
    see(*unit, key);
    for (ReportCounts* counts : groups) countRow(counts, row);
    if (row.result == resultStarted) {
        ++taken_[row.range];
        open_[row.run] = {row.time, row.station, row.serial, row.run, 0};
    }
    if (row.result == resultFail || row.result == resultRefused) {
        ++failures_[{row.result, row.step, row.status}][row.detail];
    }
    // Kept until finish(), since the last hour depends on the span's end.
    if (row.result == resultPass || row.result == resultFail) {
        outcomes_.push_back({row.station, {time, row.result == resultFail}});
    }
    ReportHour& h = figures_.hours[time - floorMod(time, hour)];
    h.pass += row.result == resultPass;
    h.fail += row.result == resultFail;
    h.refused += row.result == resultRefused;
    h.seenAgain += row.result == resultAlreadyProgrammed;
}

void ReportBuilder::finish(const std::vector<RangeState>& ranges, ReportFigures* figures) {
    *figures = std::move(figures_);
    for (auto& f : failures_) {
        ReportFailure failure;
        failure.result = f.first[0];
        failure.step = f.first[1];
        failure.status = f.first[2];
        for (const auto& d : f.second) {
            failure.count += d.second;
            failure.details.push_back(d);
        }
        // Stable, so details with equal counts keep their alphabetical map order.
        std::stable_sort(failure.details.begin(), failure.details.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (failure.details.size() > reportDetails) failure.details.resize(reportDetails);
        figures->failures.push_back(failure);
    }
    sortFailures(&figures->failures);
    for (const RangeState& range : ranges) {
        const auto taken = taken_.find(range.name);
        // A range with no started rows in the span gets 0 taken.
        figures->ranges.push_back({range, taken == taken_.end() ? 0 : taken->second});
    }
    for (const auto& o : open_) figures->unfinished.push_back(o.second);
    // Time texts compare as written; runs break ties.
    std::sort(figures->unfinished.begin(), figures->unfinished.end(), [](const auto& a, const auto& b) {
        return a.time != b.time ? a.time < b.time : a.run < b.run;
    });
    for (const auto& p : passedTwice_) figures->passedTwice.push_back(p.second);
    for (const auto& s : simulated_) {
        // Simulated rows in a range made for rehearsals aren't odd.
        const bool rehearsal = std::any_of(ranges.begin(), ranges.end(), [&](const RangeState& r) {
            return r.name == s.second.range && r.rehearsal;
        });
        if (!rehearsal) figures->simulated.push_back(s.second);
    }
    // Outcomes at or after one hour before the span's end count as the last hour.
    const int64_t lastHour = reportEnd(query_, *figures) - hour;
    for (const auto& o : outcomes_) {
        ReportRate& rate = figures->rates[o.first];
        const bool last = o.second.first >= lastHour;
        (last ? rate.lastOutcomes : rate.usualOutcomes) += 1;
        (last ? rate.lastFails : rate.usualFails) += o.second.second;
    }
}

void sortFailures(std::vector<ReportFailure>* failures) {
    // Stable sort, so equal keys keep their incoming order.
    std::stable_sort(failures->begin(), failures->end(), [](const ReportFailure& a, const ReportFailure& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.result != b.result) return a.result < b.result;
        return a.step != b.step ? a.step < b.step : a.status < b.status;
    });
}
