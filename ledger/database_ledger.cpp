#include "database_ledger.h"

#include <chrono>
#include <memory>

#include "database_report.h"
#include "database_where.h"
#include "odbc_link.h"
#include "schema.h"
#include "spool.h"

namespace {

// How long one call of the ledger may hold the station, its connect and the
// spool's rows included. The station role's statement_timeout (3 s,
// schema.sql) ends a statement the server is slow with before this, so
// wherever the server answers at all, its answer is what the station sees.
const auto callLimit = std::chrono::seconds(5);
// The report reads the whole span; each of its statements is still held to
// the station role's statement_timeout.
const auto reportLimit = std::chrono::seconds(60);

// A take whose answer was lost has been committed or rolled back by the
// server this long after the station asked: the call's limit and the
// statement's time-out have both passed by then.
const int64_t settleSeconds = 10;

// The journal's columns and the row's field in each, in the table's order:
// how a value goes in (as text, cast where the column isn't text) and comes
// back out as the row's text.
const struct Column {
    const char* name;
    std::string LedgerRow::*field;
    const char* in;
    const char* out;
} columns[] = {
    {"time", &LedgerRow::time, "?::timestamptz", R"(to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'))"},
    {"station", &LedgerRow::station, "?", "station"},
    {"mode", &LedgerRow::mode, "?", "mode"},
    {"range", &LedgerRow::range, "NULLIF(?, '')", "coalesce(range, '')"},
    {"run", &LedgerRow::run, "?", "run"},
    {"path", &LedgerRow::path, "?", "path"},
    {"part", &LedgerRow::part, "?", "part"},
    {"serial_before", &LedgerRow::serialBefore, "?", "serial_before"},
    {"serial", &LedgerRow::serial, "NULLIF(?, '')::integer", "coalesce(serial::text, '')"},
    {"result", &LedgerRow::result, "?", "result"},
    {"step", &LedgerRow::step, "?", "step"},
    {"status", &LedgerRow::status, "?", "status"},
    {"detail", &LedgerRow::detail, "?", "detail"},
};

// The columns' names, or how each goes in or comes out, joined by commas.
std::string columnList(const char* Column::*part) {
    std::string list;
    for (const Column& column : columns) list += std::string(list.empty() ? "" : ", ") + column.*part;
    return list;
}

// Appended once: a row the spool hands over again after a crash is kept
// once, by its run and result.
const std::string insertRow = "INSERT INTO stelloprog.journal (" + columnList(&Column::name) + ") VALUES (" +
                              columnList(&Column::in) + ") ON CONFLICT (run, result) DO NOTHING";
const std::string lastRowSql = "SELECT " + columnList(&Column::out) +
                               " FROM stelloprog.journal WHERE serial = ?::integer ORDER BY id DESC LIMIT 1";
// Truth values come back as text ("true", "false"), whatever the driver's
// settings for booleans.
const char takeSql[] =
    "SELECT serial, first, last, next, rehearsal::text FROM stelloprog.take(?, ?::timestamptz, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?)";
const char startedSerialSql[] = "SELECT serial FROM stelloprog.journal WHERE run = ? AND result = 'started'";
const char rangesSql[] = "SELECT name, first, last, next, rehearsal::text FROM stelloprog.ranges ORDER BY name";
// The ledger's version, the range, and whether this role may take and record.
const char checkSql[] =
    "SELECT v.version, (r.name IS NOT NULL)::text, r.first, r.last, r.next, r.rehearsal::text, "
    "has_function_privilege('stelloprog.take(text, timestamptz, text, text, text, text, text, text, text, text, "
    "text)', 'EXECUTE')::text, has_table_privilege('stelloprog.journal', 'INSERT')::text "
    "FROM stelloprog.version v LEFT JOIN stelloprog.ranges r ON r.name = ?";
// One creator at a time, so two stations making the tables at once don't
// trip over each other's.
const char creatorsLock[] = "SELECT pg_advisory_xact_lock(hashtext('stelloprog schema'))";
const char schemaThere[] = "SELECT (to_regclass('stelloprog.version') IS NOT NULL)::text";
// The report reads a summary of the journal that schema.sql keeps; a ledger
// made before it gets it when schema.sql is run again.
const char summaryThere[] = "SELECT (to_regclass('stelloprog.report_hours') IS NOT NULL)::text";
const char noSummary[] =
    "this ledger was made before the report's summary tables: its administrator runs schema.sql again "
    "(psql -1 -f schema.sql), which fills them from the journal";
const char versionSql[] = "SELECT version FROM stelloprog.version";
const char insertRange[] =
    "INSERT INTO stelloprog.ranges (name, first, last, next, rehearsal) "
    "VALUES (?, ?::integer, ?::integer, ?::bigint, ?::boolean) ON CONFLICT (name) DO NOTHING";
const char rangeSql[] = "SELECT first, last, next, rehearsal::text FROM stelloprog.ranges WHERE name = ?";

const char noLedger[] = " (this database holds no stelloprog ledger: its administrator makes it with --create-range)";
const char noRight[] = " (the role lacks the right: the ledger's administrator grants it, see schema.sql)";

// How the driver's SQLSTATE reads for the station: the link or the server
// busy (try again with the next bridge), or a refusal that no retry mends,
// with what the operator should know about it. The first row whose state
// starts the driver's applies; refused where none does.
const struct {
    const char* state;
    LedgerAnswer::What what;
    const char* hint;
} driverStates[] = {
    {"08", LedgerAnswer::unavailable, ""},     // no connection, or it broke
    {"HYT", LedgerAnswer::unavailable, ""},    // the driver's time-outs
    {"57P", LedgerAnswer::unavailable, ""},    // the server shutting down or starting
    {"25P03", LedgerAnswer::unavailable, ""},  // the session ended after idling in a transaction
    {"57014", LedgerAnswer::unavailable, ""},  // statement_timeout
    {"55P03", LedgerAnswer::unavailable, ""},  // lock_timeout: another station holds the range
    {"40", LedgerAnswer::unavailable, ""},     // serialization failure, deadlock
    {"53", LedgerAnswer::unavailable, ""},     // the server out of connections, memory or disk
    {"3F000", LedgerAnswer::refused, noLedger},  // no schema stelloprog
    {"42P01", LedgerAnswer::refused, noLedger},  // no table of it
    {"42501", LedgerAnswer::refused, noRight},
};

// The constraints of schema.sql a range can break, and what each means.
const struct {
    const char* constraint;
    const char* meaning;
} rangeRules[] = {
    {"range_name_given", "a range needs a name"},
    {"range_first_positive", "serial numbers start at 1"},
    {"range_first_not_above_last", "its first number is above its last"},
    {"range_next_inside", "its next number lies outside first to last + 1"},
    {"range_production_apart", "its numbers overlap those of another production range"},
};

// The driver's words without the frame psqlODBC puts around the server's.
std::string driverWords(const std::string& message) {
    std::string words = message;
    const std::string frame = "; Error while executing the query";
    const size_t at = words.find(frame);
    if (at != std::string::npos) words.erase(at, frame.size());
    if (words.rfind("ERROR: ", 0) == 0) words.erase(0, 7);
    return words;
}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Why the journal can't hold `row` as it is; empty when it can.
std::string rowProblem(const LedgerRow& row) {
    int64_t seconds = 0;
    if (!utcSeconds(row.time, &seconds)) return "its time \"" + row.time + "\" is not UTC as 2026-01-31T14:05:09Z";
    if (row.mode != modeProduction && row.mode != modeSimulated) {
        return "its mode \"" + row.mode + "\" is neither " + modeProduction + " nor " + modeSimulated;
    }
    if (row.run.empty()) return "it has no run id";
    if (row.result.empty()) return "it has no result";
    int64_t serial = 0;
    if (!row.serial.empty() && !wholeNumber(row.serial, 1, 2147483647, &serial)) {
        return "its serial \"" + row.serial + "\" is not a number from 1 to 2147483647";
    }
    for (const Column& column : columns) {
        if ((row.*column.field).find('\0') != std::string::npos) return std::string("its ") + column.name + " holds a NUL byte";
    }
    return "";
}

std::vector<SqlValue> rowValues(const LedgerRow& row) {
    std::vector<SqlValue> values;
    for (const Column& column : columns) values.emplace_back(row.*column.field);
    return values;
}

std::string text(const SqlValue& value) {
    return value ? *value : std::string();
}

RangeState rangeFrom(const std::string& name, const SqlRow& row, size_t first) {
    RangeState range;
    range.name = name;
    range.first = std::stoi(text(row[first]));
    range.last = std::stoi(text(row[first + 1]));
    range.next = std::stoll(text(row[first + 2]));
    range.rehearsal = text(row[first + 3]) == "true";
    return range;
}

std::string span(const RangeState& range) {
    return std::to_string(range.first) + " to " + std::to_string(range.last);
}

// What the server answered, or why it didn't.
struct Result {
    bool ok = false;
    OdbcError error;
    std::string refusal;  // the ledger's own reason to refuse what the server answered
    std::vector<SqlRow> rows;
};

// What a call of the ledger came to.
struct Reply {
    LedgerAnswer answer;
    std::vector<SqlRow> rows;
    bool unsure = false;  // the statement was sent and may have been committed, its answer lost
};

class DatabaseLedger : public Ledger {
public:
    DatabaseLedger(DatabaseWhere where, const std::string& spool)
        : where_(std::move(where)), spool_(spool), link_(where_.connectionString) {}

