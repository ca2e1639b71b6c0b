// The database ledger against a real PostgreSQL server (the throwaway
// cluster of tests/pg_cluster.sh), each test in a database of its own: the
// ranges, taking and recording, the station role's rights and time-outs,
// stations taking at once, a server that crashes, stops answering or loses
// its answers while the stations go on, and the report's summary kept as
// rows arrive.
#include "database_ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "report.h"
#include "schema.h"
#include "spool.h"
#include "tests/pg_cluster.h"
#include "tests/tcp_relay.h"

namespace {

using Seconds = std::chrono::duration<double>;

// The row fields, for comparing two rows whole.
const std::pair<const char*, std::string LedgerRow::*> rowFields[] = {
    {"time", &LedgerRow::time},     {"station", &LedgerRow::station},
    {"mode", &LedgerRow::mode},     {"range", &LedgerRow::range},
    {"run", &LedgerRow::run},       {"path", &LedgerRow::path},
    {"part", &LedgerRow::part},     {"serial_before", &LedgerRow::serialBefore},
    {"serial", &LedgerRow::serial}, {"result", &LedgerRow::result},
    {"step", &LedgerRow::step},     {"status", &LedgerRow::status},
    {"detail", &LedgerRow::detail},
};

void expectSameRow(const LedgerRow& got, const LedgerRow& want) {
    for (const auto& field : rowFields) EXPECT_EQ(got.*field.second, want.*field.second) << field.first;
}

LedgerRow startedRow(const std::string& range, const std::string& mode = modeProduction) {
    LedgerRow row;
    row.time = "2026-01-31T14:05:09Z";
    row.station = "line3-a";
    row.mode = mode;
    row.range = range;
    row.run = newRunId();
    row.path = "/dev/bus/usb/001/002";
    row.part = "CP2102";
    row.serialBefore = "0001";
    row.result = resultStarted;
    return row;
}

LedgerRow outcomeRow(const LedgerRow& started, int32_t serial, const char* result) {
    LedgerRow row = started;
    row.time = "2026-01-31T14:05:12Z";
    row.serial = std::to_string(serial);
    row.result = result;
    row.detail = "every field read back as written, locked";
    return row;
}

// The time now as the station writes it.
std::string utcNow() {
    const time_t now = time(nullptr);
    struct tm parts = {};
    gmtime_r(&now, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

class DatabaseLedger : public PgTest {
protected:

    std::unique_ptr<Ledger> open(const std::string& where, const std::string& spool = "spool.csv") {
        std::string error;
        std::unique_ptr<Ledger> ledger = openDatabaseLedger(where, folder + "/" + spool, &error);
        EXPECT_NE(ledger, nullptr) << error;
        return ledger;
    }
    std::unique_ptr<Ledger> open(const PgRole& role, const std::string& spool = "spool.csv") {
        return open(cluster.uri(role, database->name()), spool);
    }

    void makeRange(const std::string& name, int32_t first, int32_t last, bool rehearsal = false) {
        RangeState range;
        range.name = name;
        range.first = first;
        range.last = last;
        range.rehearsal = rehearsal;
        const LedgerAnswer made = open(cluster.admin, "admin-spool.csv")->createRange(range);
        ASSERT_EQ(made.what, LedgerAnswer::ok) << made.message;
    }

    // The rows of `statement`, run as the superuser in the test's database.
    std::vector<SqlRow> query(const std::string& statement) {
        std::vector<SqlRow> rows;
        OdbcError error;
        EXPECT_TRUE(runSql(cluster, cluster.super, database->name(), statement, &rows, &error)) << error.message;
        return rows;
    }
    std::string single(const std::string& statement) {
        const std::vector<SqlRow> rows = query(statement);
        return rows.empty() || !rows[0][0] ? "" : *rows[0][0];
    }
};

// createRange, one step after the other in one database: the first makes
// the tables; the database's rules refuse what they must, each with its
// meaning.
struct RangeStep {
    const char* name;
    const char* range;
    int32_t first, last;
    int64_t next;
    bool rehearsal;
    LedgerAnswer::What what;
    const char* says;  // a part of the message
};

const RangeStep rangeSteps[] = {
    {"the first makes the tables", "L1", 1000, 1999, 0, false, LedgerAnswer::ok, ""},
    {"the same again changes nothing", "L1", 1000, 1999, 0, false, LedgerAnswer::ok, ""},
    {"the name with other numbers", "L1", 1000, 2999, 0, false, LedgerAnswer::refused,
     "range L1 exists already, as 1000 to 1999, next 1000"},
    {"production numbers twice", "L2", 1999, 2500, 0, false, LedgerAnswer::refused,
     "range L2 (1999 to 2500) can't be made: its numbers overlap those of another production range"},
    {"a rehearsal over production numbers", "R1", 1000, 1099, 0, true, LedgerAnswer::ok, ""},
    {"the next production numbers", "L2", 2000, 2999, 2500, false, LedgerAnswer::ok, ""},
    {"serial 0", "L3", 0, 10, 0, false, LedgerAnswer::refused, "serial numbers start at 1"},
    {"first above last", "L3", 5010, 5000, 0, false, LedgerAnswer::refused, "its first number is above its last"},
    {"no name", "", 5000, 5999, 0, false, LedgerAnswer::refused, "a range needs a name"},
    {"next beyond last + 1", "L3", 6000, 6999, 7001, false, LedgerAnswer::refused,
     "its next number lies outside first to last + 1"},
};

TEST_F(DatabaseLedger, CreatesRangesAsTheDatabaseAllows) {
    const std::unique_ptr<Ledger> admin = open(cluster.admin);
    for (const RangeStep& step : rangeSteps) {
        RangeState range;
        range.name = step.range;
        range.first = step.first;
        range.last = step.last;
        range.next = step.next;
        range.rehearsal = step.rehearsal;
        const LedgerAnswer answer = admin->createRange(range);
        EXPECT_EQ(answer.what, step.what) << step.name << ": " << answer.message;
        EXPECT_NE(answer.message.find(step.says), std::string::npos) << step.name << ": " << answer.message;
    }
    std::vector<RangeState> states;
    ASSERT_EQ(open(cluster.station)->ranges(&states).what, LedgerAnswer::ok);
    ASSERT_EQ(states.size(), 3u);
    const std::tuple<const char*, int32_t, int32_t, int64_t, bool> want[] = {
        {"L1", 1000, 1999, 1000, false}, {"L2", 2000, 2999, 2500, false}, {"R1", 1000, 1099, 1000, true}};
    for (size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].name, std::get<0>(want[i]));
        EXPECT_EQ(states[i].first, std::get<1>(want[i]));
        EXPECT_EQ(states[i].last, std::get<2>(want[i]));
        EXPECT_EQ(states[i].next, std::get<3>(want[i]));
        EXPECT_EQ(states[i].rehearsal, std::get<4>(want[i]));
    }
    EXPECT_EQ(single("SELECT version FROM stelloprog.version"), "1");
}

TEST_F(DatabaseLedger, CreatingARangeNeedsTheAdministratorsRights) {
    RangeState range;
    range.name = "L1";
    range.first = 1;
    range.last = 10;
    // On a database without the tables, and on one with them.
    const std::pair<const PgRole*, const char*> fresh[] = {
        {&cluster.station, "permission denied for database"}, {&cluster.outsider, "permission denied for database"}};
    for (const auto& role : fresh) {
        const LedgerAnswer answer = open(*role.first)->createRange(range);
        EXPECT_EQ(answer.what, LedgerAnswer::refused) << role.first->name;
        EXPECT_NE(answer.message.find(role.second), std::string::npos) << answer.message;
        EXPECT_NE(answer.message.find("the ledger's administrator grants it"), std::string::npos) << answer.message;
    }
    makeRange("L0", 100, 199);
    const std::pair<const PgRole*, const char*> made[] = {{&cluster.station, "permission denied for table ranges"},
                                                          {&cluster.outsider, "permission denied for schema stelloprog"}};
    for (const auto& role : made) {
        const LedgerAnswer answer = open(*role.first)->createRange(range);
        EXPECT_EQ(answer.what, LedgerAnswer::refused) << role.first->name;
        EXPECT_NE(answer.message.find(role.second), std::string::npos) << answer.message;
    }
    EXPECT_EQ(single("SELECT count(*) FROM stelloprog.ranges"), "1");
}

TEST_F(DatabaseLedger, TakesEachSerialOnceUntilTheRangeIsUsedUp) {
    makeRange("T", 7, 9);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    for (int32_t serial = 7; serial <= 9; ++serial) {
        const LedgerRow started = startedRow("T");
        const TakenSerial taken = station->take(started);
        ASSERT_EQ(taken.answer.what, LedgerAnswer::ok) << taken.answer.message;
        EXPECT_EQ(taken.serial, serial);
        EXPECT_EQ(taken.range.next, serial + 1);
        EXPECT_EQ(taken.range.left(), 9 - serial);
        LedgerRow recorded;
        bool found = false;
        ASSERT_EQ(station->lastRowFor(serial, &recorded, &found).what, LedgerAnswer::ok);
        ASSERT_TRUE(found);
        LedgerRow want = started;
        want.serial = std::to_string(serial);
        expectSameRow(recorded, want);
    }
    const TakenSerial none = station->take(startedRow("T"));
    EXPECT_EQ(none.answer.what, LedgerAnswer::usedUp);
    EXPECT_EQ(none.answer.message, "range T (7 to 9) is used up");
    EXPECT_EQ(single("SELECT count(*) FROM stelloprog.journal WHERE result = 'started'"), "3");
}

TEST_F(DatabaseLedger, ARunTakesOneSerialHoweverOftenItAsks) {
    makeRange("T", 1, 100);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    const LedgerRow started = startedRow("T");
    EXPECT_EQ(station->take(started).serial, 1);
    EXPECT_EQ(station->take(started).serial, 1);
    EXPECT_EQ(station->take(startedRow("T")).serial, 2);
    EXPECT_EQ(single("SELECT count(*) FROM stelloprog.journal"), "2");
}

struct TakeRefusal {
    const char* name;
    const char* range;
    const char* mode;
    const char* time;
    const char* says;
};

const TakeRefusal takeRefusals[] = {
    {"no such range", "NOPE", "production", "2026-01-31T14:05:09Z", "no range NOPE"},
    {"no range given", "", "production", "2026-01-31T14:05:09Z", "no serial taken: no range given"},
    {"a rehearsal on the line's range", "L", "simulated", "2026-01-31T14:05:09Z",
     "range L is for production: a simulated run may not use it"},
    {"the line on a rehearsal range", "R", "production", "2026-01-31T14:05:09Z",
     "range R is for rehearsals: a production run may not use it"},
    {"a time the journal can't hold", "L", "production", "31.01.2026 14:05", "the started row: its time \"31.01.2026 14:05\""},
    {"an unknown mode", "L", "live", "2026-01-31T14:05:09Z", "its mode \"live\" is neither production nor simulated"},
};

TEST_F(DatabaseLedger, RefusesATakeWithoutUsingANumber) {
    makeRange("L", 1, 100);
    makeRange("R", 1, 100, true);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    for (const TakeRefusal& c : takeRefusals) {
        LedgerRow started = startedRow(c.range, c.mode);
        started.time = c.time;
        const TakenSerial taken = station->take(started);
        EXPECT_EQ(taken.answer.what, LedgerAnswer::refused) << c.name;
        EXPECT_NE(taken.answer.message.find(c.says), std::string::npos) << c.name << ": " << taken.answer.message;
    }
    EXPECT_EQ(single("SELECT string_agg(next::text, ' ' ORDER BY name) FROM stelloprog.ranges"), "1 1");
    EXPECT_EQ(single("SELECT count(*) FROM stelloprog.journal"), "0");
}

TEST_F(DatabaseLedger, RecordsEachRowOnceAndGivesItBackAsItCame) {
    makeRange("L", 1, 100);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    const LedgerRow started = startedRow("L");
    const TakenSerial taken = station->take(started);
    ASSERT_EQ(taken.answer.what, LedgerAnswer::ok);
    // A bridge's strings are Windows-1252 bytes, the five unassigned ones
    // included; the database holds them as text, nothing escaped.
    LedgerRow pass = outcomeRow(started, taken.serial, "PASS");
    pass.serialBefore = std::string("\x80\x81\x8d\xff \"a,b\"\\\x01", 12);
    pass.path = "simulated-bridge-0, \"x\"";
    pass.detail = "=SUM(A1) line\nend \xe4\xf6\xfc\xdf";
    for (int i = 0; i < 2; ++i) {
        const Delivery delivery = station->record(pass);
        EXPECT_TRUE(delivery.delivered) << delivery.message;
        EXPECT_EQ(delivery.waiting, 0u);
    }
    EXPECT_EQ(single("SELECT count(*) FROM stelloprog.journal WHERE result = 'PASS'"), "1");
    EXPECT_EQ(single("SELECT serial_before FROM stelloprog.journal WHERE result = 'PASS'"),
              std::string("\x80\x81\x8d\xff \"a,b\"\\\x01", 12));
    EXPECT_EQ(single("SELECT encode(convert_to(serial_before, 'UTF8'), 'hex') FROM stelloprog.journal "
                     "WHERE result = 'PASS'"),
              "e282acc281c28dc3bf2022612c62225c01");  // U+20AC U+0081 U+008D U+00FF, then ASCII
    LedgerRow back;
    bool found = false;
    ASSERT_EQ(station->lastRowFor(taken.serial, &back, &found).what, LedgerAnswer::ok);
    ASSERT_TRUE(found);
    expectSameRow(back, pass);
    EXPECT_EQ(station->lastRowFor(99, &back, &found).what, LedgerAnswer::ok);
    EXPECT_FALSE(found);
}

struct BadRow {
    std::string LedgerRow::*field;
    const char* value;
    const char* says;
};

const BadRow badRows[] = {
    {&LedgerRow::time, "2026-01-31 14:05:09", "its time \"2026-01-31 14:05:09\" is not UTC as 2026-01-31T14:05:09Z"},
    {&LedgerRow::time, "2026-02-30T14:05:09Z", "its time \"2026-02-30T14:05:09Z\""},
    {&LedgerRow::time, "", "its time \"\""},
    {&LedgerRow::mode, "", "its mode \"\" is neither production nor simulated"},
    {&LedgerRow::serial, "12a", "its serial \"12a\" is not a number from 1 to 2147483647"},
    {&LedgerRow::serial, "0", "its serial \"0\""},
    {&LedgerRow::serial, "2147483648", "its serial \"2147483648\""},
    {&LedgerRow::run, "", "it has no run id"},
    {&LedgerRow::result, "", "it has no result"},
    {&LedgerRow::detail, "a\0b", "its detail holds a NUL byte"},
};

TEST_F(DatabaseLedger, RefusesARowTheJournalCantHoldAndSaysWhy) {
    makeRange("L", 1, 100);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    for (const BadRow& bad : badRows) {
        LedgerRow row = outcomeRow(startedRow("L"), 5, "PASS");
        row.*bad.field = bad.field == &LedgerRow::detail ? std::string(bad.value, 3) : bad.value;
        const Delivery delivery = station->record(row);
        EXPECT_FALSE(delivery.delivered) << bad.says;
        EXPECT_EQ(delivery.message.rfind(std::string("not recorded: ") + bad.says, 0), 0u) << delivery.message;
        EXPECT_EQ(station->waitingRows(), 0u);
    }
    EXPECT_EQ(single("SELECT count(*) FROM stelloprog.journal"), "0");
}

struct CheckCase {
    const char* name;
    const char* range;
    const char* mode;
    LedgerAnswer::What what;
    const char* says;
};

const CheckCase checkCases[] = {
    {"the line's range", "L", "production", LedgerAnswer::ok, ""},
    {"a rehearsal on its range", "R", "simulated", LedgerAnswer::ok, ""},
    {"no such range", "NOPE", "production", LedgerAnswer::refused, "no range NOPE in PostgreSQL at 127.0.0.1:"},
    {"the ranges named", "NOPE", "production", LedgerAnswer::refused, ", whose ranges are L, R, U"},
    {"a rehearsal on the line's range", "L", "simulated", LedgerAnswer::refused,
     "range L is for production: a simulated run may not use it"},
    {"the line on a rehearsal range", "R", "production", LedgerAnswer::refused, "range R is for rehearsals"},
    {"a used-up range", "U", "production", LedgerAnswer::usedUp, "range U (500 to 500) is used up"},
};

TEST_F(DatabaseLedger, ChecksTheRangeAndTheMode) {
    makeRange("L", 1, 100);
    makeRange("R", 1, 100, true);
    makeRange("U", 500, 500);
    ASSERT_EQ(open(cluster.station)->take(startedRow("U")).serial, 500);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    for (const CheckCase& c : checkCases) {
        std::vector<std::string> notes;
        const LedgerAnswer answer = station->check(c.range, c.mode, &notes);
        EXPECT_EQ(answer.what, c.what) << c.name << ": " << answer.message;
        EXPECT_NE(answer.message.find(c.says), std::string::npos) << c.name << ": " << answer.message;
        EXPECT_TRUE(notes.empty()) << c.name;
    }
}

TEST_F(DatabaseLedger, SaysWhyItCantBeUsed) {
    const std::string port = cluster.port;
    const std::string name = database->name();
    struct Case {
        const char* name;
        std::string where;
        LedgerAnswer::What what;
        std::string says;
    } cases[] = {
        {"no ledger in the database", cluster.uri(cluster.station, name), LedgerAnswer::refused,
         "this database holds no stelloprog ledger: its administrator makes it with --create-range"},
        {"wrong password", "postgresql://stelloprog_station:wrong@127.0.0.1:" + port + "/" + name,
         LedgerAnswer::unavailable,
         "no connection to PostgreSQL at 127.0.0.1:" + port + "/" + name + ": connection to server at \"127.0.0.1\", "
         "port " + port + " failed: FATAL: password authentication failed for user \"stelloprog_station\""},
        {"unknown database", cluster.uri(cluster.station, "nope"), LedgerAnswer::unavailable,
         "FATAL: database \"nope\" does not exist"},
        {"no server", "postgresql://u:p@127.0.0.1:1/line", LedgerAnswer::unavailable,
         "no connection to PostgreSQL at 127.0.0.1:1/line: connection to server at \"127.0.0.1\", port 1 failed: "
         "Connection refused"},
        {"an ODBC string", "odbc:" + cluster.connectionString(cluster.outsider, name), LedgerAnswer::refused,
         "permission denied for schema stelloprog (the role lacks the right"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "an ODBC string") makeRange("L", 1, 10);
        std::vector<std::string> notes;
        const auto start = std::chrono::steady_clock::now();
        const LedgerAnswer answer = open(c.where)->check("L", modeProduction, &notes);
        EXPECT_EQ(answer.what, c.what) << c.name << ": " << answer.message;
        EXPECT_NE(answer.message.find(c.says), std::string::npos) << c.name << ": " << answer.message;
        EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 3) << c.name;
    }
}

