// stelloprog-station on a PostgreSQL ledger: the real program against the
// simulated bridge and the tests' cluster, on Linux and under Wine (whose
// programs reach the host's unixODBC of their bitness). Ranges made and
// shown, a bridge taken from the database, a rehearsal kept off a production
// range, a database out of reach, and four stations at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "tests/pg_cluster.h"
#include "tests/program_run.h"
#include "tests/tcp_relay.h"
#include "tests/test_support.h"


namespace {

const std::string oneBridge = R"({"bridges": [{}]})";

std::string simulated(const std::string& lines) {
    std::string out;
    for (size_t at = 0, end; at < lines.size(); at = end + 1) {
        end = lines.find('\n', at);
        out += "SIMULATED " + lines.substr(at, end - at) + "\n";
    }
    return platformText(out);
}

class StationDatabase : public PgTest {
protected:
    // The ledger as a role reaches it: an ODBC connection string, which the
    // Linux and the Windows programs take alike.
    std::string ledger(const PgRole& role) const {
        return "odbc:" + cluster.connectionString(role, database->name());
    }

    // The station run in `dir` (below the test's folder) on a fresh bridge.
    ProgramResult station(const std::vector<std::string>& args, const std::string& dir = "station") {
        ProgramCase c;
        c.name = "station";
        c.program = stationProgram;
        c.state = oneBridge;
        c.args = args;
        return runProgram(c, folder + "/" + dir);
    }

    void makeRange(const std::string& name, int first, int last, bool rehearsal) {
        std::vector<std::string> args = {"--ledger", ledger(cluster.admin), "--spool", "admin.csv", "--create-range",
                                         name, std::to_string(first), std::to_string(last)};
        if (rehearsal) args.push_back("--rehearsal");
        const ProgramResult made = station(args, "admin");
        ASSERT_EQ(made.code, platformExitCode(0)) << made.out << made.err;
    }