    std::string describe() const override { return where_.description; }

    // No notes: the database refuses to lower a range's next below a serial
    // it has started (schema.sql), so there is nothing to tell of that.
    LedgerAnswer check(const std::string& range, const std::string& mode, std::vector<std::string>*) override {
        const Clock::time_point deadline = Clock::now() + callLimit;
        std::string waitReason;
        deliver(deadline, &waitReason);
        Reply reply = execute(checkSql, {range}, deadline);
        if (reply.answer.what != LedgerAnswer::ok) return reply.answer;
        if (reply.rows.empty() || text(reply.rows[0][0]) != std::to_string(ledgerSchemaVersion)) {
            return refusedAnswer(versionRefusal(describe(), reply.rows.empty() ? "none" : text(reply.rows[0][0])));
        }
        const SqlRow& row = reply.rows[0];
        if (text(row[1]) != "true") return refusedAnswer("no range " + range + " in " + describe() + rangeNames(deadline));
        const RangeState state = rangeFrom(range, row, 2);
        if (state.rehearsal != (mode == modeSimulated)) {
            return refusedAnswer("range " + range + " is " + (state.rehearsal ? "for rehearsals" : "for production") +
                                 ": a " + mode + " run may not use it");
        }
        if (text(row[6]) != "true" || text(row[7]) != "true") {
            return refusedAnswer("this role may not " + std::string(text(row[6]) != "true" ? "take serials" : "record rows") +
                                 " in " + describe() + noRight);
        }
        if (state.left() == 0) return {LedgerAnswer::usedUp, "range " + range + " (" + span(state) + ") is used up"};
        return {};
    }