// What the station's role may do to the ledger's tables; everything that
// would change or remove a row is refused by the server.
struct Right {
    const char* statement;
    bool allowed;
};

const Right stationRights[] = {
    {"SELECT count(*) FROM stelloprog.journal", true},
    {"SELECT count(*) FROM stelloprog.ranges", true},
    {"INSERT INTO stelloprog.journal (time, station, mode, range, run, result) "
     "VALUES (now(), 's', 'production', 'L', 'r1', 'PASS')",
     true},
    {"SELECT serial FROM stelloprog.take('L', now(), 's', 'production', 'r2', '', '', '', '', '', '')", true},
    {"UPDATE stelloprog.journal SET detail = 'x'", false},
    {"DELETE FROM stelloprog.journal", false},
    {"TRUNCATE stelloprog.journal", false},
    {"INSERT INTO stelloprog.journal (time, station, mode, range, run, serial, result) "
     "VALUES (now(), 's', 'production', 'L', 'r3', 5, 'started')",
     false},
    {"UPDATE stelloprog.ranges SET next = 1", false},
    {"DELETE FROM stelloprog.ranges", false},
    {"INSERT INTO stelloprog.ranges (name, first, last, next) VALUES ('X', 500, 600, 500)", false},
    {"UPDATE stelloprog.version SET version = 2", false},
    {"DROP TABLE stelloprog.journal", false},
    {"ALTER TABLE stelloprog.journal DISABLE ROW LEVEL SECURITY", false},
    {"SELECT count(*) FROM stelloprog.report_hours, stelloprog.report_open, stelloprog.report_passes", true},
    {"UPDATE stelloprog.report_hours SET row_count = 0", false},
    {"DELETE FROM stelloprog.report_open", false},
    {"SELECT stelloprog.report_rebuild()", false},
};