    std::vector<std::string> column(const std::string& sql) {
        std::vector<SqlRow> rows;
        OdbcError error;
        EXPECT_TRUE(runSql(cluster, cluster.super, database->name(), sql, &rows, &error)) << error.message;
        std::vector<std::string> values;
        for (const SqlRow& row : rows) values.push_back(row.empty() || !row[0] ? "" : *row[0]);
        return values;
    }
};

// The administrator makes a rehearsal range (and the tables with it); a
// station shows it and programs a bridge with its first number, every row in
// the journal table, the bridge's rows sharing one run.
TEST_F(StationDatabase, MakesARangeShowsItAndTakesFromIt) {
    makeRange("rehearse", 1000, 1999, true);
    const std::string where = ledger(cluster.station);
    const ProgramResult status = station({"--ledger", where, "--status", "--spool", "spool.csv"});
    EXPECT_EQ(status.code, platformExitCode(0)) << status.err;
    EXPECT_NE(status.out.find(simulated("range rehearse: 1000 to 1999, next 1000, 1000 left, for rehearsals\n")),
              std::string::npos)
        << status.out;

    const ProgramResult run = station(
        {"--ledger", where, "--range", "rehearse", "--station", "H", "--vid", "--pid", "--lock", "--once"});
    EXPECT_EQ(run.code, platformExitCode(0)) << run.out << run.err;
    EXPECT_EQ(run.out, simulated("bridge at simulated-bridge-0\n  CP2102, carries \"0001\"\n"
                                 "  taking a serial from range rehearse\n  writing 00 001 000\n  checking\n"
                                 "  locking\nPASS serial 00 001 000, CP2102 at simulated-bridge-0: every field read "
                                 "back as written, locked\n"
                                 "stopped; this session: 1 PASS, 0 FAIL, 0 REFUSED, 0 already programmed\n"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(column("SELECT result || ' ' || coalesce(serial::text, '-') || ' ' || mode || ' ' || station "
                     "FROM stelloprog.journal ORDER BY id"),
              (std::vector<std::string>{"station start - simulated H", "started 1000 simulated H",
                                        "PASS 1000 simulated H", "station stop - simulated H"}));
    EXPECT_EQ(column("SELECT count(DISTINCT run) FROM stelloprog.journal WHERE serial = 1000"),
              std::vector<std::string>{"1"});
}

// A rehearsal on the simulated bridge never takes a production number.
TEST_F(StationDatabase, ARehearsalIsKeptOffAProductionRange) {
    makeRange("line", 5000, 5999, false);
    const ProgramResult run =
        station({"--ledger", ledger(cluster.station), "--range", "line", "--vid", "--once", "--spool", "spool.csv"});
    EXPECT_EQ(run.code, platformExitCode(3));
    EXPECT_EQ(run.err, simulated("stelloprog-station: range line is for production: a simulated run may not use it\n"));
    for (const std::string& call : run.calls) EXPECT_EQ(call.find("Set"), std::string::npos) << call;
    EXPECT_EQ(column("SELECT next FROM stelloprog.ranges WHERE name = 'line'"), std::vector<std::string>{"5000"});
}

// Who may not use the ledger is told the driver's reason before any bridge,
// and no password is ever printed.
TEST_F(StationDatabase, SaysWhyTheLedgerCantBeUsed) {
    makeRange("rehearse", 1000, 1999, true);
    PgRole wrong = cluster.station;
    wrong.password = "not-the-password";
    PgCluster gone = cluster;
    gone.port = "1";  // nothing listens there
    const struct {
        const char* what;
        std::string where;
        const char* says;
    } cases[] = {
        {"wrong password", ledger(wrong), "password authentication failed"},
        {"unknown database", "odbc:" + cluster.connectionString(cluster.station, "no_such_database"),
         "no_such_database"},
        {"a role without rights", ledger(cluster.outsider), "permission denied"},
        {"no server", "odbc:" + gone.connectionString(cluster.station, database->name()), "port 1 failed"},
    };
    for (const auto& c : cases) {
        const ProgramResult run = station({"--ledger", c.where, "--range", "rehearse", "--once", "--spool", "s.csv"});
        EXPECT_EQ(run.code, platformExitCode(3)) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << "\n" << run.err;
        EXPECT_EQ(run.err.find("not-the-password"), std::string::npos) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        for (const std::string& call : run.calls) EXPECT_EQ(call.find("Set"), std::string::npos) << call;
    }
}

// The database goes out of reach while the station runs: the bridge in hand
// is refused before anything is written, its rows wait in the spool, and
// once the database answers again they arrive, once each, before the next
// bridge's. The third bridge takes the range's last number, which ends the
// station.
TEST_F(StationDatabase, AnOutageRefusesTheBridgeAndSpoolsItsRows) {
    makeRange("rehearse", 1000, 1001, true);
    TcpRelay relay(std::stoi(cluster.port));
    PgCluster relayed = cluster;
    relayed.port = std::to_string(relay.port());
    ProgramCase c;
    c.name = "outage";
    c.program = stationProgram;
    c.state = bridges({});
    c.args = {"--ledger", "odbc:" + relayed.connectionString(cluster.station, database->name()), "--range",
              "rehearse", "--station", "H", "--spool", "spool.csv"};
    const StartedProgram running = startProgram(c, folder + "/loop");
    ASSERT_TRUE(printedTimes(running, "waiting for a bridge"));
    plugBridges(running, bridges({bridgeAt(2, "0001")}));
    ASSERT_TRUE(printedTimes(running, "remove the bridge"));
    plugBridges(running, bridges({}));
    ASSERT_TRUE(printedTimes(running, "waiting for a bridge", 2));

    relay.set(TcpRelay::silent);
    relay.cut();
    plugBridges(running, bridges({bridgeAt(3, "0002")}));
    EXPECT_TRUE(printedTimes(running, "remove the bridge", 2, 60));
    plugBridges(running, bridges({}));
    ASSERT_TRUE(printedTimes(running, "waiting for a bridge", 3));

    relay.set(TcpRelay::passing);
    relay.cut();
    // The range's last number: the station stops after this bridge.
    plugBridges(running, bridges({bridgeAt(4, "0003")}));
    const ProgramResult r = finishProgram(c, running);
    EXPECT_EQ(r.code, platformExitCode(3));

    EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 000, CP2102 at /dev/bus/usb/001/002"), 1u) << r.out;
    EXPECT_EQ(occurrences(r.out, "REFUSED serial \"0002\" kept, CP2102 at /dev/bus/usb/001/003: the ledger can't be "
                                 "reached: "),
              1u)
        << r.out;
    EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 001, CP2102 at /dev/bus/usb/001/004"), 1u) << r.out;
    EXPECT_NE(r.err.find("kept in spool.csv"), std::string::npos) << r.err;
    for (const std::string& call : r.calls) {
        EXPECT_FALSE(call.rfind("Set", 0) == 0 && call.find("\"0002\"") != std::string::npos) << call;
    }
    EXPECT_EQ(column("SELECT result || ' ' || coalesce(serial::text, '-') || ' ' || coalesce(path, '-') "
                     "FROM stelloprog.journal WHERE result NOT IN ('station stop', 'range used up') ORDER BY id"),
              (std::vector<std::string>{"station start - ", "started 1000 /dev/bus/usb/001/002",
                                        "PASS 1000 /dev/bus/usb/001/002", "range low - ", "REFUSED - /dev/bus/usb/001/003",
                                        "started 1001 /dev/bus/usb/001/004", "PASS 1001 /dev/bus/usb/001/004"}));
}

// Stations killed (SIGKILL) at random moments: no serial went into two
// bridges, each one written is started in the journal, and a clean run
// afterwards takes a number past them all.
TEST_F(StationDatabase, KilledAtRandomMomentsNoSerialTwice) {
    if (underWine()) GTEST_SKIP() << "killing is tried on Linux";
    makeRange("rehearse", 1, 100000, true);
    ProgramCase c;
    c.name = "killed";
    c.program = stationProgram;
    c.state = oneBridge;
    c.args = {"--ledger", ledger(cluster.station), "--range", "rehearse", "--vid", "--lock", "--once", "--spool",
              "spool.csv"};
    const std::string dir = folder + "/killed";
    const auto before = std::chrono::steady_clock::now();
    runProgram(c, dir);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
    std::mt19937 random(20261213);
    std::vector<int> written;
    for (int run = 0; run < 30; ++run) {
        const StartedProgram p = startProgram(c, dir);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() + 1)));
        kill(p.pid, SIGKILL);
        const ProgramResult r = finishProgram(c, p);
        for (const std::string& call : r.calls) {
            if (call.rfind("SetSerialNumber(\"", 0) == 0 && call.find(") = 0") != std::string::npos) {
                std::string digits;
                for (char d : call.substr(17, 10)) digits += d == ' ' ? "" : std::string(1, d);
                written.push_back(std::stoi(digits));
            }
        }
    }
    const std::set<int> distinct(written.begin(), written.end());
    EXPECT_EQ(distinct.size(), written.size()) << "a serial went into two bridges";
    std::set<int> started;
    for (const std::string& serial : column("SELECT serial FROM stelloprog.journal WHERE result = 'started'")) {
        started.insert(std::stoi(serial));
    }
    for (int s : written) EXPECT_EQ(started.count(s), 1u) << s << " written, never started";
    const ProgramResult last = runProgram(c, dir);
    EXPECT_EQ(last.code, 0) << last.err;
    const std::vector<std::string> lastPass = column("SELECT serial FROM stelloprog.journal WHERE result = 'PASS' "
                                                     "ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(lastPass.size(), 1u);
    EXPECT_GT(std::stoi(lastPass[0]), *started.rbegin()) << "the clean run's number is past every one started";
}

// Four stations on one range at once, each its own folder and bridge: every
// serial once, none skipped. Under Wine a run starts far slower, so there
// each station programs fewer bridges.
TEST_F(StationDatabase, FourStationsAtOnceTakeEverySerialOnce) {
    const int stations = 4, each = underWine() ? 25 : 250;
    makeRange("rehearse", 1, stations * each, true);
    const std::string where = ledger(cluster.station);
    std::vector<int> failed(stations);
    std::vector<std::string> why(stations);
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            ProgramCase c;
            c.name = "station";
            c.program = stationProgram;
            c.state = oneBridge;
            c.args = {"--ledger", where, "--range", "rehearse", "--station", "S" + std::to_string(s), "--once",
                      "--spool", "spool.csv"};
            for (int i = 0; i < each; ++i) {
                const ProgramResult r = runProgram(c, folder + "/s" + std::to_string(s));
                if (r.code != platformExitCode(0)) {
                    ++failed[s];
                    why[s] += "exit " + std::to_string(r.code) + ": " + r.out + r.err;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int s = 0; s < stations; ++s) EXPECT_EQ(failed[s], 0) << "station " << s << ":\n" << why[s];
    const std::vector<std::string> passed =
        column("SELECT serial FROM stelloprog.journal WHERE result = 'PASS' ORDER BY serial");
    ASSERT_EQ(passed.size(), size_t(stations * each));
    for (size_t i = 0; i < passed.size(); ++i) ASSERT_EQ(passed[i], std::to_string(i + 1)) << "a serial skipped or twice";
    EXPECT_EQ(column("SELECT count(DISTINCT station) FROM stelloprog.journal"), std::vector<std::string>{"4"});
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    addPgClusterEnvironment();
    return RUN_ALL_TESTS();
}