    TakenSerial take(LedgerRow started) override {
        TakenSerial taken;
        started.result = resultStarted;
        started.serial.clear();
        const std::string problem = rowProblem(started);
        if (!problem.empty() || started.range.empty()) {
            taken.answer = refusedAnswer("no serial taken: " + (problem.empty() ? "no range given" : "the started row: " + problem));
            return taken;
        }
        const Clock::time_point deadline = Clock::now() + callLimit;
        std::string waitReason;
        deliver(deadline, &waitReason);
        const LedgerRow& r = started;
        Reply reply = execute(takeSql, {r.range, r.time, r.station, r.mode, r.run, r.path, r.part, r.serialBefore,
                                        r.step, r.status, r.detail},
                              deadline);
        if (reply.answer.what != LedgerAnswer::ok) {
            if (reply.unsure) keepLostTake(started);
            taken.answer = reply.answer;
            return taken;
        }
        const SqlRow& row = reply.rows.at(0);
        taken.range = rangeFrom(started.range, row, 1);
        if (!row[0]) {
            taken.answer = {LedgerAnswer::usedUp, "range " + started.range + " (" + span(taken.range) + ") is used up"};
            return taken;
        }
        taken.serial = std::stoi(*row[0]);
        return taken;
    }

    Delivery record(const LedgerRow& row) override {
        Delivery delivery;
        const std::string problem = rowProblem(row);
        if (!problem.empty()) {
            delivery.message = "not recorded: " + problem;
            delivery.waiting = spool_.waiting();
            return delivery;
        }
        const Clock::time_point deadline = Clock::now() + callLimit;
        // Behind rows already waiting it waits too, so the journal gets
        // every row in the order the station made them.
        const bool behindOthers = spool_.waiting() > 0;
        std::string why;
        if (!behindOthers) {
            const Reply reply = execute(insertRow, rowValues(row), deadline);
            if (reply.answer.what == LedgerAnswer::ok) {
                delivery.delivered = true;
                return delivery;
            }
            why = reply.answer.message;
        }
        std::string error;
        if (!spool_.keep(row, &error)) {
            delivery.message = "not recorded (" + why + "), and the spool can't keep it: " + error;
            delivery.waiting = spool_.waiting();
            return delivery;
        }
        delivery.waiting = behindOthers ? deliver(deadline, &why) : spool_.waiting();
        delivery.delivered = delivery.waiting == 0;
        if (!delivery.delivered) delivery.message = why + "; kept in " + spool_.file();
        return delivery;
    }