TEST_F(DatabaseLedger, TheStationRoleAppendsAndNeverChangesARow) {
    makeRange("L", 1, 100);
    for (const Right& right : stationRights) {
        std::vector<SqlRow> rows;
        OdbcError error;
        const bool ran = runSql(cluster, cluster.station, database->name(), right.statement, &rows, &error);
        EXPECT_EQ(ran, right.allowed) << right.statement << ": " << error.message;
        if (!right.allowed) {
            EXPECT_EQ(error.state, "42501") << right.statement << ": " << error.message;
        }
    }
    EXPECT_EQ(single("SELECT string_agg(run || ' ' || result, ', ' ORDER BY id) FROM stelloprog.journal"),
              "r1 PASS, r2 started");
}

TEST_F(DatabaseLedger, TheStationRoleHasItsTimeOuts) {
    makeRange("L", 1, 100);
    const std::pair<const char*, const char*> settings[] = {
        {"lock_timeout", "2s"},
        {"statement_timeout", "3s"},
        {"idle_in_transaction_session_timeout", "5s"},
        {"default_transaction_isolation", "read committed"}};
    for (const auto& setting : settings) {
        std::vector<SqlRow> rows;
        OdbcError error;
        ASSERT_TRUE(runSql(cluster, cluster.station, database->name(), std::string("SHOW ") + setting.first, &rows,
                           &error))
            << error.message;
        EXPECT_EQ(rows.at(0).at(0).value_or(""), setting.second) << setting.first;
    }
}

