#include "database_report.h"

#include <algorithm>

namespace {

// The span's rows with their time in seconds (e). Its two markers are the
// span's bounds, open ones as infinities.
const char spanRows[] =
    "WITH s AS (SELECT id, extract(epoch FROM time)::bigint AS e, station, mode, range, run, serial, result, step, "
    "status, detail FROM stelloprog.journal WHERE time >= to_timestamp(?::float8) AND time < to_timestamp(?::float8)) ";
const char outcomes[] = "('PASS', 'FAIL', 'REFUSED')";
const char bridgeResults[] = "('started', 'PASS', 'FAIL', 'REFUSED', 'already programmed')";

// The start of the shift a row's e falls in, the shifts' starts written in.
std::string shiftOf(const ReportQuery& query) {
    std::string sql = "CASE";
    for (size_t i = query.shifts.size(); i-- > 0;) {
        const std::string start = std::to_string(query.shifts[i]);
        sql += " WHEN mod(e, 86400) >= " + start + " THEN e - mod(e, 86400) + " + start;
    }
    return sql + " ELSE e - mod(e, 86400) - 86400 + " + std::to_string(query.shifts.back()) + " END";
}

// The counts of ReportCounts, in its order, over the units' counts u.
const char countColumns[] =
    "count(DISTINCT unit), sum(pass), sum(fail), sum(refused), sum(seen), sum(fa), sum(fp), sum(rw)";

int64_t number(const SqlValue& value) {
    return value ? std::stoll(*value) : 0;
}

std::string text(const SqlValue& value) {
    return value ? *value : std::string();
}

ReportCounts countsFrom(const SqlRow& row, size_t at) {
    ReportCounts c;
    int64_t* fields[] = {&c.bridges,       &c.pass,        &c.fail,   &c.refused,
                         &c.seenAgain,     &c.firstAttempts, &c.firstPassed, &c.reworks};
    for (int64_t* field : fields) *field = number(row[at++]);
    return c;
}

}  // namespace

// The planner's estimates of the span's rows are rough, and over a large
// journal they set off JIT compilation that costs more than it saves: a
// second and a half of the ten a million rows take.
const char reportSettings[] =
    "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY; SET LOCAL statement_timeout = '60s'; "
    "SET LOCAL work_mem = '64MB'; SET LOCAL jit = off";

std::vector<SqlValue> reportParameters(const ReportQuery& query, const std::string& statement) {
    const auto bound = [](int64_t time, const char* open) {
        return time == ReportQuery::open ? std::string(open) : std::to_string(time);
    };
    // Each pair of markers is the span's start and end.
    std::vector<SqlValue> values;
    for (size_t at = statement.find('?'); at != std::string::npos; at = statement.find('?', at + 1)) {
        values.push_back(values.size() % 2 == 0 ? bound(query.from, "-Infinity") : bound(query.to, "Infinity"));
    }
    return values;
}