    LedgerAnswer lastRowFor(int32_t serial, LedgerRow* row, bool* found) override {
        *found = false;
        const Clock::time_point deadline = Clock::now() + callLimit;
        std::string waitReason;
        deliver(deadline, &waitReason);
        const Reply reply = execute(lastRowSql, {std::to_string(serial)}, deadline);
        if (reply.answer.what != LedgerAnswer::ok || reply.rows.empty()) return reply.answer;
        for (size_t i = 0; i < sizeof columns / sizeof columns[0]; ++i) (*row).*columns[i].field = text(reply.rows[0][i]);
        *found = true;
        return {};
    }

    LedgerAnswer ranges(std::vector<RangeState>* states) override {
        const Clock::time_point deadline = Clock::now() + callLimit;
        std::string waitReason;
        deliver(deadline, &waitReason);
        const Reply reply = execute(rangesSql, {}, deadline);
        states->clear();
        for (const SqlRow& row : reply.rows) states->push_back(rangeFrom(text(row[0]), row, 1));
        return reply.answer;
    }

    LedgerAnswer createRange(const RangeState& range) override {
        const Clock::time_point deadline = Clock::now() + callLimit;
        const int64_t next = range.next == 0 ? range.first : range.next;
        const std::vector<SqlValue> values = {range.name, std::to_string(range.first), std::to_string(range.last),
                                              std::to_string(next), range.rehearsal ? "true" : "false"};
        const std::string description = describe();
        Reply reply = call(
            [values, description](OdbcSession& session, Result* result) {
                result->ok = createInTransaction(session, values, description, result);
            },
            deadline);
        if (reply.answer.what != LedgerAnswer::ok) {
            for (const auto& rule : rangeRules) {
                if (reply.answer.message.find(rule.constraint) != std::string::npos) {
                    reply.answer.message = "range " + range.name + " (" + span(range) + ") can't be made: " +
                                           rule.meaning + " (" + reply.answer.message + ")";
                }
            }
            return reply.answer;
        }
        const RangeState made = rangeFrom(range.name, reply.rows.at(0), 0);
        if (made.first != range.first || made.last != range.last || made.rehearsal != range.rehearsal) {
            return refusedAnswer("range " + range.name + " exists already, as " + span(made) +
                                 (made.rehearsal ? " for rehearsals" : "") + ", next " + std::to_string(made.next));
        }
        return {};
    }