// Four stations take at once, each through its own connection: every serial
// goes to one of them, none is skipped.
TEST_F(DatabaseLedger, FourStationsTakingAtOnceGetEverySerialOnce) {
    const int stations = 4, perStation = 250;
    makeRange("L", 1000, 1000 + stations * perStation - 1);
    std::vector<std::vector<int32_t>> taken(stations);
    std::vector<std::string> failures(stations);
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            const std::unique_ptr<Ledger> station = open(cluster.station, "spool-" + std::to_string(s) + ".csv");
            for (int i = 0; i < perStation; ++i) {
                const TakenSerial one = station->take(startedRow("L"));
                if (one.answer.what != LedgerAnswer::ok) {
                    failures[s] = one.answer.message;
                    return;
                }
                taken[s].push_back(one.serial);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<int32_t> all;
    for (int s = 0; s < stations; ++s) {
        EXPECT_EQ(failures[s], "") << "station " << s;
        EXPECT_TRUE(std::is_sorted(taken[s].begin(), taken[s].end())) << "station " << s;
        all.insert(all.end(), taken[s].begin(), taken[s].end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(stations * perStation));
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], int32_t(1000 + i));
    EXPECT_EQ(single("SELECT count(DISTINCT serial) FROM stelloprog.journal WHERE result = 'started'"), "1000");
    EXPECT_EQ(single("SELECT next FROM stelloprog.ranges"), "2000");
}

