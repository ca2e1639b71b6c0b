// Times taking a serial with its started row from the database ledger over
// loopback, with one station taking and with four at once, each through its
// own connection as the station's role:
//   STELLOPROG_PG_CLUSTER=<cluster file> bench_ledger [TAKES_PER_STATION]
// (scripts/dev.sh bench starts the cluster). Prints the median and the 99th
// percentile of one take. A benchmark, not a test: it fails only when a take
// fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ledger/database_ledger.h"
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

}  // namespace

int main(int argc, char** argv) {
    const int takes = argc > 1 ? atoi(argv[1]) : 500;
    PgCluster cluster;
    std::string error;
    if (takes < 1 || !pgCluster(&cluster, &error)) {
        fprintf(stderr, "usage: STELLOPROG_PG_CLUSTER=<cluster file> bench_ledger [TAKES_PER_STATION]\n%s\n",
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
    return 0;
}
