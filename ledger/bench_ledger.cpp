// Times taking a serial with its started row from the database ledger over
// loopback, with one station taking and with four at once, each through its
// own connection as the station's role; and the supervisor's report of a
// journal of REPORT_ROWS rows on the file ledger and on the database, and a
// take from that database:
//   STELLOPROG_PG_CLUSTER=<cluster file> bench_ledger [TAKES_PER_STATION [REPORT_ROWS]]
// (scripts/dev.sh bench starts the cluster). Prints the median and the 99th
// percentile of one take, and each report's time. A benchmark, not a test: it
// fails only when a take or a report fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>

#include "ledger/database_ledger.h"
#include "ledger/file_ledger.h"
#include "ledger/journal_csv.h"
#include "ledger/report.h"
#include "tests/pg_cluster.h"

namespace {

// The time of each take, in milliseconds, of `stations` stations at once;
// empty when a take failed.
std::vector<double> takeTimes(const PgCluster& cluster, const std::string& database, const std::string& range,
                              int stations, int takes) {
    std::vector<std::vector<double>> times(stations);
    std::vector<std::string> failures(stations);
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            std::string error;
            const std::string spool = "/tmp/stelloprog-bench-spool-" + std::to_string(s) + ".csv";
            const std::unique_ptr<Ledger> ledger = openDatabaseLedger(cluster.uri(cluster.station, database), spool, &error);
            LedgerRow started;
            started.time = "2026-01-31T14:05:09Z";
            started.station = "bench-" + std::to_string(s);
            started.mode = modeProduction;
            started.range = range;
            started.part = "CP2102";
            started.result = resultStarted;
            for (int i = 0; i < takes && failures[s].empty(); ++i) {
                started.run = newRunId();
                const auto start = std::chrono::steady_clock::now();
                const TakenSerial taken = ledger->take(started);
                times[s].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                if (taken.answer.what != LedgerAnswer::ok) failures[s] = taken.answer.message;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<double> all;
    for (int s = 0; s < stations; ++s) {
        if (!failures[s].empty()) {
            fprintf(stderr, "bench_ledger: a take failed: %s\n", failures[s].c_str());
            return {};
        }
        all.insert(all.end(), times[s].begin(), times[s].end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

// The report's journal: bridges 5 s apart over six stations, each a started
// row and its outcome 3 s later: 90 in 100 PASS, 7 FAIL at the check with one
// of five details, 3 REFUSED at the write. The same rows for both ledgers:
// the file ledger's written here, the database's made by the server.
const int64_t reportStart = 1767225600;  // 2026-01-01T00:00:00Z
const char* const outcomeSql =
    "CASE WHEN g % 100 < 90 THEN 'PASS' WHEN g % 100 < 97 THEN 'FAIL' ELSE 'REFUSED' END";

void writeReportJournal(const std::string& file, int64_t bridges) {
    std::ofstream out(file, std::ios::binary);
    out << journalHeader;
    LedgerRow row;
    row.mode = modeProduction;
    row.range = "default";
    row.part = "CP2102";
    for (int64_t g = 0; g < bridges; ++g) {
        row.time = utcText(reportStart + g * 5);
        row.station = "station-" + std::to_string(g % 6);
        row.run = "run-" + std::to_string(g);
        row.serial = std::to_string(1000000 + g);
        row.result = resultStarted;
        row.step = row.status = row.detail = "";
        out << journalLine(row);
        row.time = utcText(reportStart + g * 5 + 3);
        const int64_t kind = g % 100;
        row.result = kind < 90 ? resultPass : kind < 97 ? resultFail : resultRefused;
        row.step = kind < 90 ? "" : kind < 97 ? "check" : "write";
        row.status = kind < 90 ? "" : kind < 97 ? "0" : std::to_string(g % 3);
        row.detail = kind < 90 ? "every field read back as written"
                     : kind < 97 ? "field " + std::to_string(g % 5) + " read back differs"
                                 : "the write failed";
        out << journalLine(row);
    }
}

std::string reportSql(int64_t bridges) {
    const std::string n = std::to_string(bridges);
    return "INSERT INTO stelloprog.journal (time, station, mode, range, run, serial, result, step, status, detail) "
           "SELECT to_timestamp(" + std::to_string(reportStart) + " + g * 5 + o * 3), 'station-' || (g % 6), "
           "'production', 'default', 'run-' || g, 1000000 + g, CASE WHEN o = 0 THEN 'started' ELSE " + outcomeSql +
           " END, CASE WHEN o = 0 OR g % 100 < 90 THEN '' WHEN g % 100 < 97 THEN 'check' ELSE 'write' END, "
           "CASE WHEN o = 0 OR g % 100 < 90 THEN '' WHEN g % 100 < 97 THEN '0' ELSE (g % 3)::text END, "
           "CASE WHEN o = 0 THEN '' WHEN g % 100 < 90 THEN 'every field read back as written' "
           "WHEN g % 100 < 97 THEN 'field ' || (g % 5) || ' read back differs' ELSE 'the write failed' END "
           "FROM generate_series(0, " + n + " - 1) g, (VALUES (0), (1)) AS outcome(o) ORDER BY g, o; "
           "UPDATE stelloprog.ranges SET next = 1000000 + " + n + " WHERE name = 'default'; "
           "ANALYZE stelloprog.journal";
}

// The report's time in seconds, of the whole journal or of one shift (8
// hours of its middle); -1 when it failed.
double timeReport(Ledger& ledger, bool shift, ReportFigures* figures) {
    ReportQuery query;
    if (shift) {
        query.from = reportStart + 14 * 86400 + 6 * 3600;
        query.to = query.from + 8 * 3600;
    }
    const auto start = std::chrono::steady_clock::now();
    const LedgerAnswer answer = ledger.report(query, figures);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (answer.what != LedgerAnswer::ok) {
        fprintf(stderr, "bench_ledger: the report failed: %s\n", answer.message.c_str());
        return -1;
    }
    return seconds;
}

void printReportTime(const char* kind, bool shift, double seconds, const ReportFigures& f) {
    printf("  %-10s %-13s %6.2f s  (%lld rows, %lld bridges, %lld PASS, first-pass %lld of %lld)\n", kind, shift ? "one shift" : "whole journal",
           seconds, static_cast<long long>(f.rows), static_cast<long long>(f.all.bridges), static_cast<long long>(f.all.pass),
           static_cast<long long>(f.all.firstPassed), static_cast<long long>(f.all.firstAttempts));
}

// The report of `rows` rows on files, then on the database as the stations' role.
bool benchReport(const PgCluster& cluster, const std::string& database, int64_t rows) {
    const int64_t bridges = rows / 2;
    printf("the supervisor's report of a journal of %lld rows on each ledger: whole twice, then one shift\n",
           static_cast<long long>(bridges * 2));
    RangeState range;
    range.name = "default";
    range.first = 1000000;
    range.last = 1000000 + static_cast<int32_t>(bridges) + 999;
    std::string error;
    const std::string folder = "/tmp/stelloprog-bench-report";
    std::filesystem::remove_all(folder);
    const std::unique_ptr<Ledger> files = openFileLedger(folder, folder + ".spool", &error);
    if (files->createRange(range).what != LedgerAnswer::ok) return false;
    writeReportJournal(folder + "/journal.csv", bridges);
    for (const bool shift : {false, false, true}) {
        ReportFigures figures;
        const double seconds = timeReport(*files, shift, &figures);
        if (seconds < 0) return false;
        printReportTime("files", shift, seconds, figures);
    }
    std::filesystem::remove_all(folder);

    const std::unique_ptr<Ledger> admin =
        openDatabaseLedger(cluster.uri(cluster.admin, database), "/tmp/stelloprog-bench-spool-admin.csv", &error);
    OdbcError failed;
    if (admin->createRange(range).what != LedgerAnswer::ok ||
        !runSql(cluster, cluster.admin, database, reportSql(bridges), nullptr, &failed)) {
        fprintf(stderr, "bench_ledger: the database's journal wasn't made: %s\n", failed.message.c_str());
        return false;
    }
    const std::unique_ptr<Ledger> station =
        openDatabaseLedger(cluster.uri(cluster.station, database), "/tmp/stelloprog-bench-spool-report.csv", &error);
    for (const bool shift : {false, false, true}) {
        ReportFigures figures;
        const double seconds = timeReport(*station, shift, &figures);
        if (seconds < 0) return false;
        printReportTime("PostgreSQL", shift, seconds, figures);
    }
    // Each appended row keeps the report's summary: its cost stays that of
    // a few index reads whatever the journal holds.
    const std::vector<double> times = takeTimes(cluster, database, range.name, 1, 100);
    if (times.empty()) return false;
    printf("taking a serial with its started row from that database: median %6.2f ms, 99th percentile %6.2f ms (%zu takes)\n",
           times[times.size() / 2], times[times.size() * 99 / 100], times.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int takes = argc > 1 ? atoi(argv[1]) : 500;
    const int64_t reportRows = argc > 2 ? atoll(argv[2]) : 1000000;
    PgCluster cluster;
    std::string error;
    if (takes < 1 || !pgCluster(&cluster, &error)) {
        fprintf(stderr, "usage: STELLOPROG_PG_CLUSTER=<cluster file> bench_ledger [TAKES_PER_STATION [REPORT_ROWS]]\n%s\n",
                error.c_str());
        return 2;
    }
    ScratchDatabase database(cluster);
    if (!database.error().empty()) {
        fprintf(stderr, "bench_ledger: %s\n", database.error().c_str());
        return 1;
    }
    printf("taking a serial with its started row from PostgreSQL over 127.0.0.1, %d takes per station\n", takes);
    for (const int stations : {1, 4}) {
        RangeState range;
        range.name = "bench" + std::to_string(stations);
        range.first = stations * 1000000;
        range.last = range.first + stations * takes - 1;
        const std::unique_ptr<Ledger> admin =
            openDatabaseLedger(cluster.uri(cluster.admin, database.name()), "/tmp/stelloprog-bench-spool-admin.csv", &error);
        const LedgerAnswer made = admin->createRange(range);
        if (made.what != LedgerAnswer::ok) {
            fprintf(stderr, "bench_ledger: %s\n", made.message.c_str());
            return 1;
        }
        const std::vector<double> times = takeTimes(cluster, database.name(), range.name, stations, takes);
        if (times.empty()) return 1;
        printf("  %d station%s at once: median %6.2f ms, 99th percentile %6.2f ms (%zu takes)\n", stations,
               stations == 1 ? " " : "s", times[times.size() / 2], times[times.size() * 99 / 100], times.size());
    }
    ScratchDatabase reportDatabase(cluster);
    if (!reportDatabase.error().empty() || !benchReport(cluster, reportDatabase.name(), reportRows)) return 1;
    return 0;
}