// The server stops at once mid-run and comes back: a take answers a serial
// or unavailable; none is given twice, none skipped; a serial committed
// whose answer was lost gets its REFUSED row.
TEST_F(DatabaseLedger, AServerThatCrashesMidRunLosesNoSerial) {
    makeRange("L", 1, 100000);
    std::atomic<bool> running{true};
    std::vector<std::vector<int32_t>> taken(2);
    std::vector<int> unavailable(2, 0);
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back([&, s] {
            const std::unique_ptr<Ledger> station = open(cluster.station, "spool-" + std::to_string(s) + ".csv");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (int i = 0; i < 2000 && (running || i % 50 != 0) && std::chrono::steady_clock::now() < end; ++i) {
                LedgerRow started = startedRow("L");
                started.time = utcNow();
                const TakenSerial one = station->take(started);
                if (one.answer.what == LedgerAnswer::ok) taken[s].push_back(one.serial);
                if (one.answer.what == LedgerAnswer::unavailable) ++unavailable[s];
                if (one.answer.what == LedgerAnswer::unavailable) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // Whatever waits for the answer-lost check is settled by now.
            std::this_thread::sleep_for(std::chrono::seconds(11));
            std::vector<RangeState> states;
            station->ranges(&states);
            EXPECT_EQ(station->waitingRows(), 0u) << "station " << s;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    ASSERT_TRUE(crashServer(&error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(restartServer(&error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    running = false;
    for (std::thread& thread : threads) thread.join();

    EXPECT_GT(unavailable[0] + unavailable[1], 0) << "the crash was not seen";
    std::set<int32_t> answered;
    for (const auto& serials : taken) {
        for (int32_t serial : serials) EXPECT_TRUE(answered.insert(serial).second) << serial << " answered twice";
    }
    // Every number below the range's next was started once; those started
    // but never answered are the lost answers, each with its REFUSED row.
    const int64_t next = std::stoll(single("SELECT next FROM stelloprog.ranges"));
    const std::vector<SqlRow> started =
        query("SELECT serial, (SELECT step FROM stelloprog.journal o WHERE o.run = j.run AND o.result = 'REFUSED') "
              "FROM stelloprog.journal j WHERE result = 'started' ORDER BY serial");
    ASSERT_EQ(int64_t(started.size()), next - 1);
    for (size_t i = 0; i < started.size(); ++i) {
        const int32_t serial = std::stoi(started[i][0].value_or("0"));
        EXPECT_EQ(serial, int32_t(i + 1));
        if (answered.count(serial) == 0) {
            EXPECT_EQ(started[i][1].value_or("(none)"), stepTakeAnswerLost) << "serial " << serial;
        } else {
            EXPECT_FALSE(started[i][1]) << "serial " << serial;
        }
    }
}

// The connection a station kept from its last call is gone when the server
// has restarted since: the call makes a new one and goes on unnoticed.
TEST_F(DatabaseLedger, AServerRestartedBetweenTwoCallsGoesUnnoticed) {
    makeRange("L", 1, 100);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    ASSERT_EQ(station->take(startedRow("L")).serial, 1);
    std::string error;
    ASSERT_TRUE(crashServer(&error)) << error;
    ASSERT_TRUE(restartServer(&error)) << error;
    const TakenSerial taken = station->take(startedRow("L"));
    EXPECT_EQ(taken.answer.what, LedgerAnswer::ok) << taken.answer.message;
    EXPECT_EQ(taken.serial, 2);
    EXPECT_EQ(station->waitingRows(), 0u);
    EXPECT_TRUE(station->record(outcomeRow(startedRow("L"), 2, "PASS")).delivered);
    EXPECT_EQ(single("SELECT string_agg(result || ' ' || serial, ', ' ORDER BY id) FROM stelloprog.journal"),
              "started 1, started 2, PASS 2");
}

// Through a relay that stops passing anything: each call gives up after a
// few seconds; rows recorded meanwhile wait in the spool and reach the
// journal once, as soon as the server answers again.
TEST_F(DatabaseLedger, AServerThatStopsAnsweringHoldsNoCallLong) {
    makeRange("L", 1, 100);
    TcpRelay relay(std::stoi(cluster.port));
    ASSERT_NE(relay.port(), 0);
    const std::unique_ptr<Ledger> station =
        open("postgresql://stelloprog_station:" + cluster.station.password + "@127.0.0.1:" + std::to_string(relay.port()) +
             "/" + database->name());
    const LedgerRow first = startedRow("L");
    ASSERT_EQ(station->take(first).serial, 1);

    relay.set(TcpRelay::silent);
    // On the connection it had, and then on a new one the relay accepts.
    LedgerRow second = startedRow("L");
    second.time = utcNow();
    const auto start = std::chrono::steady_clock::now();
    const TakenSerial lost = station->take(second);
    EXPECT_EQ(lost.answer.what, LedgerAnswer::unavailable);
    EXPECT_NE(lost.answer.message.find("did not answer within 5 s"), std::string::npos) << lost.answer.message;
    const Delivery kept = station->record(outcomeRow(first, 1, "PASS"));
    EXPECT_FALSE(kept.delivered);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 13);
    EXPECT_EQ(station->waitingRows(), 2u);  // the outcome, and the lost take's to settle

    relay.cut();
    relay.set(TcpRelay::passing);
    // The lost take never reached the server: once that is certain, its row
    // goes, and the recorded one is delivered.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const Delivery delivered = station->record(outcomeRow(startedRow("L"), 3, "FAIL"));
    EXPECT_TRUE(delivered.delivered) << delivered.message;
    EXPECT_EQ(station->waitingRows(), 0u);
    EXPECT_EQ(single("SELECT string_agg(result || ' ' || coalesce(serial::text, ''), ', ' ORDER BY id) "
                     "FROM stelloprog.journal"),
              "started 1, PASS 1, FAIL 3");
    EXPECT_EQ(station->take(startedRow("L")).serial, 2);
}

// The take reaches the server and is committed, but its answer is lost:
// once the server answers again the ledger finds the run's serial and
// records that no bridge got it; the serial is never handed out again.
TEST_F(DatabaseLedger, ATakeWhoseAnswerIsLostIsRefusedWithItsSerial) {
    makeRange("L", 1, 100);
    TcpRelay relay(std::stoi(cluster.port));
    const std::unique_ptr<Ledger> station =
        open("postgresql://stelloprog_station:" + cluster.station.password + "@127.0.0.1:" + std::to_string(relay.port()) +
             "/" + database->name());
    ASSERT_EQ(station->take(startedRow("L")).serial, 1);
    relay.set(TcpRelay::deaf);
    LedgerRow started = startedRow("L");
    started.time = utcNow();
    const TakenSerial lost = station->take(started);
    EXPECT_EQ(lost.answer.what, LedgerAnswer::unavailable) << lost.answer.message;
    EXPECT_EQ(station->waitingRows(), 1u);
    relay.cut();
    relay.set(TcpRelay::passing);
    const TakenSerial next = station->take(startedRow("L"));
    EXPECT_EQ(next.serial, 3) << next.answer.message;
    EXPECT_EQ(station->waitingRows(), 0u);
    LedgerRow outcome;
    bool found = false;
    ASSERT_EQ(station->lastRowFor(2, &outcome, &found).what, LedgerAnswer::ok);
    ASSERT_TRUE(found);
    EXPECT_EQ(outcome.run, started.run);
    EXPECT_EQ(outcome.result, "REFUSED");
    EXPECT_EQ(outcome.step, stepTakeAnswerLost);
    EXPECT_EQ(outcome.serial, "2");
    EXPECT_EQ(outcome.station, started.station);
}

// A station whose link dies inside a transaction that holds the range's row:
// without a word (a pulled cable) the server lets it go after the role's
// idle time-out; closed, at once. Meanwhile the others answer unavailable
// within seconds, and no serial is lost.
TEST_F(DatabaseLedger, ALinkDeadMidTransactionHoldsTheRangeOnlySeconds) {
    makeRange("L", 1, 100);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    ASSERT_EQ(station->take(startedRow("L")).serial, 1);
    for (const bool closed : {false, true}) {
        TcpRelay relay(std::stoi(cluster.port));
        OdbcSession held;
        OdbcError error;
        ASSERT_TRUE(held.connect("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(relay.port()) +
                                     ";Database=" + database->name() + ";Uid=stelloprog_station;Pwd=" +
                                     connectionValue(cluster.station.password),
                                 5, &error))
            << error.message;
        ASSERT_TRUE(held.beginTransaction(&error));
        ASSERT_TRUE(held.run("SELECT serial FROM stelloprog.take('L', now(), 'held', 'production', ?, '', '', '', '', "
                             "'', '')",
                             {newRunId()}, nullptr, &error))
            << error.message;
        if (closed) {
            relay.cut();
        } else {
            relay.set(TcpRelay::silent);
        }
        const auto start = std::chrono::steady_clock::now();
        int32_t serial = 0;
        std::string refusals;
        while (serial == 0 && Seconds(std::chrono::steady_clock::now() - start).count() < 15) {
            const auto asked = std::chrono::steady_clock::now();
            const TakenSerial one = station->take(startedRow("L"));
            EXPECT_LT(Seconds(std::chrono::steady_clock::now() - asked).count(), 5.5);
            if (one.answer.what == LedgerAnswer::ok) serial = one.serial;
            if (one.answer.what != LedgerAnswer::ok) refusals = one.answer.message;
            EXPECT_NE(one.answer.what, LedgerAnswer::refused) << one.answer.message;
        }
        const double waited = Seconds(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(serial, closed ? 3 : 2) << (closed ? "closed" : "silent");
        if (closed) {
            EXPECT_LT(waited, 2) << refusals;
        } else {
            EXPECT_NE(refusals.find("canceling statement due to lock timeout"), std::string::npos) << refusals;
            EXPECT_LT(waited, 10);
        }
        relay.cut();
    }
    EXPECT_EQ(single("SELECT string_agg(serial::text, ' ' ORDER BY id) FROM stelloprog.journal"), "1 2 3");
}

// With the server down, rows wait in the spool; a station started anew on
// the same spool delivers them once the server is back, in order, each once,
// also a row the spool hands over again after a crash between its delivery
// and the spool's rewrite.
TEST_F(DatabaseLedger, RowsRecordedInAnOutageReachTheJournalOnce) {
    makeRange("L", 1, 100);
    LedgerRow started = startedRow("L");
    {
        const std::unique_ptr<Ledger> station = open(cluster.station);
        ASSERT_EQ(station->take(started).serial, 1);
        ASSERT_TRUE(station->record(outcomeRow(started, 1, "PASS")).delivered);
        std::string error;
        ASSERT_TRUE(crashServer(&error)) << error;
        // A station that finds the server down asks nothing: no take of its
        // can have been lost.
        const std::unique_ptr<Ledger> other = open(cluster.station, "other-spool.csv");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(other->take(startedRow("L")).answer.what, LedgerAnswer::unavailable);
        EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 3);
        EXPECT_EQ(other->waitingRows(), 0u);
        for (size_t i = 1; i <= 3; ++i) {
            LedgerRow row = startedRow("L");
            row.result = "REFUSED";
            row.detail = "bridge " + std::to_string(i);
            const auto asked = std::chrono::steady_clock::now();
            const Delivery delivery = station->record(row);
            EXPECT_LT(Seconds(std::chrono::steady_clock::now() - asked).count(), 3);
            EXPECT_FALSE(delivery.delivered);
            EXPECT_EQ(delivery.waiting, i);
            EXPECT_NE(delivery.message.find("no connection to PostgreSQL at 127.0.0.1:" + cluster.port), std::string::npos)
                << delivery.message;
            EXPECT_NE(delivery.message.find("kept in " + folder + "/spool.csv"), std::string::npos) << delivery.message;
        }
        std::string keepError;
        ASSERT_TRUE(Spool(station->spoolFile()).keep(outcomeRow(started, 1, "PASS"), &keepError)) << keepError;
        EXPECT_EQ(station->waitingRows(), 4u);
        ASSERT_TRUE(restartServer(&error)) << error;
    }
    const std::unique_ptr<Ledger> again = open(cluster.station);
    EXPECT_EQ(again->waitingRows(), 4u);
    std::vector<std::string> notes;
    EXPECT_EQ(again->check("L", modeProduction, &notes).what, LedgerAnswer::ok);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(again->waitingRows(), 0u);
    EXPECT_EQ(single("SELECT string_agg(result || ' ' || detail, ', ' ORDER BY id) FROM stelloprog.journal "
                     "WHERE result <> 'started'"),
              "PASS every field read back as written, locked, REFUSED bridge 1, REFUSED bridge 2, REFUSED bridge 3");
}

// The report's summary as the appends left it, and as one made from the
// whole journal: the two must be equal. The first and last times only per
// hour, station, mode and range, the groups the report takes them over: a
// row whose unit's counts changed moves within those.
struct SummaryViews {
    std::string kept, made;
};

class ReportSummary : public DatabaseLedger {
protected:
    std::string summary() {
        std::string text;
        const char* const tables[] = {
            "SELECT (hour, station, mode, range, result, step, status, detail, first_outcome, rework, seen_here, "
            "seen_anywhere, row_count)::text FROM stelloprog.report_hours ORDER BY 1",
            "SELECT (hour, station, mode, range, min(first_time), max(last_time))::text FROM stelloprog.report_hours "
            "GROUP BY hour, station, mode, range ORDER BY 1",
            "SELECT o::text FROM stelloprog.report_open o ORDER BY 1",
            "SELECT p::text FROM stelloprog.report_passes p ORDER BY 1",
        };
        for (const char* table : tables) {
            for (const SqlRow& row : query(table)) text += row.at(0).value_or("") + "\n";
            text += "--\n";
        }
        return text;
    }
    SummaryViews views() {
        SummaryViews v;
        v.kept = summary();
        query("SELECT stelloprog.report_rebuild()");
        v.made = summary();
        return v;
    }

    // A bridge row of serial (0: none) at a time of 2026-01-31, recorded by
    // the station role as a station does.
    void append(Ledger& station, const char* time, const char* where, const std::string& run, int32_t serial,
                const char* result, const char* detail = "") {
        LedgerRow row = startedRow("L");
        row.time = std::string("2026-01-31T") + time + "Z";
        row.station = where;
        row.run = run;
        row.serial = serial > 0 ? std::to_string(serial) : "";
        row.result = result;
        row.detail = detail;
        const Delivery delivery = station.record(row);
        EXPECT_TRUE(delivery.delivered) << run << " " << result << ": " << delivery.message;
    }
};

// Rows arriving after later rows of their unit (a spool's, hours late), and
// a unit's rows from two stations: each changes what the unit's other rows
// count as, and the summary follows.
TEST_F(ReportSummary, RowsArrivingLateCountAsIfTheyHadComeInOrder) {
    makeRange("L", 1000, 1999);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    append(*station, "14:05:00", "B", "b1", 1001, "PASS", "rework: every field read back as written");
    append(*station, "06:21:00", "A", "a1", 1001, "FAIL");
    append(*station, "06:59:59", "A", "a2", 1001, "REFUSED");
    append(*station, "07:00:00", "A", "a3", 1001, "already programmed");
    append(*station, "13:59:58", "B", "b2", 1002, "PASS");
    append(*station, "13:00:00", "B", "b0", 1002, "FAIL");
    append(*station, "14:10:00", "B", "b3", 0, "REFUSED");
    append(*station, "14:10:00", "C", "b3", 0, "already programmed");
    append(*station, "14:30:00", "C", "c1", 1003, "PASS");
    append(*station, "14:31:00", "C", "c2", 1003, "PASS");
    append(*station, "14:29:00", "A", "a4", 1003, "PASS");
    const SummaryViews v = views();
    EXPECT_EQ(v.kept, v.made);
    EXPECT_EQ(single("SELECT sum(row_count) FROM stelloprog.report_hours"), "11");
}

// Stations appending rows of the same units at once: each sees the others'
// rows, whichever commits first.
TEST_F(ReportSummary, StationsAppendingOneUnitAtOnceKeepItRight) {
    makeRange("L", 1000, 1999);
    const int stations = 4, units = 10, rounds = 6;
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            const std::unique_ptr<Ledger> station = open(cluster.station, "spool-" + std::to_string(s) + ".csv");
            const std::string name = "S" + std::to_string(s);
            for (int r = 0; r < rounds; ++r) {
                for (int u = 0; u < units; ++u) {
                    // Times out of order within and across stations.
                    char time[16];
                    snprintf(time, sizeof time, "%02d:%02d:%02d", 6 + (r * 7 + s * 3) % 9, (u * 13 + s) % 60, r);
                    append(*station, time, name.c_str(), name + "-" + std::to_string(r) + "-" + std::to_string(u),
                           1000 + u, r % 3 == 0 ? "FAIL" : "PASS");
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const SummaryViews v = views();
    EXPECT_EQ(v.kept, v.made);
}

// An import of many rows in one statement makes the summary whole again,
// rows appended after it add to that, and an administrator's removal of
// rows is followed.
TEST_F(ReportSummary, ImportsAndRemovalsLeaveItWhole) {
    makeRange("L", 1000, 2999);
    query("INSERT INTO stelloprog.journal (time, station, mode, range, run, serial, result) "
          "SELECT timestamptz '2026-01-31 06:00Z' + g * interval '7 s', 'I' || g % 3, 'production', 'L', 'i' || g, "
          "1000 + g / 2, CASE WHEN g % 2 = 0 THEN 'PASS' ELSE 'FAIL' END FROM generate_series(0, 1499) g");
    const std::unique_ptr<Ledger> station = open(cluster.station);
    append(*station, "06:00:03", "A", "late", 1000, "FAIL");
    append(*station, "09:00:00", "A", "new", 2500, "PASS");
    SummaryViews v = views();
    EXPECT_EQ(v.kept, v.made);
    EXPECT_EQ(single("SELECT sum(row_count) FROM stelloprog.report_hours"), "1502");
    query("DELETE FROM stelloprog.journal WHERE run IN ('late', 'i1', 'i2')");
    v = views();
    EXPECT_EQ(v.kept, v.made);
    EXPECT_EQ(single("SELECT sum(row_count) FROM stelloprog.report_hours"), "1499");
}

// An administrator's removal makes the summary again while a station
// appends a row of the same unit and a report runs: the append waits for it
// and counts against it, the report reads the summary as its snapshot has
// it. A change in a transaction that would count rows wrong is refused.
TEST_F(ReportSummary, AStationAndAReportDuringARebuild) {
    makeRange("L", 1000, 1999);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    append(*station, "04:00:00", "A", "old", 1500, "FAIL");
    append(*station, "05:00:00", "A", "kept", 1501, "PASS");
    std::thread admin([&] {
        query("BEGIN; DELETE FROM stelloprog.journal WHERE run = 'old'; SELECT pg_sleep(1); COMMIT");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ReportFigures during;
    EXPECT_EQ(station->report(ReportQuery(), &during).message, "");
    append(*station, "03:00:00", "A", "early", 1500, "PASS");
    admin.join();
    EXPECT_EQ(during.rows, 2);
    EXPECT_EQ(during.all.bridges, 2);
    const SummaryViews v = views();
    EXPECT_EQ(v.kept, v.made);
    EXPECT_EQ(single("SELECT sum(row_count) FROM stelloprog.report_hours"), "2");

    std::vector<SqlRow> rows;
    OdbcError error;
    EXPECT_FALSE(runSql(cluster, cluster.super, database->name(),
                        "BEGIN ISOLATION LEVEL REPEATABLE READ; INSERT INTO stelloprog.journal (time, station, mode, "
                        "run, result) VALUES (now(), 'A', 'production', 'rr', 'REFUSED'); COMMIT",
                        &rows, &error));
    EXPECT_NE(error.message.find("only in READ COMMITTED transactions"), std::string::npos) << error.message;
    EXPECT_EQ(single("SELECT count(*) FROM stelloprog.journal WHERE run = 'rr'"), "0");
}

// A ledger made before the summary: the report says what its administrator
// does, and once schema.sql has run again the summary holds the journal.
TEST_F(ReportSummary, ALedgerMadeBeforeItIsToldHowToGetIt) {
    makeRange("L", 1000, 1999);
    const std::unique_ptr<Ledger> station = open(cluster.station);
    append(*station, "06:21:00", "A", "a1", 1001, "PASS");
    query("DROP TABLE stelloprog.report_hours, stelloprog.report_open, stelloprog.report_passes CASCADE");
    ReportFigures figures;
    const LedgerAnswer refused = station->report(ReportQuery(), &figures);
    EXPECT_EQ(refused.what, LedgerAnswer::refused);
    EXPECT_NE(refused.message.find("its administrator runs schema.sql again"), std::string::npos) << refused.message;
    query(ledgerSchema);
    const LedgerAnswer answered = station->report(ReportQuery(), &figures);
    EXPECT_EQ(answered.what, LedgerAnswer::ok) << answered.message;
    EXPECT_EQ(figures.all.pass, 1);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    addPgClusterEnvironment();
    return RUN_ALL_TESTS();
}
