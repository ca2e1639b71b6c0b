// The supervisor's report's figures: small ledgers built row by row, each
// the same on the file ledger and on the PostgreSQL ledger (the tests'
// cluster), against the figures they must give; each anomaly shown by one
// row added to a ledger that has none.
#include "report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "database_ledger.h"
#include "file_ledger.h"
#include "tests/pg_cluster.h"

namespace {

// A row of the case: a take (result "started", its serial checked against
// the one the ledger gives) or a row recorded as it is.
struct CaseRow {
    // Joined to "2026-01-31T" and "Z" in figures(), so every case row is a UTC time on that one
    // day and rows sort by this text alone.
    const char* time;  // "HH:MM:SS" on 2026-01-31
    const char* station;
    const char* run;
    // For a "started" row this is the serial the ledger must hand out, compared as text; it is
    // empty for a bridge refused at the gate before it was given one.
    const char* serial;
    const char* result;
    const char* step = "";
    const char* status = "";
    const char* detail = "";
    // The defaults make each row a production row on the range figures() creates; the anomaly case
    // sets "simulated" here to show such a row.
    const char* mode = "production";
    const char* range = "default";
};

// Stations A and B through two shifts: a PASS, a FAIL reworked to a PASS at
// another station, a bridge refused at the gate, one seen again; C passes
// all day long.
const std::vector<CaseRow> line = {
    {"06:10:00", "A", "r1", "1000", "started"},
    {"06:11:00", "A", "r1", "1000", "PASS", "", "", "every field read back as written"},
    {"06:20:00", "A", "r2", "1001", "started"},
    {"06:21:00", "A", "r2", "1001", "FAIL", "write", "5", "the write failed"},
    {"08:00:00", "C", "c1", "1002", "started"},
    {"08:01:00", "C", "c1", "1002", "PASS", "", "", "every field read back as written"},
    {"09:00:00", "C", "c2", "1003", "started"},
    {"09:01:00", "C", "c2", "1003", "PASS", "", "", "every field read back as written"},
    {"10:00:00", "C", "c3", "1004", "started"},
    {"10:01:00", "C", "c3", "1004", "PASS", "", "", "every field read back as written"},
    {"11:00:00", "C", "c4", "1005", "started"},
    {"11:01:00", "C", "c4", "1005", "PASS", "", "", "every field read back as written"},
    {"12:00:00", "C", "c5", "1006", "started"},
    {"12:01:00", "C", "c5", "1006", "PASS", "", "", "every field read back as written"},
    {"14:05:00", "B", "r3", "1001", "PASS", "", "", "rework: every field read back as written"},
    {"14:10:00", "B", "r4", "", "REFUSED", "gate", "", "a clone"},
    {"14:12:00", "B", "r5", "", "REFUSED", "gate", "", "a clone"},
    {"14:14:00", "B", "r6", "", "REFUSED", "gate", "", "locked"},
    {"14:15:00", "C", "c6", "1007", "started"},
    {"14:16:00", "C", "c6", "1007", "PASS", "", "", "every field read back as written"},
    {"14:20:00", "B", "r7", "1000", "already programmed", "", "", "PASS recorded by station A"},
};

// One line per anomaly as kind, time, station and what; the string is empty when reportAnomalies
// finds none, which the bare line must give.
std::string anomalies(const ReportFigures& f) {
    std::string s;
    for (const ReportAnomaly& a : reportAnomalies(f)) s += a.kind + " " + a.time + " " + a.station + ": " + a.what + "\n";
    return s;
}

// The figures as lines, for comparing whole.
std::string summary(const ReportQuery& query, const ReportFigures& f) {
    // Formats one ReportCounts on one line; "first a/b" is firstPassed over firstAttempts.
    const auto counts = [](const ReportCounts& c) {
        return "bridges " + std::to_string(c.bridges) + ", " + std::to_string(c.pass) + " PASS " +
               std::to_string(c.fail) + " FAIL " + std::to_string(c.refused) + " REFUSED " +
               std::to_string(c.seenAgain) + " seen, first " + std::to_string(c.firstPassed) + "/" +
               std::to_string(c.firstAttempts) + ", reworks " + std::to_string(c.reworks) + "\n";
    };
    // With no row in the span, first and last stay 0 and print as the epoch, as the "nothing in
    // the span" case expects.
    std::string s = std::to_string(f.rows) + " rows, " + utcText(f.first) + " to " + utcText(f.last) + ", " +
                    std::to_string(f.productionRows) + " production\n";
    // Each key is a shift's start and a station; in the expected text the line with an empty
    // station is the shift's total, e.g. 7 bridges at 06:00 = A's 2 + C's 5.
    for (const auto& g : f.byShift) s += reportMinute(g.first.shift) + " " + g.first.station + ": " + counts(g.second);
    for (const auto& g : f.byStation) s += "station " + g.first + ": " + counts(g.second);
    s += "all: " + counts(f.all);
    for (const ReportFailure& failure : f.failures) {
        // A refusal has no status, so an empty field leaves two spaces, as in "REFUSED gate  3".
        s += failure.result + " " + failure.step + " " + failure.status + " " + std::to_string(failure.count) + ":";
        for (const auto& d : failure.details) s += " " + std::to_string(d.second) + " " + d.first + ";";
        s += "\n";
    }
    for (const ReportRange& r : f.ranges) {
        // runsOut fills `when` only when it returns true, and only then is " out" and its time
        // written.
        int64_t when = 0;
        s += "range " + r.range.name + " next " + std::to_string(r.range.next) + " taken " + std::to_string(r.taken) +
             (runsOut(query, f, r, &when) ? " out " + utcText(when) : "") + "\n";
    }
    for (const auto& r : f.rates) {
        s += "rate " + r.first + " " + std::to_string(r.second.usualFails) + "/" + std::to_string(r.second.usualOutcomes) +
             " " + std::to_string(r.second.lastFails) + "/" + std::to_string(r.second.lastOutcomes) + "\n";
    }
    for (const auto& h : f.hours) {
        s += "hour " + reportMinute(h.first) + ": " + std::to_string(h.second.pass) + " " + std::to_string(h.second.fail) +
             " " + std::to_string(h.second.refused) + " " + std::to_string(h.second.seenAgain) + "\n";
    }
    return s + anomalies(f);
}

// Each call to figures() builds a fresh ledger, so no case sees another's rows; cluster and folder
// come from PgTest.
class ReportFigures_ : public PgTest {
protected:
    // The case's rows in a new ledger of `kind` with the range default,
    // 1000 to 1999; its figures for `query`.
    ReportFigures figures(const std::string& kind, const std::vector<CaseRow>& rows, const ReportQuery& query) {
        std::string error;
        std::unique_ptr<Ledger> ledger;
        std::unique_ptr<ScratchDatabase> scratch;
        if (kind == "files") {
            // The counter gives each file ledger of the test its own folder and spool.
            const std::string where = folder + "/ledger" + std::to_string(++made_);
            ledger = openFileLedger(where, where + ".spool", &error);
        } else {
            // Each database ledger gets its own scratch database; the figures are read before the
            // function returns, so the ledger and database only need to last this call.
            scratch = std::make_unique<ScratchDatabase>(cluster);
            EXPECT_EQ(scratch->error(), "");
            ledger = openDatabaseLedger(cluster.uri(cluster.admin, scratch->name()),
                                        folder + "/spool" + std::to_string(++made_), &error);
        }
        EXPECT_NE(ledger, nullptr) << error;
        RangeState range;
        range.name = "default";
        range.first = 1000;
        range.last = 1999;
        // The started rows of `line` take 1000 to 1007 in turn, hence "next 1008 taken 8" in the
        // whole-journal case.
        EXPECT_EQ(ledger->createRange(range).message, "");
        for (const CaseRow& c : rows) {
            LedgerRow row;
            row.time = std::string("2026-01-31T") + c.time + "Z";
            row.station = c.station;
            row.mode = c.mode;
            row.range = c.range;
            row.run = c.run;
            row.part = "CP2102";
            row.serial = c.serial;
            row.result = c.result;
            row.step = c.step;
            row.status = c.status;
            row.detail = c.detail;
            // Started rows go through take() so the ledger's handing out of serials is exercised;
            // the case's started rows must therefore appear in serial order, or the check below
            // fails.
            if (row.result == resultStarted) {
                const TakenSerial taken = ledger->take(row);
                EXPECT_EQ(taken.answer.message, "");
                EXPECT_EQ(std::to_string(taken.serial), row.serial) << kind << " " << c.run;
            } else {
                // Every other row is recorded as it is and must be delivered.
                const Delivery delivery = ledger->record(row);
                EXPECT_TRUE(delivery.delivered) << kind << " " << c.run << ": " << delivery.message;
            }
        }
        ReportFigures f;
        const LedgerAnswer answer = ledger->report(query, &f);
        EXPECT_EQ(answer.what, LedgerAnswer::ok) << kind << ": " << answer.message;
        return f;
    }