std::vector<std::string> reportStatements(const ReportQuery& query) {
    const std::string span = spanRows;
    const std::string toEnd = query.to == ReportQuery::open ? "(SELECT max(e) + 1 FROM s)" : std::to_string(query.to);
    // A bridge row's unit (its serial, or its run where it has none) and
    // whether it is the unit's first outcome ever; the counts per unit
    // first, so that a unit is counted once in each group.
    const std::string bridges =
        span + ", firsts AS (SELECT min(id) AS id FROM stelloprog.journal WHERE result IN " + outcomes +
        " AND serial IN (SELECT serial FROM s) GROUP BY serial), "
        "b AS (SELECT " + shiftOf(query) + " AS shift, station, coalesce(serial::text, 'run ' || run) AS unit, "
        "result, detail, result IN " + outcomes + " AND (serial IS NULL OR f.id IS NOT NULL) AS first_attempt "
        "FROM s LEFT JOIN firsts f ON f.id = s.id WHERE result IN " + bridgeResults + "), "
        "u AS (SELECT shift, station, unit, count(*) FILTER (WHERE result = 'PASS') AS pass, "
        "count(*) FILTER (WHERE result = 'FAIL') AS fail, count(*) FILTER (WHERE result = 'REFUSED') AS refused, "
        "count(*) FILTER (WHERE result = 'already programmed') AS seen, count(*) FILTER (WHERE first_attempt) AS fa, "
        "count(*) FILTER (WHERE first_attempt AND result = 'PASS') AS fp, "
        "count(*) FILTER (WHERE result IN ('PASS', 'FAIL') AND detail LIKE 'rework: %') AS rw "
        "FROM b GROUP BY shift, station, unit) ";
    // The span's end for its last hour: --to, or a second past its last row.
    const std::string end =
        query.to != ReportQuery::open
            ? std::to_string(query.to)
            : "(SELECT extract(epoch FROM max(time))::bigint + 1 FROM stelloprog.journal "
              "WHERE time >= to_timestamp(?::float8) AND time < to_timestamp(?::float8))";
    return {
        // 0: the span's rows, its first and last, its production rows.
        span + "SELECT count(*), min(e), max(e), count(*) FILTER (WHERE mode = 'production') FROM s",
        // 1: the counts per shift and station, shift, station and in all.
        bridges + "SELECT grouping(shift, station), shift, station, " + countColumns +
            " FROM u GROUP BY GROUPING SETS ((shift, station), (shift), (station), ())",
        // 2: FAIL and REFUSED by step and status, each with its most frequent details.
        span + ", f AS (SELECT result, step, status, detail, count(*) AS n FROM s WHERE result IN ('FAIL', 'REFUSED') "
               "GROUP BY result, step, status, detail), "
               "r AS (SELECT f.*, sum(n) OVER (PARTITION BY result, step, status) AS total, row_number() OVER "
               "(PARTITION BY result, step, status ORDER BY n DESC, detail COLLATE \"C\") AS k FROM f) "
               "SELECT result, step, status, total, detail, n FROM r WHERE k <= " +
            std::to_string(reportDetails) + " ORDER BY result, step, status, k",
        // 3: serials taken per range.
        span + "SELECT coalesce(range, ''), count(*) FROM s WHERE result = 'started' GROUP BY range",
        // 4: started with no outcome.
        span + "SELECT e, station, coalesce(serial::text, ''), run FROM s WHERE result = 'started' AND NOT EXISTS "
               "(SELECT FROM stelloprog.journal o WHERE o.run = s.run AND o.result IN " + outcomes +
            ") ORDER BY e, run COLLATE \"C\"",
        // 5: a serial's second PASS (or later): the last in the span, with how many it has up to it.
        span + ", p AS (SELECT s.id, s.e, s.station, s.serial, s.run FROM s WHERE s.result = 'PASS' AND EXISTS "
               "(SELECT FROM stelloprog.journal q WHERE q.serial = s.serial AND q.result = 'PASS' AND q.id < s.id)) "
               "SELECT DISTINCT ON (serial) e, station, serial, run, (SELECT count(*) FROM stelloprog.journal q "
               "WHERE q.serial = p.serial AND q.result = 'PASS' AND q.id <= p.id) FROM p ORDER BY serial, id DESC",
        // 6: simulated rows in ranges not made for rehearsals.
        span + "SELECT s.station, coalesce(s.range, ''), min(s.e), count(*) FROM s LEFT JOIN stelloprog.ranges r "
               "ON r.name = s.range WHERE s.mode = 'simulated' AND NOT coalesce(r.rehearsal, false) "
               "GROUP BY s.station, s.range",
        // 7: each station's PASS and FAIL before the span's last hour and within it.
        span + ", last AS (SELECT " + end + " - 3600 AS hour) SELECT station, count(*) FILTER (WHERE e < hour), "
               "count(*) FILTER (WHERE e < hour AND result = 'FAIL'), count(*) FILTER (WHERE e >= hour), "
               "count(*) FILTER (WHERE e >= hour AND result = 'FAIL') FROM s, last WHERE result IN ('PASS', 'FAIL') "
               "GROUP BY station",
        // 8: the outcomes per hour.
        span + "SELECT e - mod(e, 3600) AS h, count(*) FILTER (WHERE result = 'PASS'), count(*) FILTER "
               "(WHERE result = 'FAIL'), count(*) FILTER (WHERE result = 'REFUSED'), count(*) FILTER "
               "(WHERE result = 'already programmed') FROM s WHERE result IN " + bridgeResults + " GROUP BY h",
    };
}

void reportFromRows(const std::vector<std::vector<SqlRow>>& results, const std::vector<RangeState>& ranges,
                    ReportFigures* figures) {
    *figures = ReportFigures();
    const SqlRow& summary = results[0].at(0);
    figures->rows = number(summary[0]);
    figures->first = number(summary[1]);
    figures->last = number(summary[2]);
    figures->productionRows = number(summary[3]);
    for (const SqlRow& row : results[1]) {
        const int64_t grouping = number(row[0]);
        const ReportCounts counts = countsFrom(row, 3);
        if (grouping == 0) figures->byShift[{number(row[1]), text(row[2])}] = counts;
        if (grouping == 1) figures->byShift[{number(row[1]), ""}] = counts;
        if (grouping == 2) figures->byStation[text(row[2])] = counts;
        if (grouping == 3 && figures->rows > 0) figures->all = counts;
    }
    for (const SqlRow& row : results[2]) {
        if (figures->failures.empty() || figures->failures.back().result != text(row[0]) ||
            figures->failures.back().step != text(row[1]) || figures->failures.back().status != text(row[2])) {
            ReportFailure failure;
            failure.result = text(row[0]);
            failure.step = text(row[1]);
            failure.status = text(row[2]);
            failure.count = number(row[3]);
            figures->failures.push_back(failure);
        }
        figures->failures.back().details.push_back({text(row[4]), number(row[5])});
    }
    sortFailures(&figures->failures);
    for (const RangeState& range : ranges) {
        ReportRange r = {range, 0};
        for (const SqlRow& row : results[3]) {
            if (text(row[0]) == range.name) r.taken = number(row[1]);
        }
        figures->ranges.push_back(r);
    }
    for (const SqlRow& row : results[4]) {
        figures->unfinished.push_back({utcText(number(row[0])), text(row[1]), text(row[2]), text(row[3]), 0});
    }
    for (const SqlRow& row : results[5]) {
        figures->passedTwice.push_back({utcText(number(row[0])), text(row[1]), text(row[2]), text(row[3]), number(row[4])});
    }
    for (const SqlRow& row : results[6]) {
        figures->simulated.push_back({text(row[0]), text(row[1]), utcText(number(row[2])), number(row[3])});
    }
    std::sort(figures->simulated.begin(), figures->simulated.end(), [](const auto& a, const auto& b) {
        return a.station != b.station ? a.station < b.station : a.range < b.range;
    });
    for (const SqlRow& row : results[7]) {
        figures->rates[text(row[0])] = {number(row[1]), number(row[2]), number(row[3]), number(row[4])};
    }
    for (const SqlRow& row : results[8]) {
        figures->hours[number(row[0])] = {number(row[1]), number(row[2]), number(row[3]), number(row[4])};
    }
}
