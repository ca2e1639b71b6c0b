#include "database_report.h"

#include <algorithm>

namespace {

const char bridgeResults[] = "('started', 'PASS', 'FAIL', 'REFUSED', 'already programmed')";

bool bounded(int64_t time) {
    return time != ReportQuery::open;
}

// The span's start as SQL: its seconds, or NULL where open.
std::string fromSql(const ReportQuery& query) {
    return bounded(query.from) ? std::to_string(query.from) : "NULL";
}

// The span's bounds on a timestamp column.
std::string timeWithin(const ReportQuery& query, const std::string& column) {
    std::string sql = "true";
    if (bounded(query.from)) sql += " AND " + column + " >= to_timestamp(" + std::to_string(query.from) + ")";
    if (bounded(query.to)) sql += " AND " + column + " < to_timestamp(" + std::to_string(query.to) + ")";
    return sql;
}

// The span's end for its last hour: --to, or a second past its last row.
std::string endSql(const ReportQuery& query) {
    return bounded(query.to) ? std::to_string(query.to)
                             : "(SELECT extract(epoch FROM max(time))::bigint + 1 FROM stelloprog.journal WHERE " +
                                   timeWithin(query, "time") + ")";
}

// The span's rows, as the summary kept by schema.sql counts them (s): its
// whole hours from the summary, and the rows of an hour that a bound of the
// span or of a shift cuts (or, with `lastHourCut`, the start of the span's
// last hour) from the journal, each counted as one. e1 and e2 are the first
// and last row's time in seconds, n the rows. A row's hour is that of its
// time in whole seconds, which is all the stations write.
std::string spanRows(const ReportQuery& query, bool lastHourCut) {
    std::vector<std::string> cut;
    for (int64_t bound : {query.from, query.to}) {
        if (bounded(bound) && bound % 3600 != 0) cut.push_back("SELECT " + std::to_string(bound - bound % 3600));
    }
    for (int start : query.shifts) {
        if (start % 3600 == 0) continue;
        cut.push_back("SELECT d + " + std::to_string(start - start % 3600) +
                      " FROM extent, generate_series(lo - mod(lo, 86400), hi, 86400) d");
    }
    if (lastHourCut) {
        cut.push_back("SELECT c - mod(c, 3600) FROM (SELECT " + endSql(query) +
                      " - 3600 AS c) x WHERE mod(c, 3600) <> 0");
    }
    std::string sql =
        "WITH extent AS (SELECT extract(epoch FROM min(time))::bigint AS lo, extract(epoch FROM max(time))::bigint "
        "AS hi FROM stelloprog.journal WHERE " + timeWithin(query, "time") + "), cut(h) AS (SELECT NULL::bigint";
    for (const std::string& c : cut) sql += " UNION " + c;
    sql += "), s AS (SELECT hour AS h, first_time AS e1, last_time AS e2, row_count AS n, station, mode, range, "
           "result, step, status, detail, first_outcome, rework, seen_here, seen_anywhere "
           "FROM stelloprog.report_hours WHERE hour NOT IN (SELECT h FROM cut WHERE h IS NOT NULL)";
    if (bounded(query.from)) sql += " AND hour >= " + std::to_string(query.from);
    if (bounded(query.to)) sql += " AND hour + 3600 <= " + std::to_string(query.to);
    sql += " UNION ALL SELECT f.e - mod(f.e, 3600), f.e, f.e, 1, j.station, j.mode, coalesce(j.range, ''), "
           "j.result, j.step, j.status, j.detail, f.first_outcome, f.rework, coalesce(f.seen_here, -2), "
           "coalesce(f.seen_anywhere, -2) FROM cut JOIN stelloprog.journal j ON j.time >= to_timestamp(cut.h - 1) "
           "AND j.time < to_timestamp(cut.h + 3601), LATERAL stelloprog.report_facts(j, '{}') f "
           "WHERE f.e - mod(f.e, 3600) = cut.h AND " + timeWithin(query, "j.time") + ") ";
    return sql;
}

// The start of the shift a row's e falls in, the shifts' starts written in.
std::string shiftOf(const ReportQuery& query, const std::string& e) {
    std::string sql = "CASE";
    for (size_t i = query.shifts.size(); i-- > 0;) {
        const std::string start = std::to_string(query.shifts[i]);
        sql += " WHEN mod(" + e + ", 86400) >= " + start + " THEN " + e + " - mod(" + e + ", 86400) + " + start;
    }
    return sql + " ELSE " + e + " - mod(" + e + ", 86400) - 86400 + " + std::to_string(query.shifts.back()) + " END";
}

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

// A row of b starts its unit in a group that starts at `start`: the unit
// was not seen before the row within it (seen: the time it was last seen,
// -1 within the row's hour of the summary, -2 never).
std::string startsUnit(const std::string& seen, const std::string& start) {
    return "sum(n) FILTER (WHERE " + seen + " = -2 OR " + seen + " >= 0 AND " + seen + " < " + start + ")";
}

std::vector<std::string> reportStatements(const ReportQuery& query) {
    const std::string span = spanRows(query, false);
    const std::string from = fromSql(query);
    // Each group's start: its shift's, or the span's; a unit last seen
    // before it is counted in the group once, at the row that sees it again.
    const std::string shiftStart = "greatest(shift, " + from + ")";
    const std::string counts =
        "CASE grouping(shift, station) WHEN 0 THEN " + startsUnit("seen_here", shiftStart) + " WHEN 1 THEN " +
        startsUnit("seen_anywhere", shiftStart) + " WHEN 2 THEN " + startsUnit("seen_here", from) + " ELSE " +
        startsUnit("seen_anywhere", from) +
        " END, sum(n) FILTER (WHERE result = 'PASS'), sum(n) FILTER (WHERE result = 'FAIL'), "
        "sum(n) FILTER (WHERE result = 'REFUSED'), sum(n) FILTER (WHERE result = 'already programmed'), "
        "sum(n) FILTER (WHERE first_outcome), sum(n) FILTER (WHERE first_outcome AND result = 'PASS'), "
        "sum(n) FILTER (WHERE rework)";
    return {
        // 0: the span's rows, its first and last, its production rows.
        span + "SELECT sum(n), min(e1), max(e2), sum(n) FILTER (WHERE mode = 'production') FROM s",
        // 1: the counts per shift and station, shift, station and in all.
        span + ", b AS (SELECT " + shiftOf(query, "e1") + " AS shift, * FROM s WHERE result IN " + bridgeResults +
            ") SELECT grouping(shift, station), shift, station, " + counts +
            " FROM b GROUP BY GROUPING SETS ((shift, station), (shift), (station), ())",
        // 2: FAIL and REFUSED by step and status, each with its most frequent details.
        span + ", f AS (SELECT result, step, status, detail, sum(n) AS n FROM s WHERE result IN ('FAIL', 'REFUSED') "
               "GROUP BY result, step, status, detail), "
               "r AS (SELECT f.*, sum(n) OVER (PARTITION BY result, step, status) AS total, row_number() OVER "
               "(PARTITION BY result, step, status ORDER BY n DESC, detail COLLATE \"C\") AS k FROM f) "
               "SELECT result, step, status, total, detail, n FROM r WHERE k <= " +
            std::to_string(reportDetails) + " ORDER BY result, step, status, k",
        // 3: serials taken per range.
        span + "SELECT range, sum(n) FROM s WHERE result = 'started' GROUP BY range",
        // 4: started with no outcome.
        "SELECT extract(epoch FROM time)::bigint AS e, station, coalesce(serial::text, ''), run "
        "FROM stelloprog.report_open WHERE " + timeWithin(query, "time") + " ORDER BY e, run COLLATE \"C\"",
        // 5: a serial's second PASS (or later): the last in the span, with how many it has up to it.
        "SELECT DISTINCT ON (serial) extract(epoch FROM time)::bigint, station, serial, run, passes "
        "FROM stelloprog.report_passes WHERE " + timeWithin(query, "time") + " ORDER BY serial, id DESC",
        // 6: simulated rows in ranges not made for rehearsals.
        span + "SELECT s.station, s.range, min(s.e1), sum(n) FROM s LEFT JOIN stelloprog.ranges r "
               "ON r.name = s.range WHERE s.mode = 'simulated' AND NOT coalesce(r.rehearsal, false) "
               "GROUP BY s.station, s.range",
        // 7: each station's PASS and FAIL before the span's last hour and within it.
        spanRows(query, true) + ", last AS (SELECT " + endSql(query) + " - 3600 AS hour) SELECT station, "
               "sum(n) FILTER (WHERE e1 < hour), sum(n) FILTER (WHERE e1 < hour AND result = 'FAIL'), "
               "sum(n) FILTER (WHERE e1 >= hour), sum(n) FILTER (WHERE e1 >= hour AND result = 'FAIL') "
               "FROM s, last WHERE result IN ('PASS', 'FAIL') GROUP BY station",
        // 8: the outcomes per hour.
        span + "SELECT h, sum(n) FILTER (WHERE result = 'PASS'), sum(n) FILTER (WHERE result = 'FAIL'), "
               "sum(n) FILTER (WHERE result = 'REFUSED'), sum(n) FILTER (WHERE result = 'already programmed') "
               "FROM s WHERE result IN " + bridgeResults + " GROUP BY h",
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