    int made_ = 0;
};

// Each test runs over both kinds and expects the same text from each, so the two ledgers must
// agree figure for figure.
const char* const kinds[] = {"files", "database"};

// Converts a report-style time to epoch seconds; on a text readReportTime refuses, the test fails
// and 0 is returned.
int64_t at(const char* time) {
    int64_t seconds = 0;
    EXPECT_TRUE(readReportTime(time, &seconds)) << time;
    return seconds;
}

TEST_F(ReportFigures_, ALineThroughTwoShiftsOnBothLedgers) {
    // Shifts are start times in seconds after midnight, ascending.
    const struct {
        const char* name;
        int64_t from, to;
        std::vector<int> shifts;
        std::string expected;
    } cases[] = {
        {"whole journal, default shifts", ReportQuery::open, ReportQuery::open, {6 * 3600, 14 * 3600, 22 * 3600},
         "21 rows, 2026-01-31T06:10:00Z to 2026-01-31T14:20:00Z, 21 production\n"
         "2026-01-31 06:00 : bridges 7, 6 PASS 1 FAIL 0 REFUSED 0 seen, first 6/7, reworks 0\n"
         "2026-01-31 06:00 A: bridges 2, 1 PASS 1 FAIL 0 REFUSED 0 seen, first 1/2, reworks 0\n"
         "2026-01-31 06:00 C: bridges 5, 5 PASS 0 FAIL 0 REFUSED 0 seen, first 5/5, reworks 0\n"
         "2026-01-31 14:00 : bridges 6, 2 PASS 0 FAIL 3 REFUSED 1 seen, first 1/4, reworks 1\n"
         "2026-01-31 14:00 B: bridges 5, 1 PASS 0 FAIL 3 REFUSED 1 seen, first 0/3, reworks 1\n"
         "2026-01-31 14:00 C: bridges 1, 1 PASS 0 FAIL 0 REFUSED 0 seen, first 1/1, reworks 0\n"
         "station A: bridges 2, 1 PASS 1 FAIL 0 REFUSED 0 seen, first 1/2, reworks 0\n"
         "station B: bridges 5, 1 PASS 0 FAIL 3 REFUSED 1 seen, first 0/3, reworks 1\n"
         "station C: bridges 6, 6 PASS 0 FAIL 0 REFUSED 0 seen, first 6/6, reworks 0\n"
         "all: bridges 11, 8 PASS 1 FAIL 3 REFUSED 1 seen, first 7/11, reworks 1\n"
         "REFUSED gate  3: 2 a clone; 1 locked;\n"
         "FAIL write 5 1: 1 the write failed;\n"
         "range default next 1008 taken 8 out 2026-03-14T19:02:05Z\n"
         "rate A 1/2 0/0\n"
         "rate B 0/0 0/1\n"
         "rate C 0/5 0/1\n"
         "hour 2026-01-31 06:00: 1 1 0 0\n"
         "hour 2026-01-31 08:00: 1 0 0 0\n"
         "hour 2026-01-31 09:00: 1 0 0 0\n"
         "hour 2026-01-31 10:00: 1 0 0 0\n"
         "hour 2026-01-31 11:00: 1 0 0 0\n"
         "hour 2026-01-31 12:00: 1 0 0 0\n"
         "hour 2026-01-31 14:00: 2 0 3 1\n"},
        // The rework's PASS is no first attempt: the FAIL before the span was.
        {"the afternoon, a shift a day", at("2026-01-31 14:00"), at("2026-01-31 15:00"), {0},
         "7 rows, 2026-01-31T14:05:00Z to 2026-01-31T14:20:00Z, 7 production\n"
         "2026-01-31 00:00 : bridges 6, 2 PASS 0 FAIL 3 REFUSED 1 seen, first 1/4, reworks 1\n"
         "2026-01-31 00:00 B: bridges 5, 1 PASS 0 FAIL 3 REFUSED 1 seen, first 0/3, reworks 1\n"
         "2026-01-31 00:00 C: bridges 1, 1 PASS 0 FAIL 0 REFUSED 0 seen, first 1/1, reworks 0\n"
         "station B: bridges 5, 1 PASS 0 FAIL 3 REFUSED 1 seen, first 0/3, reworks 1\n"
         "station C: bridges 1, 1 PASS 0 FAIL 0 REFUSED 0 seen, first 1/1, reworks 0\n"
         "all: bridges 6, 2 PASS 0 FAIL 3 REFUSED 1 seen, first 1/4, reworks 1\n"
         "REFUSED gate  3: 2 a clone; 1 locked;\n"
         "range default next 1008 taken 1 out 2026-03-13T23:00:00Z\n"
         "rate B 0/0 0/1\n"
         "rate C 0/0 0/1\n"
         "hour 2026-01-31 14:00: 2 0 3 1\n"},
        // Bounds and shifts inside hours: unit 1001 started in the night's
        // shift and failed in the morning's, the span ends mid-hour.
        {"bounds and shifts inside hours", at("2026-01-31 06:15"), at("2026-01-31 14:13"),
         {6 * 3600 + 21 * 60, 14 * 3600 + 11 * 60},
         "15 rows, 2026-01-31T06:20:00Z to 2026-01-31T14:12:00Z, 15 production\n"
         "2026-01-30 14:11 : bridges 1, 0 PASS 0 FAIL 0 REFUSED 0 seen, first 0/0, reworks 0\n"
         "2026-01-30 14:11 A: bridges 1, 0 PASS 0 FAIL 0 REFUSED 0 seen, first 0/0, reworks 0\n"
         "2026-01-31 06:21 : bridges 7, 6 PASS 1 FAIL 1 REFUSED 0 seen, first 5/7, reworks 1\n"
         "2026-01-31 06:21 A: bridges 1, 0 PASS 1 FAIL 0 REFUSED 0 seen, first 0/1, reworks 0\n"
         "2026-01-31 06:21 B: bridges 2, 1 PASS 0 FAIL 1 REFUSED 0 seen, first 0/1, reworks 1\n"
         "2026-01-31 06:21 C: bridges 5, 5 PASS 0 FAIL 0 REFUSED 0 seen, first 5/5, reworks 0\n"
         "2026-01-31 14:11 : bridges 1, 0 PASS 0 FAIL 1 REFUSED 0 seen, first 0/1, reworks 0\n"
         "2026-01-31 14:11 B: bridges 1, 0 PASS 0 FAIL 1 REFUSED 0 seen, first 0/1, reworks 0\n"
         "station A: bridges 1, 0 PASS 1 FAIL 0 REFUSED 0 seen, first 0/1, reworks 0\n"
         "station B: bridges 3, 1 PASS 0 FAIL 2 REFUSED 0 seen, first 0/2, reworks 1\n"
         "station C: bridges 5, 5 PASS 0 FAIL 0 REFUSED 0 seen, first 5/5, reworks 0\n"
         "all: bridges 8, 6 PASS 1 FAIL 2 REFUSED 0 seen, first 5/8, reworks 1\n"
         "REFUSED gate  2: 2 a clone;\n"
         "FAIL write 5 1: 1 the write failed;\n"
         "range default next 1008 taken 6 out 2026-03-27T11:22:20Z\n"
         "rate A 1/1 0/0\n"
         "rate B 0/0 0/1\n"
         "rate C 0/5 0/0\n"
         "hour 2026-01-31 06:00: 0 1 0 0\n"
         "hour 2026-01-31 08:00: 1 0 0 0\n"
         "hour 2026-01-31 09:00: 1 0 0 0\n"
         "hour 2026-01-31 10:00: 1 0 0 0\n"
         "hour 2026-01-31 11:00: 1 0 0 0\n"
         "hour 2026-01-31 12:00: 1 0 0 0\n"
         "hour 2026-01-31 14:00: 1 0 2 0\n"},
        {"nothing in the span", at("2026-02-01"), ReportQuery::open, {6 * 3600},
         "0 rows, 1970-01-01T00:00:00Z to 1970-01-01T00:00:00Z, 0 production\n"
         "all: bridges 0, 0 PASS 0 FAIL 0 REFUSED 0 seen, first 0/0, reworks 0\n"
         "range default next 1008 taken 0\n"},
    };
    // In the whole journal, 11 bridges are serials 1000 to 1007 plus three refusals without a
    // serial; 7 of those 11 passed first time (1000 at A, and C's six), and 1001's PASS at B is
    // its rework.
    for (const char* kind : kinds) {
        for (const auto& c : cases) {
            ReportQuery query;
            query.from = c.from;
            query.to = c.to;
            query.shifts = c.shifts;
            // Each case builds its own ledger from `line` with the query it reports on, because
            // the range's run-out time depends on the span. In the afternoon case one serial is
            // taken in the hour-long span, so the 992 left (1008 to 1999) last 992 hours past
            // 15:00, giving 2026-03-13T23:00:00Z. In the third case, unit 1001 started at 06:20,
            // before the 06:21 shift, and so counts in the day before's 14:11 shift.
            EXPECT_EQ(summary(query, figures(kind, line, query)), c.expected) << kind << ": " << c.name;
        }
    }
}

// Each case is one row appended to `line`. The FAIL case puts C at 1 FAIL of 2 outcomes in its
// last hour (14:16 PASS, 14:30 FAIL) against 0 of 5 before; the PASS-twice case repeats C's 1002.
TEST_F(ReportFigures_, EachAnomalyShownByOneRow) {
    const struct {
        CaseRow row;
        std::string expected;
    } cases[] = {
        {{"14:30:00", "B", "r8", "1008", "started"},
         "started, no outcome 2026-01-31T14:30:00Z B: serial 1008 was started and has no PASS, FAIL or REFUSED "
         "(run r8)\n"},
        {{"14:30:00", "B", "r8", "1002", "PASS", "", "", "every field read back as written"},
         "PASS twice 2026-01-31T14:30:00Z B: serial 1002 has 2 PASS rows\n"},
        {{"14:30:00", "S", "s1", "", "station start", "", "", "options: none", "simulated", ""},
         "simulated rows 2026-01-31T14:30:00Z S: 1 row of simulated runs in a production ledger\n"},
        {{"14:30:00", "C", "c7", "1002", "FAIL", "check", "0", "rework: the serial read back differs"},
         "FAIL rate last hour C: FAIL rate 50% in the last hour (1 of 2), usually 0% (0 of 5)\n"},
    };
    // A default query: the whole journal and default shifts.
    ReportQuery query;
    for (const char* kind : kinds) {
        // The bare line must show no anomaly, so each case's text comes from its one added row
        // alone.
        EXPECT_EQ(anomalies(figures(kind, line, query)), "") << kind;
        for (const auto& c : cases) {
            std::vector<CaseRow> rows = line;
            rows.push_back(c.row);
            EXPECT_EQ(anomalies(figures(kind, rows, query)), c.expected) << kind << ": " << c.row.run;
        }
    }
}

// A bridge refused before it had a serial, then failed in the same run: one
// unit, whose first outcome is its first attempt, once.
TEST_F(ReportFigures_, ARunWithoutASerialIsOneUnit) {
    // Without run n1 the line has 11 bridges and 7 first passes; n1's REFUSED and FAIL share a run
    // and no serial, so they must add one bridge and one first attempt, not two, and no pass.
    std::vector<CaseRow> rows = line;
    rows.push_back({"14:40:00", "B", "n1", "", "REFUSED", "gate", "", "a clone"});
    rows.push_back({"14:41:00", "B", "n1", "", "FAIL", "write", "5", "the write failed"});
    ReportQuery query;
    for (const char* kind : kinds) {
        const ReportCounts all = figures(kind, rows, query).all;
        EXPECT_EQ(all.bridges, 12) << kind;
        EXPECT_EQ(all.firstAttempts, 12) << kind;
        EXPECT_EQ(all.firstPassed, 7) << kind;
    }
}

// A time is read as a date, a date and a time with a space or T, or the journal's full form with
// Z; an impossible date, another order of fields, hour 25 and empty text are refused.
TEST(ReportReading, TimesAndShifts) {
    const struct {
        const char* text;
        bool ok;
        const char* time;  // as the journal writes it
    } times[] = {
        {"2026-01-31", true, "2026-01-31T00:00:00Z"},
        {"2026-01-31 14:05", true, "2026-01-31T14:05:00Z"},
        {"2026-01-31T14:05:09Z", true, "2026-01-31T14:05:09Z"},
        {"2026-01-31T14:05", true, "2026-01-31T14:05:00Z"},
        {"2026-02-30", false, ""},
        {"31.01.2026", false, ""},
        {"2026-01-31 25:00", false, ""},
        {"yesterday", false, ""},
        {"", false, ""},
    };
    // ASSERT stops at the first mismatch, so a wrong acceptance is not followed by a check of its
    // time.
    for (const auto& t : times) {
        int64_t seconds = 0;
        ASSERT_EQ(readReportTime(t.text, &seconds), t.ok) << t.text;
        if (t.ok) {
            EXPECT_EQ(utcText(seconds), t.time);
        }
    }
    const struct {
        const char* text;
        std::vector<int> shifts;  // empty: refused
    } shifts[] = {
        {"06:00,14:00,22:00", {6 * 3600, 14 * 3600, 22 * 3600}},
        {"day", {0}},
        {"05:30", {5 * 3600 + 1800}},
        {"14:00,06:00", {}},
        {"06:00,06:00", {}},
        {"6:00", {}},
        {"06:00,", {}},
        {"24:00", {}},
        {"", {}},
    };
    for (const auto& s : shifts) {
        std::vector<int> read;
        // An empty expected list means the text is refused: shifts out of order, repeated, with a
        // one-digit hour, with a trailing comma, at 24:00, or empty. "day" gives one shift at
        // midnight.
        EXPECT_EQ(readShifts(s.text, &read), !s.shifts.empty()) << s.text;
        if (!s.shifts.empty()) {
            EXPECT_EQ(read, s.shifts) << s.text;
        }
    }
    // A time before the first shift's start belongs to the day before's last.
    ReportQuery query;
    // With the default shifts, 05:59 falls before 06:00 and so belongs to the 22:00 shift of the
    // day before.
    EXPECT_EQ(utcText(shiftStart(query, at("2026-01-31 05:59"))), "2026-01-30T22:00:00Z");
    EXPECT_EQ(utcText(shiftStart(query, at("2026-01-31 06:00"))), "2026-01-31T06:00:00Z");
    EXPECT_EQ(utcText(shiftStart(query, at("2026-01-31 23:59"))), "2026-01-31T22:00:00Z");
}

}  // namespace

// The PostgreSQL cluster's environment is added after InitGoogleTest has read its flags and before
// RUN_ALL_TESTS, which sets up registered environments before running any test.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    addPgClusterEnvironment();
    return RUN_ALL_TESTS();
}