    // Every statement in one read-only snapshot, so the parts agree while
    // the stations go on recording.
    LedgerAnswer report(const ReportQuery& query, ReportFigures* figures) override {
        std::vector<RangeState> states;
        const LedgerAnswer answer = ranges(&states);
        if (answer.what != LedgerAnswer::ok) return answer;
        const std::vector<std::string> statements = reportStatements(query);
        auto results = std::make_shared<std::vector<std::vector<SqlRow>>>(statements.size());
        const Reply reply = call(
            [statements, results](OdbcSession& session, Result* result) {
                if (!session.beginTransaction(&result->error)) return;
                std::vector<SqlRow> there;
                bool ok = session.run(reportSettings, {}, nullptr, &result->error) &&
                          session.run(summaryThere, {}, &there, &result->error);
                if (ok && text(there.at(0).at(0)) != "true") {
                    result->refusal = noSummary;
                    ok = false;
                }
                for (size_t i = 0; ok && i < statements.size(); ++i) {
                    ok = session.run(statements[i], {}, &(*results)[i], &result->error);
                }
                OdbcError ending;
                session.endTransaction(false, &ending);
                result->ok = ok;
            },
            Clock::now() + reportLimit);
        if (reply.answer.what != LedgerAnswer::ok) return reply.answer;
        reportFromRows(*results, states, figures);
        return {};
    }

    std::string spoolFile() const override { return spool_.file(); }
    size_t waitingRows() override { return spool_.waiting(); }

private:
    // Makes the tables where missing and the range, in one transaction; the
    // range as the database holds it in result->rows.
    static bool createInTransaction(OdbcSession& session, const std::vector<SqlValue>& values,
                                    const std::string& description, Result* result) {
        if (!session.beginTransaction(&result->error)) return false;
        std::vector<SqlRow> rows;
        bool ok = session.run(creatorsLock, {}, nullptr, &result->error) &&
                  session.run(schemaThere, {}, &rows, &result->error);
        if (ok && text(rows.at(0)[0]) != "true") ok = session.run(ledgerSchema, {}, nullptr, &result->error);
        if (ok) ok = session.run(versionSql, {}, &rows, &result->error);
        if (ok && (rows.empty() || text(rows[0][0]) != std::to_string(ledgerSchemaVersion))) {
            result->refusal = versionRefusal(description, rows.empty() ? "none" : text(rows[0][0]));
            ok = false;
        }
        ok = ok && session.run(insertRange, values, nullptr, &result->error) &&
             session.run(rangeSql, {values[0]}, &result->rows, &result->error);
        OdbcError ending;
        if (!session.endTransaction(ok, &ending) && ok) {
            result->error = ending;
            ok = false;
        }
        return ok;
    }

    static LedgerAnswer refusedAnswer(const std::string& message) { return {LedgerAnswer::refused, message}; }

    static std::string versionRefusal(const std::string& description, const std::string& found) {
        return description + " holds a ledger of version " + found + ", and this program knows version " +
               std::to_string(ledgerSchemaVersion) + " only";
    }

    // ", whose ranges are a, b", or nothing when they can't be read.
    std::string rangeNames(Clock::time_point deadline) {
        const Reply reply = execute(rangesSql, {}, deadline);
        if (reply.answer.what != LedgerAnswer::ok) return "";
        std::string names;
        for (const SqlRow& row : reply.rows) names += (names.empty() ? "" : ", ") + text(row[0]);
        return names.empty() ? ", which has no range yet" : ", whose ranges are " + names;
    }

    std::string noAnswer() const {
        return describe() + " did not answer within " + std::to_string(callLimit.count()) + " s";
    }

