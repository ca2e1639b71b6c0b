// The ledger: where a station takes each bridge's serial number and records
// what became of the bridge. One interface, two implementations: a folder of
// files (the default) and a PostgreSQL database shared by a line's stations.
// The station above it never knows which one it has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ReportQuery;
struct ReportFigures;

// One row of the journal: an event of a station, or of one bridge's run.
struct LedgerRow {
    std::string time;          // UTC, ISO 8601: "2026-01-31T14:05:09Z"
    std::string station;       // the station's name (--station, default the host name)
    std::string mode;          // "production", or "simulated" for a rehearsal on the simulated bridge
    std::string range;         // the range the serial comes from
    std::string run;           // the run id: one per bridge, one per station event
    std::string path;          // the bridge's device path
    std::string part;          // "CP2102"
    std::string serialBefore;  // the serial string the bridge carried (the library's bytes)
    std::string serial;        // the number taken for the bridge, decimal; empty: none
    std::string result;        // one of the results below
    std::string step;          // where a FAIL or REFUSED stopped
    std::string status;        // the library status of that step, when there is one
    std::string detail;        // one line for the operator and the supervisor
};

// The results a row can carry.
extern const char* const resultStarted;       // a serial taken for a bridge
extern const char* const resultStationStart;  // detail: the options
extern const char* const resultStationStop;   // detail: the session's counts
extern const char* const resultUsedUp;        // the range has no number left
extern const char* const resultRangeLowered;  // the range's next was below what the journal has started
extern const char* const resultRangeLow;      // the range is down to its last numbers; detail: how many
// A bridge's outcome: every field read back as written (and locked where
// asked), a write or a check that went wrong, or nothing written.
extern const char* const resultPass;
extern const char* const resultFail;
extern const char* const resultRefused;
// A bridge seen again that carries a serial the ledger has as PASS: nothing
// written, no number taken.
extern const char* const resultAlreadyProgrammed;
// The program run after a PASS (same run id): its exit code or time-out in detail.
extern const char* const resultAfterPass;

// The step of the REFUSED row a database ledger records for a run whose take
// it sent but whose answer never came back (the link died around the
// commit): once the database answers again, the ledger looks the run up, and
// where it did take a serial, records REFUSED at this step with that serial,
// which no bridge got. Until then the row waits in the spool.
extern const char* const stepTakeAnswerLost;

extern const char* const modeProduction;
extern const char* const modeSimulated;

// A range of serial numbers and how far it is used.
struct RangeState {
    std::string name;
    int32_t first = 0;
    int32_t last = 0;
    int64_t next = 0;        // the number the next bridge gets; last + 1 once used up
    bool rehearsal = false;  // made for rehearsals: a database takes simulated runs only from such a range
    int64_t left() const { return next > last ? 0 : int64_t(last) - next + 1; }
};

// How a ledger call ended.
struct LedgerAnswer {
    enum What {
        ok,
        usedUp,       // take: the range has no number left; nothing taken
        unavailable,  // the ledger can't be reached now (a database down); try again with the next bridge
        refused,      // the ledger can't be used as it is (a missing range, a file no journal, no rights)
    } what = ok;
    std::string message;  // one line: what the ledger or its driver said; for ok, a note or empty
};

// A serial taken for a bridge, its `started` row recorded in the same step.
struct TakenSerial {
    LedgerAnswer answer;
    int32_t serial = 0;      // when answer.what == ok
    RangeState range;        // the range after the take, when answer.what == ok
};

// A row that reached the ledger, or waits in the spool for it.
struct Delivery {
    bool delivered = false;  // false: kept in the spool, `message` says why it didn't reach the ledger
    std::string message;
    size_t waiting = 0;      // rows still waiting in the spool after this one
};

class Ledger {
public:
    virtual ~Ledger() = default;

    // What the ledger is, for the operator: "the files in /srv/line3", "PostgreSQL at host:5432/db".
    virtual std::string describe() const = 0;

    // Checks, before any bridge, that `range` can be taken from by a station
    // in `mode` and that rows can be recorded; `notes` gets what the operator
    // should know (a range edited below its journal).
    virtual LedgerAnswer check(const std::string& range, const std::string& mode,
                               std::vector<std::string>* notes) = 0;

    // Takes the next serial of `started.range` and records `started` with it
    // (its serial filled in) in one atomic step: no number twice, none lost.
    // Each bridge's run id takes once: taken again, the same run gets the
    // same serial. After a take answered `unavailable` the ledger settles
    // that run by itself (stepTakeAnswerLost), so the next bridge needs a
    // new run id.
    virtual TakenSerial take(LedgerRow started) = 0;

    // Records a row: delivered, or kept in the spool and delivered once as
    // soon as the ledger answers (a row is never lost, never recorded twice).
    // A database ledger refuses at once, and doesn't keep, a row its journal
    // can't hold (a time not as above, a serial that is no number, an
    // unknown mode): delivered false, the message says which field.
    virtual Delivery record(const LedgerRow& row) = 0;

    // The last row the ledger holds for `serial` (a bridge's started,
    // outcome or seen-again row); found false when none. Its cost doesn't
    // grow with the journal: the station asks it for every bridge.
    virtual LedgerAnswer lastRowFor(int32_t serial, LedgerRow* row, bool* found) = 0;

    // Every range with its state.
    virtual LedgerAnswer ranges(std::vector<RangeState>* states) = 0;

    // Makes a range (and, in a database, the tables where they're missing).
    virtual LedgerAnswer createRange(const RangeState& range) = 0;

    // The supervisor's report (report.h): the figures of the journal's rows
    // within query's span, and of every range.
    virtual LedgerAnswer report(const ReportQuery& query, ReportFigures* figures) = 0;

    // The spool's file and the rows in it still waiting to be delivered.
    virtual std::string spoolFile() const = 0;
    virtual size_t waitingRows() = 0;
};

// Opens the ledger `where` names: a folder (the file ledger), a
// "postgresql://" URI or "odbc:" and an ODBC connection string or "DSN=name".
// Rows that can't reach it are spooled in `spool` (empty: the default spool
// file for that ledger). nullptr, and why in `error`, when it can't be opened.
std::unique_ptr<Ledger> openLedger(const std::string& where, const std::string& spool, std::string* error);

// Whether `text` is a whole number from `lowest` to `highest`: decimal
// digits with nothing but blanks or tabs around them ("1000-1999",
// "1000 to 1999", "1e3" are not).
bool wholeNumber(const std::string& text, int64_t lowest, int64_t highest, int64_t* value);

// Seconds since 1970 of a journal time "YYYY-MM-DDTHH:MM:SSZ"; false for any
// other form.
bool utcSeconds(const std::string& time, int64_t* seconds);
// And back: a journal time of seconds since 1970.
std::string utcText(int64_t seconds);

// A short fingerprint of a text: 16 hex digits (FNV-1a, 64 bits). Tells
// texts apart in a file name or an index, never against an adversary.
std::string fingerprint(const std::string& text);

// `where` as the operator may see it: a password in a URI or a connection
// string replaced by "***".
std::string withoutPassword(const std::string& where);

// A new run id: 32 hex digits from the system's random source.
std::string newRunId();