    // Runs `work` on the link; a connection found broken that this call
    // didn't make (the server restarted since the last call) is made anew
    // and the work run once more. Every statement the ledger runs may run
    // twice: each is idempotent by its run id or its range's name.
    Reply call(const std::function<void(OdbcSession&, Result*)>& work, Clock::time_point deadline) {
        bool unsure = false;  // an attempt before may have done the work, its answer lost with the connection
        for (int attempt = 1;; ++attempt) {
            Reply reply;
            reply.unsure = unsure;
            if (Clock::now() >= deadline) {
                // Spent on the calls before this one (the spool's rows).
                reply.answer = {LedgerAnswer::unavailable, noAnswer()};
                return reply;
            }
            auto result = std::make_shared<Result>();
            const LinkOutcome outcome = link_.run(
                [work, result](OdbcSession& session) {
                    work(session, result.get());
                    if (!result->ok && result->error.connectionFailed()) session.disconnect();
                },
                deadline);
            if (outcome.what == LinkOutcome::noAnswer) {
                reply.answer = {LedgerAnswer::unavailable, noAnswer()};
                reply.unsure = unsure || outcome.workBegun;
                return reply;
            }
            if (outcome.what == LinkOutcome::unreachable) {
                reply.answer = {LedgerAnswer::unavailable, "no connection to " + describe() + ": " + outcome.error.message};
                return reply;
            }
            if (result->ok) {
                reply.rows = std::move(result->rows);
                return reply;
            }
            if (!result->refusal.empty()) {
                reply.answer = refusedAnswer(result->refusal);
                return reply;
            }
            reply.answer = {LedgerAnswer::refused, driverWords(result->error.message)};
            for (const auto& state : driverStates) {
                if (result->error.state.rfind(state.state, 0) == 0) {
                    reply.answer = {state.what, reply.answer.message + state.hint};
                    break;
                }
            }
            if (!result->error.connectionFailed()) return reply;
            reply.unsure = unsure = true;
            reply.answer.message = "the connection to " + describe() + " broke: " + reply.answer.message;
            if (outcome.freshConnection || attempt == 2) return reply;
        }
    }

    Reply execute(const std::string& sql, const std::vector<SqlValue>& parameters, Clock::time_point deadline) {
        return call(
            [sql, parameters](OdbcSession& session, Result* result) {
                result->ok = session.run(sql, parameters, &result->rows, &result->error);
            },
            deadline);
    }

    // A take sent but not answered: its outcome row waits in the spool, to
    // be settled once the database answers (settle()).
    void keepLostTake(const LedgerRow& started) {
        LedgerRow outcome = started;
        outcome.serial.clear();
        outcome.result = resultRefused;
        outcome.step = stepTakeAnswerLost;
        outcome.status.clear();
        outcome.detail = "the serial was taken as the link to the ledger failed, and the answer never reached the "
                         "station: no bridge got it";
        std::string error;
        spool_.keep(outcome, &error);
    }

    // The lost take's outcome: recorded with the serial the take did get;
    // dropped once it is clear that it got none.
    Reply settle(const LedgerRow& lost, Clock::time_point deadline) {
        Reply reply = execute(startedSerialSql, {lost.run}, deadline);
        if (reply.answer.what != LedgerAnswer::ok) return reply;
        if (!reply.rows.empty()) {
            LedgerRow outcome = lost;
            outcome.serial = text(reply.rows[0][0]);
            return execute(insertRow, rowValues(outcome), deadline);
        }
        int64_t asked = 0;
        utcSeconds(lost.time, &asked);
        if (nowSeconds() - asked < settleSeconds) {
            reply.answer = {LedgerAnswer::unavailable, "run " + lost.run + " asked for a serial and lost the answer; "
                                                       "whether it got one is known " +
                                                           std::to_string(settleSeconds) + " s after it asked"};
        }
        return reply;
    }

    // Hands the spool's rows to the database in order until `deadline`; the
    // rows still waiting, and in *why the reason the first of them waits.
    size_t deliver(Clock::time_point deadline, std::string* why) {
        if (spool_.waiting() == 0) return 0;
        return spool_.deliver([&](const LedgerRow& row) {
            const Reply reply = row.step == stepTakeAnswerLost ? settle(row, deadline)
                                                                : execute(insertRow, rowValues(row), deadline);
            if (reply.answer.what != LedgerAnswer::ok) *why = reply.answer.message;
            return reply.answer.what == LedgerAnswer::ok;
        });
    }

    DatabaseWhere where_;
    Spool spool_;
    OdbcLink link_;
};

}  // namespace

std::unique_ptr<Ledger> openDatabaseLedger(const std::string& where, const std::string& spool, std::string* error) {
    DatabaseWhere database;
    if (!readDatabaseWhere(where, &database, error)) return nullptr;
    return std::make_unique<DatabaseLedger>(std::move(database), spool.empty() ? defaultSpoolFile(where, "") : spool);
}
