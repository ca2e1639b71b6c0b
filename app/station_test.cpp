// stelloprog-station: its command line as a table, and the whole program
// against the simulated bridge on a file ledger: one bridge with --once, the
// ledger's own commands, the loop with bridges plugged and unplugged, kills
// at random moments and two stations sharing one ledger.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/station_options.h"
#include "ledger/journal_csv.h"
#include "tests/program_run.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// --- the command line ----------------------------------------------------------

TEST(StationOptions, EachOptionMeansOneThing) {
    const struct {
        std::vector<const char*> args;
        int what;
        const char* reasonOrSet;  // the refusal, or the options set as letters vprloscwg
    } cases[] = {
        {{"--ledger", "L"}, OptionsResult::run, ""},
        {{"--ledger", "L", "--vid", "--pid", "--lock", "--once"}, OptionsResult::run, "vplo"},
        {{"--ledger", "L", "--reset-pid"}, OptionsResult::run, "r"},
        {{"--ledger", "L", "--status"}, OptionsResult::run, "s"},
        {{"--ledger", "L", "--create-range", "a", "1", "9"}, OptionsResult::run, "c"},
        {{"--help"}, OptionsResult::help, ""},
        {{"--vid", "--help"}, OptionsResult::help, ""},
        {{"--version"}, OptionsResult::version, ""},
        {{}, OptionsResult::refused, "a station needs a ledger: --ledger FOLDER, a postgresql:// URI or odbc:..."},
        {{"--vid", "--once"}, OptionsResult::refused,
         "a station needs a ledger: --ledger FOLDER, a postgresql:// URI or odbc:..."},
        {{"--ledger", "L", "--pid", "--reset-pid"}, OptionsResult::refused, "--pid and --reset-pid exclude each other"},
        {{"--ledger", "L", "--reset-pid", "--pid"}, OptionsResult::refused, "--pid and --reset-pid exclude each other"},
        {{"--ledger", "L", "--vid", "--vid"}, OptionsResult::refused, "option --vid given twice"},
        {{"--ledger", "a", "--ledger", "b"}, OptionsResult::refused, "option --ledger given twice"},
        {{"-v"}, OptionsResult::refused, "unknown option '-v'"},
        {{"--VID"}, OptionsResult::refused, "unknown option '--VID'"},
        {{"--vid=1"}, OptionsResult::refused, "unknown option '--vid=1'"},
        {{"serial.txt"}, OptionsResult::refused, "unexpected argument 'serial.txt'"},
        {{"--ledger"}, OptionsResult::refused, "option --ledger needs LEDGER"},
        {{"--ledger", ""}, OptionsResult::refused, "option --ledger needs LEDGER"},
        // A value that begins with "--" is the next option, never a name.
        {{"--ledger", "--lock"}, OptionsResult::refused, "option --ledger needs LEDGER"},
        {{"--ledger", "L", "--range", "--lock"}, OptionsResult::refused, "option --range needs NAME"},
        {{"--ledger", "L", "--create-range", "a", "1"}, OptionsResult::refused,
         "option --create-range needs NAME FIRST LAST"},
        {{"--ledger", "L", "--create-range", "a", "1", "--lock"}, OptionsResult::refused,
         "option --create-range needs NAME FIRST LAST"},
        {{"--ledger", "L", "--status", "--create-range", "a", "1", "9"}, OptionsResult::refused,
         "--status and --create-range exclude each other"},
        {{"--ledger", "L", "--rehearsal"}, OptionsResult::refused, "--rehearsal goes with --create-range"},
        {{"--ledger", "L", "--status", "--lock"}, OptionsResult::refused,
         "--status programs no bridge: it takes no --vid, --pid, --reset-pid, --lock, --once, --rework or --after-pass"},
        {{"--ledger", "L", "--create-range", "a", "1", "9", "--after-pass", "p"}, OptionsResult::refused,
         "--create-range programs no bridge: it takes no --vid, --pid, --reset-pid, --lock, --once, --rework or "
         "--after-pass"},
        {{"--ledger", "L", "--rework"}, OptionsResult::run, "w"},
        {{"--ledger", "L", "--warn-left", "x"}, OptionsResult::refused,
         "--warn-left needs a whole number from 0 to 1000000"},
        {{"--ledger", "L", "--warn-left", "-1"}, OptionsResult::refused,
         "--warn-left needs a whole number from 0 to 1000000"},
        {{"--ledger", "L", "--warn-left", "1000001"}, OptionsResult::refused,
         "--warn-left needs a whole number from 0 to 1000000"},
        {{"--ledger", "L", "--warn-left", "99999999999"}, OptionsResult::refused,
         "--warn-left needs a whole number from 0 to 1000000"},
        {{"--ledger", "L", "--after-pass", "--lock"}, OptionsResult::refused, "option --after-pass needs PROGRAM"},
        {{"--ledger", "L", "--after-pass-timeout", "5"}, OptionsResult::refused,
         "--after-pass-timeout goes with --after-pass"},
        {{"--ledger", "L", "--after-pass", "p", "--after-pass-timeout", "0"}, OptionsResult::refused,
         "--after-pass-timeout needs a whole number of seconds from 1 to 1000000"},
        {{"--bad", "--help"}, OptionsResult::refused, "unknown option '--bad'"},
        {{"--ledger", "L", "--gang", "--once", "--nests", "n.txt"}, OptionsResult::run, "og"},
        {{"--ledger", "L", "--nests", "n.txt"}, OptionsResult::refused, "--nests goes with --gang"},
        {{"--ledger", "L", "--gang", "--nests"}, OptionsResult::refused, "option --nests needs FILE"},
        {{"--ledger", "L", "--status", "--gang"}, OptionsResult::refused,
         "--status programs no bridge: it takes no --gang or --nests"},
        {{"--ledger", "L", "--report", "--from", "2026-01-31", "--to", "2026-02-01", "--shift", "day", "--html",
          "r.html"},
         OptionsResult::run, ""},
        {{"--ledger", "L", "--from", "2026-01-31"}, OptionsResult::refused, "--from goes with --report"},
        {{"--ledger", "L", "--html", "r.html"}, OptionsResult::refused, "--html goes with --report"},
        {{"--ledger", "L", "--report", "--status"}, OptionsResult::refused, "--report and --status exclude each other"},
        {{"--ledger", "L", "--report", "--once"}, OptionsResult::refused,
         "--report programs no bridge: it takes no --vid, --pid, --reset-pid, --lock, --once, --rework or --after-pass"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"stelloprog-station"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const OptionsResult r = parseStationOptions(static_cast<int>(argv.size()), argv.data());
        std::string args;
        for (const char* a : c.args) args += std::string(a) + " ";
        ASSERT_EQ(r.what, c.what) << args;
        if (r.what == OptionsResult::refused) {
            EXPECT_EQ(r.reason, c.reasonOrSet) << args;
        } else if (r.what == OptionsResult::run) {
            const StationOptions& o = r.options;
            std::string set;
            for (const auto& flag : {std::make_pair(o.vid, 'v'), std::make_pair(o.pid, 'p'),
                                     std::make_pair(o.resetPid, 'r'), std::make_pair(o.lock, 'l'),
                                     std::make_pair(o.once, 'o'), std::make_pair(o.status, 's'),
                                     std::make_pair(o.createRange, 'c'), std::make_pair(o.rework, 'w'),
                                     std::make_pair(o.gang, 'g')}) {
                if (flag.first) set += flag.second;
            }
            EXPECT_EQ(set, c.reasonOrSet) << args;
        }
    }
    const char* argv[] = {"stelloprog-station", "--ledger", "L", "--range", "r7", "--station", "s2",
                          "--spool", "sp.csv"};
    const OptionsResult named = parseStationOptions(9, argv);
    EXPECT_EQ(named.options.ledger, "L");
    EXPECT_EQ(named.options.range, "r7");
    EXPECT_EQ(named.options.station, "s2");
    EXPECT_EQ(named.options.spool, "sp.csv");
    const char* create[] = {"stelloprog-station", "--ledger", "L", "--create-range", "r7", "1000", "1999"};
    const OptionsResult made = parseStationOptions(7, create);
    EXPECT_EQ(made.options.createName + " " + made.options.createFirst + " " + made.options.createLast,
              "r7 1000 1999");
    const char* none[] = {"stelloprog-station", "--ledger", "L"};
    EXPECT_EQ(parseStationOptions(3, none).options.range, "default");
    EXPECT_EQ(parseStationOptions(3, none).options.warnLeft, 100);
    const char* after[] = {"stelloprog-station", "--ledger", "L", "--warn-left", "0", "--after-pass", "label print",
                           "--after-pass-timeout", "7"};
    const OptionsResult labelled = parseStationOptions(9, after);
    EXPECT_EQ(labelled.options.warnLeft, 0);
    EXPECT_EQ(labelled.options.afterPass, "label print");
    EXPECT_EQ(labelled.options.afterPassSeconds, 7);
}

// --- the whole program, one bridge -------------------------------------------------

const std::string path = "simulated-bridge-0";  // the simulated bridge's own path
const std::string listing = "GetProductString(0, 2) = 0, \"" + path + "\"";
const std::string header = journalHeader;

// The journal with each row's time as T and its run ids as R1, R2, ... in
// the order they first appear, so a bridge's started and outcome rows show
// that they share one.
std::string maskedJournal(const std::string& text) {
    std::istringstream lines(text);
    std::map<std::string, std::string> runs;
    std::string out, line;
    bool first = true;
    while (std::getline(lines, line)) {
        size_t commas[5] = {};
        size_t at = 0;
        int found = 0;
        for (; found < 5 && (at = line.find(',', at)) != std::string::npos; ++at) commas[found++] = at;
        if (!first && found == 5) {
            const std::string run = line.substr(commas[3] + 1, commas[4] - commas[3] - 1);
            if (!run.empty() && runs.count(run) == 0) runs[run] = "R" + std::to_string(runs.size() + 1);
            line = "T" + line.substr(commas[0], commas[3] + 1 - commas[0]) + (run.empty() ? "" : runs[run]) +
                   line.substr(commas[4]);
        }
        out += line + (lines.eof() ? "" : "\n");
        first = false;
    }
    return out;
}

// A bridge's row: its run, what it carried, the serial and the rest.
std::string row(int run, const std::string& serialBefore, const std::string& serial, const std::string& rest,
                const std::string& part = "CP2102") {
    return "T,H,simulated,default,R" + std::to_string(run) + "," + path + "," + part + "," + serialBefore + "," +
           serial + "," + rest + "\n";
}

// A row of the station itself.
std::string event(int run, const std::string& result, const std::string& detail) {
    return "T,H,simulated,default,R" + std::to_string(run) + ",,,,," + result + ",,," + detail + "\n";
}

std::string started(int run, const std::string& serial) { return row(run, "0001", serial, "started,,,"); }

std::string stationStart(int run, const std::string& options = "--vid --pid --lock --once") {
    return event(run, "station start", "options: " + options);
}

std::string stationStop(int run, int pass, int fail, int refused, int seen = 0) {
    return event(run, "station stop", "\"this session: " + std::to_string(pass) + " PASS, " + std::to_string(fail) +
                                          " FAIL, " + std::to_string(refused) + " REFUSED, " + std::to_string(seen) +
                                          " already programmed\"");
}

const std::string countOne = "GetNumDevices() = 0, count 1";

// The station's poll that finds the bridge.
std::vector<std::string> listed() { return {countOne, listing}; }

std::string serialRead(const std::string& serial) { return "GetDeviceSerialNumber(1) = 0, \"" + serial + "\""; }

// The serial the listing gives for the bridge at index 0.
std::string serialListed(const std::string& serial) { return "GetProductString(0, 0) = 0, \"" + serial + "\""; }

// Opening the bridge at its path: listed with its serial, opened by index,
// the index confirmed to name the path still and the bridge to read the
// serial listed.
std::vector<std::string> opening(const std::string& serial = "0001") {
    return {countOne, listing, serialListed(serial), "Open(0) = 0", listing, serialRead(serial)};
}

// The open, the serial it carries and the gate on a genuine, unlocked CP2102.
std::vector<std::string> gate(const std::string& carried = "0001") {
    return join({opening(carried), {"GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 0",
                             "GetLockValue() = 0, 0"}});
}

std::vector<std::string> writes(bool vid, bool pid, const std::string& serial) {
    std::vector<std::string> calls;
    if (vid) calls.push_back("SetVid(0x10C4) = 0");
    if (pid) calls.push_back("SetPid(0x813F) = 0");
    calls.push_back("SetProductString(\"nolt Quintavelor\", 16, 1) = 0");
    calls.push_back("SetSerialNumber(\"" + serial + "\", 10, 1) = 0");
    calls.insert(calls.end(), {"SetSelfPower(1) = 0", "SetMaxPower(0) = 0", "SetDeviceVersion(0x0100) = 0",
                               "SetBaudRateConfig(32 x FE5F FF63 1 57600) = 0"});
    return calls;
}

// The check: the serial first, then the rest as written.
std::vector<std::string> reads(bool vid, bool pid, const std::string& serial, const std::string& readBack = "") {
    std::vector<std::string> calls = {serialRead(readBack.empty() ? serial : readBack)};
    if (vid) calls.push_back("GetDeviceVid() = 0, 0x10C4");
    if (pid) calls.push_back("GetDevicePid() = 0, 0x813F");
    calls.push_back("GetDeviceProductString(1) = 0, \"nolt Quintavelor\"");
    calls.insert(calls.end(), {"GetSelfPower() = 0, 1", "GetMaxPower() = 0, 0", "GetDeviceVersion() = 0, 0x0100",
                               "GetLockValue() = 0, 0"});
    return calls;
}

// The reset and the first poll after it, which finds the bridge answering
// at its path, carrying `serial`.
std::vector<std::string> resetAndBack(const std::string& serial) {
    return join({listed(), {"Reset() = 0", "Close() = 0"}, listed(), opening(serial), {"GetPartNumber() = 0, 0x02"}});
}

const std::vector<std::string> lockAndClose = {"SetLockValue() = 0", "GetLockValue() = 0, 1", "Close() = 0"};
const std::vector<std::string> justClose = {"Close() = 0"};

std::string said(const std::string& lines) {
    std::string out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) out += "SIMULATED " + line + "\n";
    return out;
}

std::string counts(int pass, int fail, int refused, int seen = 0) {
    return "this session: " + std::to_string(pass) + " PASS, " + std::to_string(fail) + " FAIL, " +
           std::to_string(refused) + " REFUSED, " + std::to_string(seen) + " already programmed\n";
}

// The line after each bridge of a loop, and the station's last.
std::string session(int pass, int fail, int refused, int seen = 0) { return counts(pass, fail, refused, seen); }
std::string stopped(int pass, int fail, int refused, int seen = 0) {
    return "stopped; " + counts(pass, fail, refused, seen);
}

// What the operator sees of a bridge before its outcome: its path, and
// once it passed the gate, its part and serial and each step.
std::string bridgeLine(const std::string& at = path) { return "bridge at " + at + "\n"; }
// Up to the step `upTo`: "writing", "checking" or "locking".
std::string steps(const std::string& serial, const std::string& upTo, const std::string& carried = "0001",
                  const std::string& at = path) {
    std::string out = bridgeLine(at) + "  CP2102, carries \"" + carried + "\"\n  taking a serial from range default\n" +
                      "  writing " + serial + "\n";
    if (upTo != "writing") out += "  checking\n";
    if (upTo == "locking") out += "  locking\n";
    return out;
}
const std::string journalName = "ledger/journal.csv";
const std::string rangeName = "ledger/default.range";

std::string rangeText(int first, int last, long long next) {
    return "first " + std::to_string(first) + "\nlast " + std::to_string(last) + "\nnext " + std::to_string(next) +
           "\n";
}

// A ledger folder with the range default, 1000 to 1002, and a journal when given.
std::vector<CaseFile> ledgerFiles(const std::string& range = rangeText(1000, 1002, 1000),
                                  const std::string& journal = std::string()) {
    std::vector<CaseFile> files = {{"ledger/", ""}, {rangeName, range}};
    if (!journal.empty()) files.push_back({journalName, journal});
    return files;
}

// No warning for a range's last numbers here, only its end: the ranges of
// these cases are short, and StationLoop shows the warning on its own.
const std::string fullArgs[] = {"--ledger", "ledger", "--station", "H", "--vid", "--pid", "--lock", "--once",
                                "--warn-left", "0"};

ProgramCase station(const std::string& name, const std::string& state, std::vector<std::string> args,
                    std::vector<CaseFile> files, const std::string& out, const std::string& err, int32_t code,
                    std::vector<std::string> calls, std::vector<CaseFile> after) {
    ProgramCase c;
    c.name = name;
    c.state = state;
    c.args = std::move(args);
    c.files = std::move(files);
    c.out = said(out);
    c.err = said(err);
    c.code = code;
    c.calls = std::move(calls);
    c.program = stationProgram;
    c.after = std::move(after);
    c.afterFilter = maskedJournal;
    return c;
}

std::vector<std::string> full() {
    return std::vector<std::string>(std::begin(fullArgs), std::end(fullArgs));
}

std::vector<std::string> plain() { return {"--ledger", "ledger", "--station", "H", "--once", "--warn-left", "0"}; }

const std::string synopsis =
    "usage: stelloprog-station --ledger LEDGER [--range NAME] [--station NAME] [--vid] [--pid | --reset-pid] "
    "[--lock] [--once] [--gang [--nests FILE]] [--rework] [--warn-left N] [--after-pass PROGRAM [--after-pass-timeout SECONDS]] "
    "[--spool FILE] | --ledger LEDGER --create-range NAME FIRST LAST [--rehearsal] | --ledger LEDGER --status | "
    "--ledger LEDGER --report [--from TIME] [--to TIME] [--shift HH:MM,...] [--html FILE]\n";
const std::string oneBridge = R"({"bridges": [{}]})";

// A bridge refused at the gate: its row, and the journal around it.
std::string refusedJournal(const std::string& step, const std::string& status, const std::string& detail,
                           const std::string& part = "CP2102") {
    return header + stationStart(1) + row(2, "0001", "", "REFUSED," + step + "," + status + "," + detail, part) +
           stationStop(3, 0, 0, 1);
}

const std::string notTable = "\"no: it takes no baud-rate table, where a run stops with \"\"Function not supported\"\"; "
                             "nothing written\"";

// The range untouched, as after a bridge that took no number.
const CaseFile rangeUntouched = {rangeName, rangeText(1000, 1002, 1000)};

// A journal where bridge 1000 passed, and one where it failed.
const std::string passedBefore = "time,station,mode,range,run,path,part,serial_before,serial,result,step,status,detail\n"
                                 "T,H,simulated,default,R1,p,CP2102,0001,1000,started,,,\n"
                                 "T,H,simulated,default,R1,p,CP2102,0001,1000,PASS,,,every field read back as written\n";
const std::string failedBefore = "time,station,mode,range,run,path,part,serial_before,serial,result,step,status,detail\n"
                                 "T,H,simulated,default,R1,p,CP2102,0001,1000,started,,,\n"
                                 "T,H,simulated,default,R1,p,CP2102,0001,1000,FAIL,lock,3,lock: Device IO failed\n";

std::vector<ProgramCase> onceCases() {
    const std::string passLine = "PASS serial 00 001 000, CP2102 at " + path +
                                 ": every field read back as written, locked\n";
    return {
        station("full_run_takes_1000_reads_back_and_locks", oneBridge, full(), ledgerFiles(),
                steps("00 001 000", "locking") + passLine + stopped(1, 0, 0), "", 0,
                join({listed(), gate(), writes(true, true, "00 001 000"), reads(true, true, "00 001 000"),
                      lockAndClose}),
                {{journalName, header + stationStart(1) + started(2, "1000") +
                                   row(2, "0001", "1000", "PASS,,,\"every field read back as written, locked\"") +
                                   stationStop(3, 1, 0, 0)},
                 {rangeName, rangeText(1000, 1002, 1001)}}),
        station("cp2104_refused_before_any_write", R"({"bridges": [{"part": "CP2104"}]})", full(), ledgerFiles(),
                bridgeLine() + "REFUSED serial \"0001\" kept, CP2104 at " + path +
                    ": no: it takes no baud-rate table, where a run stops with \"Function not supported\"; "
                    "nothing written\n" + stopped(0, 0, 1),
                "", 2,
                join({listed(), opening(),
                      {"GetPartNumber() = 0, 0x04", "AnswersLikeClone() = 4", "GetLockValue() = 0, 0"},
                      justClose}),
                {{journalName, refusedJournal("part", "", notTable, "CP2104")}, rangeUntouched}),
        station("cp2102n_refused", R"({"bridges": [{"part": "CP2102N"}]})", full(), ledgerFiles(),
                bridgeLine() + "REFUSED serial \"0001\" kept, CP2102N-QFN28 at " + path +
                    ": no: its configuration is one checksummed block, not written field by field; "
                    "nothing written\n" + stopped(0, 0, 1),
                "", 2,
                join({listed(), opening(), {"GetPartNumber() = 0, 0x20", "AnswersLikeClone() = 4"},
                      justClose}),
                {rangeUntouched}),
        station("locked_bridge_refused", R"({"bridges": [{"locked": true}]})", full(), ledgerFiles(),
                bridgeLine() + "REFUSED serial \"0001\" kept, CP2102 at " + path +
                    ": no: the bridge is locked; nothing written\n" + stopped(0, 0, 1),
                "", 2,
                join({listed(), opening(),
                      {"GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 0", "GetLockValue() = 0, 1"},
                      justClose}),
                {{journalName, refusedJournal("lock state", "", "no: the bridge is locked; nothing written")},
                 rangeUntouched}),
        station("clone_refused", R"({"bridges": [{"clone": true}]})", full(), ledgerFiles(),
                bridgeLine() + "REFUSED serial \"0001\" kept, CP2102 at " + path +
                    ": no: it answers like a clone, and stelloprog can't program a clone with confidence; "
                    "nothing written\n" + stopped(0, 0, 1),
                "", 2,
                join({listed(), opening(),
                      {"GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 1", "GetLockValue() = 0, 0"},
                      justClose}),
                {rangeUntouched}),
        station("unreadable_part_number_refused", R"({"bridges": [{"faults": {"GetPartNumber": 3}}]})", full(),
                ledgerFiles(),
                bridgeLine() + "REFUSED serial \"0001\" kept, part not known at " + path +
                    ": its part number can't be read (Device IO failed); nothing written\n" + stopped(0, 0, 1),
                "", 2, join({listed(), opening(), {"GetPartNumber() = 3"}, justClose}),
                {{journalName, refusedJournal("part number", "3",
                                              "its part number can't be read (Device IO failed); nothing written", "")},
                 rangeUntouched}),
        station("unreadable_lock_state_refused", R"({"bridges": [{"faults": {"GetLockValue": 3}}]})", full(),
                ledgerFiles(),
                bridgeLine() + "REFUSED serial \"0001\" kept, CP2102 at " + path +
                    ": its lock state can't be read (Device IO failed); nothing written\n" + stopped(0, 0, 1),
                "", 2,
                join({listed(), opening(),
                      {"GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 0", "GetLockValue() = 3"},
                      justClose}),
                {rangeUntouched}),
        // Whose bridge it is can't be known without its serial: nothing is
        // taken for it.
        station("unreadable_serial_refused", R"({"bridges": [{"faults": {"GetDeviceSerialNumber": 3}}]})", full(),
                ledgerFiles(),
                bridgeLine() + "REFUSED, part not known at " + path +
                    ": its serial can't be read (Device IO failed); nothing written\n" + stopped(0, 0, 1),
                "", 2, join({listed(), {countOne, listing, serialListed("0001"), "Open(0) = 0", listing, "GetDeviceSerialNumber(1) = 3"},
                            justClose}),
                {{journalName, header + stationStart(1) +
                                   "T,H,simulated,default,R2," + path + ",,,,REFUSED,serial,3,its serial can't be read "
                                   "(Device IO failed); nothing written\n" + stationStop(3, 0, 0, 1)},
                 rangeUntouched}),
        station("bridge_that_cannot_be_opened_refused", R"({"bridges": [{"faults": {"Open": 255}}]})", full(),
                ledgerFiles(),
                bridgeLine() + "REFUSED, part not known at " + path +
                    ": cannot be opened (Device not found); nothing written\n" + stopped(0, 0, 1),
                // Listed again after the refused open: the same bridges, so the
                // refusal is the bridge's own, not an index moved by another.
                "", 2, join({listed(), {countOne, listing, serialListed("0001"), "Open(0) = 255"}, listed()}),
                {rangeUntouched}),
        station("refused_write_fails_and_nothing_is_locked",
                R"({"bridges": [{"faults": {"SetBaudRateConfig": 3}}]})", full(), ledgerFiles(),
                steps("00 001 000", "writing") + "FAIL serial 00 001 000, CP2102 at " + path +
                    ": baud rates: Device IO failed\n" + stopped(0, 1, 0),
                "", 1,
                join({listed(), gate(),
                      {"SetVid(0x10C4) = 0", "SetPid(0x813F) = 0",
                       "SetProductString(\"nolt Quintavelor\", 16, 1) = 0",
                       "SetSerialNumber(\"00 001 000\", 10, 1) = 0", "SetSelfPower(1) = 0", "SetMaxPower(0) = 0",
                       "SetDeviceVersion(0x0100) = 0", "SetBaudRateConfig(32 x FE5F FF63 1 57600) = 3"},
                      justClose}),
                {{journalName, header + stationStart(1) + started(2, "1000") +
                                   row(2, "0001", "1000", "FAIL,baud rates,3,baud rates: Device IO failed") +
                                   stationStop(3, 0, 1, 0)},
                 {rangeName, rangeText(1000, 1002, 1001)}}),
        station("refused_read_fails_and_nothing_is_locked",
                R"({"bridges": [{"faults": {"GetDeviceProductString": 3}}]})", full(), ledgerFiles(),
                steps("00 001 000", "checking") + "FAIL serial 00 001 000, CP2102 at " + path +
                    ": product string can't be read (Device IO failed)\n" + stopped(0, 1, 0),
                "", 1,
                join({listed(), gate(), writes(true, true, "00 001 000"),
                      {serialRead("00 001 000"), "GetDeviceVid() = 0, 0x10C4", "GetDevicePid() = 0, 0x813F",
                       "GetDeviceProductString(1) = 3"},
                      justClose}),
                {{journalName, header + stationStart(1) + started(2, "1000") +
                                   row(2, "0001", "1000", "FAIL,check,3,product string can't be read (Device IO failed)") +
                                   stationStop(3, 0, 1, 0)}}),
        station("write_acknowledged_but_not_kept_fails_after_a_reset_and_nothing_is_locked",
                R"({"bridges": [{"ignoredWrites": ["SetSerialNumber"]}]})", full(), ledgerFiles(),
                steps("00 001 000", "checking") +
                    "  resetting: serial number reads \"0001\", written \"00 001 000\"\n"
                    "  checking after its reset\n"
                    "FAIL serial 00 001 000, CP2102 at " + path +
                    ": serial number reads \"0001\", written \"00 001 000\" after a reset\n" + stopped(0, 1, 0),
                "", 1,
                join({listed(), gate(), writes(true, true, "00 001 000"), reads(true, true, "00 001 000", "0001"),
                      resetAndBack("0001"), {serialRead("0001")}, reads(true, true, "00 001 000", "0001"), justClose}),
                {{journalName,
                  header + stationStart(1) + started(2, "1000") +
                      row(2, "0001", "1000",
                          "FAIL,check,,\"serial number reads \"\"0001\"\", written \"\"00 001 000\"\" after a reset\"") +
                      stationStop(3, 0, 1, 0)}}),
        station("refused_lock_fails", R"({"bridges": [{"faults": {"SetLockValue": 3}}]})", full(), ledgerFiles(),
                steps("00 001 000", "locking") + "FAIL serial 00 001 000, CP2102 at " + path +
                    ": lock: Device IO failed\n" + stopped(0, 1, 0),
                "", 1,
                join({listed(), gate(), writes(true, true, "00 001 000"), reads(true, true, "00 001 000"),
                      {"SetLockValue() = 3"}, justClose}),
                {}),
        // The range edited below what the journal started: said at start,
        // recorded, and the next number is past the journal's.
        station("range_lowered_below_the_journal_is_said_and_recorded", oneBridge, plain(),
                ledgerFiles(rangeText(1000, 1002, 1000), header + started(7, "1000")),
                "range default: next is 1001: the journal has started 1000\n" + steps("00 001 001", "checking") +
                    "PASS serial 00 001 001, CP2102 at " + path + ": every field read back as written\n" +
                    stopped(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, "00 001 001"), reads(false, false, "00 001 001"),
                             justClose}),
                {{journalName, header + started(1, "1000") +
                                   event(2, "range lowered", "range default: next is 1001: the journal has started 1000") +
                                   stationStart(3, "--once") + started(4, "1001") +
                                   row(4, "0001", "1001", "PASS,,,every field read back as written") +
                                   stationStop(5, 1, 0, 0)},
                 {rangeName, rangeText(1000, 1002, 1002)}}),
        // A range raised by hand skips what lies below: the operator's word.
        // Its last number taken, the station says so after the bridge.
        station("range_raised_by_hand_is_taken", oneBridge, plain(),
                ledgerFiles(rangeText(1000, 1002, 1002), header + started(7, "1000")),
                steps("00 001 002", "checking") + "PASS serial 00 001 002, CP2102 at " + path +
                    ": every field read back as written\n"
                    "range default is used up: its last number went to this bridge\n" + stopped(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, "00 001 002"), reads(false, false, "00 001 002"),
                             justClose}),
                {{rangeName, rangeText(1000, 1002, 1003)}}),
        // A crash cut the last row after its result: the number counts as
        // taken, and the next row starts on a line of its own.
        station("a_cut_last_row_is_ended_and_its_number_kept", oneBridge, plain(),
                ledgerFiles(rangeText(1000, 1002, 1000),
                            header + "2026-01-31T14:05:09Z,H,simulated,default,abc," + path + ",CP2102,0001,1000,started,"),
                "range default: next is 1001: the journal has started 1000\n" + steps("00 001 001", "checking") +
                    "PASS serial 00 001 001, CP2102 at " + path + ": every field read back as written\n" +
                    stopped(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, "00 001 001"), reads(false, false, "00 001 001"),
                             justClose}),
                {{journalName, header + "T,H,simulated,default,R1," + path + ",CP2102,0001,1000,started,\n" +
                                   event(2, "range lowered", "range default: next is 1001: the journal has started 1000") +
                                   stationStart(3, "--once") + started(4, "1001") +
                                   row(4, "0001", "1001", "PASS,,,every field read back as written") +
                                   stationStop(5, 1, 0, 0)}}),
        // A crash cut the last row just after its result, before the comma:
        // ended, it is a started row all the same, and its number counts.
        station("a_row_cut_right_after_started_counts", oneBridge, plain(),
                ledgerFiles(rangeText(1000, 1002, 1000),
                            header + "2026-01-31T14:05:09Z,H,simulated,default,abc," + path + ",CP2102,0001,1000,started"),
                "range default: next is 1001: the journal has started 1000\n" + steps("00 001 001", "checking") +
                    "PASS serial 00 001 001, CP2102 at " + path + ": every field read back as written\n" +
                    stopped(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, "00 001 001"), reads(false, false, "00 001 001"),
                             justClose}),
                {{journalName, header + "T,H,simulated,default,R1," + path + ",CP2102,0001,1000,started\n" +
                                   event(2, "range lowered", "range default: next is 1001: the journal has started 1000") +
                                   stationStart(3, "--once") + started(4, "1001") +
                                   row(4, "0001", "1001", "PASS,,,every field read back as written") +
                                   stationStop(5, 1, 0, 0)}}),
        // Cut inside a quoted field (a full disk): the quote is closed, so the
        // rows after it stay rows for every CSV reader.
        station("a_row_cut_inside_quotes_is_closed", oneBridge, plain(),
                ledgerFiles(rangeText(1000, 1002, 1001),
                            header + "2026-01-31T14:05:09Z,H,simulated,default,abc," + path +
                                ",CP2102,0001,1000,FAIL,check,,\"serial number re"),
                steps("00 001 001", "checking") + "PASS serial 00 001 001, CP2102 at " + path +
                    ": every field read back as written\n" + stopped(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, "00 001 001"), reads(false, false, "00 001 001"),
                             justClose}),
                {{journalName, header + "T,H,simulated,default,R1," + path +
                                   ",CP2102,0001,1000,FAIL,check,,\"serial number re\"\n" + stationStart(2, "--once") +
                                   started(3, "1001") + row(3, "0001", "1001", "PASS,,,every field read back as written") +
                                   stationStop(4, 1, 0, 0)}}),
        // Saved back from a spreadsheet: byte-order mark, CR LF, every field
        // quoted; read as it is and appended to.
        station("a_journal_saved_by_a_spreadsheet_is_read", oneBridge, plain(),
                ledgerFiles(rangeText(1000, 1002, 1000),
                            "\xEF\xBB\xBF\"time\",\"station\",\"mode\",\"range\",\"run\",\"path\",\"part\","
                            "\"serial_before\",\"serial\",\"result\",\"step\",\"status\",\"detail\"\r\n"
                            "\"2026-01-31T14:05:09Z\",\"H\",\"simulated\",\"default\",\"abc\",\"p\",\"CP2102\","
                            "\"0001\",\"1001\",\"started\",\"\",\"\",\"\"\r\n"),
                "range default: next is 1002: the journal has started 1001\n" + steps("00 001 002", "checking") +
                    "PASS serial 00 001 002, CP2102 at " + path + ": every field read back as written\n"
                    "range default is used up: its last number went to this bridge\n" + stopped(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, "00 001 002"), reads(false, false, "00 001 002"),
                             justClose}),
                {{rangeName, rangeText(1000, 1002, 1003)}}),
        // A bridge is known by the serial it carries: one the ledger has as
        // PASS is seen again, nothing written and no number taken.
        station("a_passed_bridge_seen_again_is_already_programmed", R"({"bridges": [{"serial": "00 001 000"}]})",
                full(), ledgerFiles(rangeText(1000, 1002, 1001), passedBefore),
                bridgeLine() + "  CP2102, carries \"00 001 000\"\n"
                "already programmed as 00 001 000, CP2102 at " + path + ": PASS recorded by station H; "
                "nothing written\n" + stopped(0, 0, 0, 1),
                "", 4, join({listed(), gate("00 001 000"), justClose}),
                {{journalName, passedBefore + stationStart(2) +
                                   row(3, "00 001 000", "1000", "already programmed,,,PASS recorded by station H; "
                                                                "nothing written") +
                                   stationStop(4, 0, 0, 0, 1)},
                 {rangeName, rangeText(1000, 1002, 1001)}}),
        // One the ledger has as FAIL (or only started) keeps its number: refused
        // without --rework, and with it programmed again with that number.
        station("a_failed_bridge_is_refused_without_rework", R"({"bridges": [{"serial": "00 001 000"}]})", full(),
                ledgerFiles(rangeText(1000, 1002, 1001), failedBefore),
                bridgeLine() + "  CP2102, carries \"00 001 000\"\n"
                "REFUSED serial 00 001 000, CP2102 at " + path + ": it carries 00 001 000, FAIL at station H in the "
                "ledger: --rework programs it again with that serial; nothing written\n" + stopped(0, 0, 1),
                "", 2, join({listed(), gate("00 001 000"), justClose}),
                {{journalName, failedBefore + stationStart(2) +
                                   row(3, "00 001 000", "1000", "REFUSED,serial,,\"it carries 00 001 000, FAIL at "
                                                                "station H in the ledger: --rework programs it again "
                                                                "with that serial; nothing written\"") +
                                   stationStop(4, 0, 0, 1)},
                 {rangeName, rangeText(1000, 1002, 1001)}}),
        station("a_failed_bridge_is_reworked_with_its_own_serial", R"({"bridges": [{"serial": "00 001 000"}]})",
                join({full(), {"--rework"}}), ledgerFiles(rangeText(1000, 1002, 1001), failedBefore),
                bridgeLine() + "  CP2102, carries \"00 001 000\"\n"
                "  rework: it carries 00 001 000, FAIL at station H\n  writing 00 001 000\n  checking\n  locking\n"
                "PASS serial 00 001 000, CP2102 at " + path + ": rework: every field read back as written, locked\n" +
                    stopped(1, 0, 0),
                "", 0,
                join({listed(), gate("00 001 000"), writes(true, true, "00 001 000"), reads(true, true, "00 001 000"),
                      lockAndClose}),
                {{journalName, failedBefore + stationStart(2, "--vid --pid --lock --once --rework") +
                                   row(3, "00 001 000", "1000", "PASS,,,\"rework: every field read back as written, "
                                                                "locked\"") +
                                   stationStop(4, 1, 0, 0)},
                 {rangeName, rangeText(1000, 1002, 1001)}}),
        // A serial in the station's own form that the ledger never gave (another
        // line's, a ledger started afresh) gets the next number.
        station("a_serial_the_ledger_never_gave_is_replaced", R"({"bridges": [{"serial": "00 005 000"}]})", plain(),
                ledgerFiles(), steps("00 001 000", "checking", "00 005 000") + "PASS serial 00 001 000, CP2102 at " +
                    path + ": every field read back as written\n" + stopped(1, 0, 0),
                "", 0, join({listed(), gate("00 005 000"), writes(false, false, "00 001 000"),
                             reads(false, false, "00 001 000"), justClose}),
                {{rangeName, rangeText(1000, 1002, 1001)}}),
        station("range_used_up_stops_before_anything", oneBridge, full(),
                ledgerFiles(rangeText(1000, 1002, 1000), header + started(7, "1002")), "range default: next is 1003: the journal has started 1002\n",
                "stelloprog-station: the range default is used up: its last number 1002 is taken\n", 3, {},
                {{journalName, header + started(1, "1002") +
                                   event(2, "range lowered", "range default: next is 1003: the journal has started 1002") +
                                   event(3, "range used up", "the range default is used up: its last number 1002 is taken")}}),
        station("journal_of_something_else_refused_with_what_differs", oneBridge, plain(),
                ledgerFiles(rangeText(1000, 1002, 1000), "time,station,path,part\n"), "",
                "stelloprog-station: the journal ledger/journal.csv can't be used: column 3 of its first line is "
                "\"path\" where a journal has \"mode\"\n",
                3, {}, {{journalName, "time,station,path,part\n"}}),
        station("journal_with_columns_missing_refused", oneBridge, plain(),
                ledgerFiles(rangeText(1000, 1002, 1000), "time,station,mode\n"), "",
                "stelloprog-station: the journal ledger/journal.csv can't be used: its first line has 3 columns "
                "where a journal has 13 (" + header.substr(0, header.size() - 1) + ")\n",
                3, {}, {}),
        station("range_of_two_numbers_in_one_refused", oneBridge, plain(),
                ledgerFiles("first 1000-1999\nlast 1999\nnext 1000\n"), "",
                "stelloprog-station: the range ledger/default.range can't be used: line 1 \"first 1000-1999\": not "
                "a whole number from 1 to 2147483647\n",
                3, {}, {{rangeName, "first 1000-1999\nlast 1999\nnext 1000\n"}}),
        station("missing_range_refused", oneBridge, {"--ledger", "ledger", "--range", "r7", "--once"}, ledgerFiles(),
                "", "stelloprog-station: there is no range r7 in ledger: make it with --create-range r7 FIRST LAST\n",
                3, {}, {}),
        station("missing_ledger_refused", oneBridge, {"--ledger", "nowhere", "--once"}, {}, "",
                "stelloprog-station: there is no ledger folder nowhere: make one with --create-range\n", 3, {},
                {{"nowhere/journal.csv", ""}}),
        station("no_ledger_refused", oneBridge, {"--vid", "--once"}, {}, "",
                "stelloprog-station: a station needs a ledger: --ledger FOLDER, a postgresql:// URI or odbc:...\n" +
                    synopsis,
                3, {}, {}),
        station("option_value_that_is_an_option_refused", oneBridge, {"--ledger", "--lock"}, {}, "",
                "stelloprog-station: option --ledger needs LEDGER\n" + synopsis, 3, {}, {}),
        station("unknown_option_refused", oneBridge, {"--vid", "-l"}, {}, "",
                "stelloprog-station: unknown option '-l'\n" + synopsis, 3, {}, {}),
        station("pid_and_reset_pid_refused", oneBridge, {"--ledger", "L", "--pid", "--reset-pid"}, {}, "",
                "stelloprog-station: --pid and --reset-pid exclude each other\n" + synopsis, 3, {}, {}),
        station("repeated_option_refused", oneBridge, {"--lock", "--lock"}, {}, "",
                "stelloprog-station: option --lock given twice\n" + synopsis, 3, {}, {}),
        station("help", oneBridge, {"--help"}, {}, stationHelp(), "", 0, {}, {}),
        station("version", oneBridge, {"--version"}, {}, "stelloprog-station 1.0.0\n", "", 0, {}, {}),
        // --- the ledger's own commands
        station("create_range_makes_folder_range_and_journal", oneBridge,
                {"--ledger", "new", "--create-range", "line-3", "1000", "1999"}, {},
                "range line-3 created in the files in new: 1000 to 1999\n", "", 0, {},
                {{"new/line-3.range", rangeText(1000, 1999, 1000)}, {"new/journal.csv", header}}),
        station("create_range_of_words_refused", oneBridge,
                {"--ledger", "new", "--create-range", "a", "1000 to 1999", "5"}, {}, "",
                "stelloprog-station: '1000 to 1999' is not a serial number: a whole number from 1 to 2147483647\n", 3,
                {}, {{"new/a.range", ""}}),
        station("create_range_backwards_refused", oneBridge, {"--ledger", "new", "--create-range", "a", "9", "5"}, {},
                "", "stelloprog-station: cannot create the range a: a range runs from 1 to 2147483647, its first "
                    "number not beyond its last\n",
                3, {}, {{"new/a.range", ""}}),
        station("create_range_overlapping_refused", oneBridge,
                {"--ledger", "ledger", "--create-range", "b", "1002", "1500"}, ledgerFiles(), "",
                "stelloprog-station: cannot create the range b: it overlaps the range default (1000 to 1002)\n", 3, {},
                {{"ledger/b.range", ""}}),
        station("create_range_over_started_serials_refused", oneBridge,
                {"--ledger", "ledger", "--create-range", "b", "900", "999"},
                {{"ledger/", ""}, {journalName, header + "t,H,simulated,gone,abc,p,CP2102,0001,950,started,,,\n"}}, "",
                "stelloprog-station: cannot create the range b: the journal has started serials from 950 to 950 in "
                "the range gone\n",
                3, {}, {{"ledger/b.range", ""}}),
        station("create_range_twice_refused", oneBridge,
                {"--ledger", "ledger", "--create-range", "default", "5000", "5999"}, ledgerFiles(), "",
                "stelloprog-station: cannot create the range default: the range default exists already\n", 3, {},
                {rangeUntouched}),
        station("create_range_with_a_path_for_a_name_refused", oneBridge,
                {"--ledger", "ledger", "--create-range", "../x", "1", "5"}, {}, "",
                "stelloprog-station: cannot create the range ../x: \"../x\" can't name a range: 1 to 64 letters, "
                "digits, '-', '_' or '.', the first a letter or digit\n",
                3, {}, {{"x.range", ""}}),
        station("status_shows_each_range_and_the_spool", oneBridge,
                {"--ledger", "ledger", "--status", "--spool", "spool.csv"},
                {{"ledger/", ""}, {rangeName, rangeText(1000, 1002, 1000)},
                 {"ledger/b.range", rangeText(5000, 5001, 5002)},
                 {journalName, header + started(7, "1000")}},
                "ledger: the files in ledger\n"
                "range b: 5000 to 5001, used up, 0 left\n"
                "range default: 1000 to 1002, next 1001, 2 left\n"
                "0 rows waiting in the spool spool.csv\n",
                "", 0, {}, {}),
    };
}

INSTANTIATE_TEST_SUITE_P(Station, ProgramRun, testing::ValuesIn(onceCases()), caseName);

// --- the supervisor's report -------------------------------------------------------

// Two stations on a used-up range: a PASS, a FAIL whose detail holds a
// terminal's escape, a bridge refused at the gate, and a simulated run with
// no outcome in this production ledger.
const std::string reportJournal =
    header +
    "2026-01-31T13:50:00Z,H,production,default,a1,p,CP2102,0001,1000,started,,,\n"
    "2026-01-31T13:50:05Z,H,production,default,a1,p,CP2102,0001,1000,PASS,,,every field read back as written\n"
    "2026-01-31T14:10:00Z,H,production,default,a2,p,CP2102,0001,1001,started,,,\n"
    "2026-01-31T14:10:05Z,H,production,default,a2,p,CP2102,0001,1001,FAIL,write,5,\"the write failed \x1b[31m\"\n"
    "2026-01-31T14:20:00Z,K,production,default,a3,p,CP2102,0001,,REFUSED,gate,,a clone\n"
    "2026-01-31T14:30:00Z,K,simulated,default,a4,p,CP2102,0001,1002,started,,,\n";

// A report case: its text on standard output as it is (a report is no
// bridge's line, so no SIMULATED before it), a refusal on standard error.
ProgramCase report(const std::string& name, const std::vector<std::string>& args, const std::string& out,
                   const std::string& err, int32_t code, std::vector<CaseFile> after = {}) {
    std::vector<std::string> all = {"--ledger", "ledger", "--report"};
    all.insert(all.end(), args.begin(), args.end());
    ProgramCase c = station(name, oneBridge, all, ledgerFiles(rangeText(1000, 1002, 1000), reportJournal), "", err,
                            code, {}, std::move(after));
    c.out = out;
    return c;
}

std::vector<ProgramCase> reportCases() {
    const std::string wrongTime = "\" is no time: give it in UTC as 2026-01-31, 2026-01-31 14:00 or 2026-01-31T14:00:00Z\n";
    return {
        report("whole_journal", {},
               "report of the files in ledger\n"
               "from 2026-01-31 13:50 (the first row) to 2026-01-31 14:30 (the last row), UTC; 6 rows; shifts "
               "starting 06:00, 14:00, 22:00\n"
               "\n"
               "bridges by shift and station\n"
               "  shift             station  bridges  PASS  FAIL  REFUSED  seen again  reworks  first-pass yield\n"
               "  2026-01-31 06:00  H              1     1     0        0           0        0     100% (1 of 1)\n"
               "  2026-01-31 06:00  all            1     1     0        0           0        0     100% (1 of 1)\n"
               "  2026-01-31 14:00  H              1     0     1        0           0        0       0% (0 of 1)\n"
               "  2026-01-31 14:00  K              2     0     0        1           0        0       0% (0 of 1)\n"
               "  2026-01-31 14:00  all            3     0     1        1           0        0       0% (0 of 2)\n"
               "  whole span        H              2     1     1        0           0        0      50% (1 of 2)\n"
               "  whole span        K              2     0     0        1           0        0       0% (0 of 1)\n"
               "  whole span        all            4     1     1        1           0        0      33% (1 of 3)\n"
               "\n"
               "FAIL and REFUSED by step and status\n"
               "  result   step   status  count  times  most frequent details\n"
               "  FAIL     write  5           1      1  the write failed \\x1B[31m\n"
               "  REFUSED  gate               1      1  a clone\n"
               "\n"
               "ranges\n"
               "  range    first  last  next  used  left  taken in span  runs out\n"
               "  default   1000  1002     -     3     0              3  used up\n"
               "\n"
               "anomalies\n"
               "  time                  station  kind                 what\n"
               "  2026-01-31T14:30:00Z  K        started, no outcome  serial 1002 was started and has no PASS, FAIL "
               "or REFUSED (run a4)\n"
               "  2026-01-31T14:30:00Z  K        simulated rows       1 row of simulated runs in a production "
               "ledger, range default\n"
               "\n"
               "bridges per hour\n"
               "  hour              PASS  FAIL  REFUSED  seen again\n"
               "  2026-01-31 13:00     1     0        0           0\n"
               "  2026-01-31 14:00     0     1        1           0\n",
               "", 0),
        report("one_hour_a_shift_a_day", {"--from", "2026-01-31 14:00", "--to", "2026-01-31T14:15:00Z", "--shift", "day"},
               "report of the files in ledger\n"
               "from 2026-01-31 14:00 to 2026-01-31 14:15, UTC; 2 rows; shifts one a day from 00:00\n"
               "\n"
               "bridges by shift and station\n"
               "  shift             station  bridges  PASS  FAIL  REFUSED  seen again  reworks  first-pass yield\n"
               "  2026-01-31 00:00  H              1     0     1        0           0        0       0% (0 of 1)\n"
               "  2026-01-31 00:00  all            1     0     1        0           0        0       0% (0 of 1)\n"
               "  whole span        H              1     0     1        0           0        0       0% (0 of 1)\n"
               "  whole span        all            1     0     1        0           0        0       0% (0 of 1)\n"
               "\n"
               "FAIL and REFUSED by step and status\n"
               "  result  step   status  count  times  most frequent details\n"
               "  FAIL    write  5           1      1  the write failed \\x1B[31m\n"
               "\n"
               "ranges\n"
               "  range    first  last  next  used  left  taken in span  runs out\n"
               "  default   1000  1002     -     3     0              1  used up\n"
               "\n"
               "anomalies\n"
               "  none\n"
               "\n"
               "bridges per hour\n"
               "  hour              PASS  FAIL  REFUSED  seen again\n"
               "  2026-01-31 14:00     0     1        0           0\n",
               "", 0),
        report("from_after_to_refused", {"--from", "2026-02-01", "--to", "2026-01-31"}, "",
               "stelloprog-station: --from 2026-02-01 is not before --to 2026-01-31: the report would cover nothing\n",
               3),
        report("unreadable_time_refused", {"--to", "31.01.2026"}, "", "stelloprog-station: --to \"31.01.2026" + wrongTime,
               3),
        report("impossible_date_refused", {"--from", "2026-02-30"}, "", "stelloprog-station: --from \"2026-02-30" + wrongTime,
               3),
        report("unreadable_shifts_refused", {"--shift", "14:00,06:00"}, "",
               "stelloprog-station: --shift \"14:00,06:00\" names no shifts: give when each starts, UTC, in order, as "
               "06:00,14:00,22:00, or day\n",
               3),
        // The system's own words for why, as each platform says them.
        report("page_onto_a_folder_refused", {"--html", "ledger"}, "",
               std::string("stelloprog-station: cannot write the page ledger: cannot replace ledger: ") +
                   (underWine() ? "Access denied" : "Is a directory") + "\n",
               3),
        report("page_in_a_missing_folder_refused", {"--html", "nowhere/report.html"}, "",
               std::string("stelloprog-station: cannot write the page nowhere/report.html: cannot write "
                           "nowhere/report.html: ") +
                   (underWine() ? "Path not found" : "No such file or directory") + "\n",
               3, {{"nowhere/report.html", ""}}),
        station("report_of_no_ledger_refused", oneBridge, {"--ledger", "nowhere", "--report"}, {}, "",
                "stelloprog-station: cannot read the files in nowhere: there is no ledger folder nowhere: make one with "
                "--create-range\n", 3, {}, {}),
    };
}

INSTANTIATE_TEST_SUITE_P(StationReport, ProgramRun, testing::ValuesIn(reportCases()), caseName);

// --- the loop: bridges plugged and unplugged by rewriting the state file --------

// Two bridges one after the other take 1000 and 1001; two at once are
// waited out; the third finds the range used up and gets no write.
TEST(StationLoop, PlugUnplugUntilTheRangeIsUsedUp) {
    ProgramCase c = station("loop", bridges({}), {"--ledger", "ledger", "--station", "H", "--lock", "--warn-left", "1"},
                            ledgerFiles(rangeText(1000, 1002, 1000)), "", "", 3, {}, {{journalName, ""}, {rangeName, ""}});
    const std::string a = "/dev/bus/usb/001/002", b = "/dev/bus/usb/001/003", d = "/dev/bus/usb/001/005";
    const StartedProgram running = startProgram(c);
    ASSERT_TRUE(printedTimes(running, "waiting for a bridge"));
    plugBridges(running, bridges({bridgeAt(2, "0001")}));
    ASSERT_TRUE(printedTimes(running, "remove the bridge"));
    // The next bridge plugged before the finished one is pulled waits for it.
    plugBridges(running, bridges({bridgeAt(2, "00 001 000"), bridgeAt(3, "0002")}));
    ASSERT_TRUE(printedTimes(running, "next bridge at " + b));
    plugBridges(running, bridges({bridgeAt(3, "0002")}));
    ASSERT_TRUE(printedTimes(running, "remove the bridge", 2));
    plugBridges(running, bridges({}));
    ASSERT_TRUE(printedTimes(running, "waiting for a bridge", 2));
    // Two at once: the first is taken, the other named.
    plugBridges(running, bridges({bridgeAt(4, "0003"), bridgeAt(5, "0004")}));
    const ProgramResult r = finishProgram(c, running);

    const auto pass = [](const std::string& serial, const std::string& at) {
        return "PASS serial " + serial + ", CP2102 at " + at + ": every field read back as written, locked\n";
    };
    EXPECT_EQ(r.out, platformText(said(
                         "waiting for a bridge\n" + steps("00 001 000", "locking", "0001", a) + pass("00 001 000", a) +
                         session(1, 0, 0) + "remove the bridge\n"
                         "next bridge at " + b + ": waiting until the bridge at " + a + " is removed\n" +
                         steps("00 001 001", "locking", "0002", b) + pass("00 001 001", b) + session(2, 0, 0) +
                         "range default: 1 number left\nremove the bridge\nwaiting for a bridge\n"
                         "another bridge at " + d + ": remove it\n" +
                         steps("00 001 002", "locking", "0003", "/dev/bus/usb/001/004") +
                         pass("00 001 002", "/dev/bus/usb/001/004") + session(3, 0, 0) +
                         "range default is used up: its last number went to this bridge\n" + stopped(3, 0, 0))));
    EXPECT_EQ(r.err, platformText(said("stelloprog-station: range default is used up: make the next one with "
                                       "--create-range\n")));
    EXPECT_EQ(r.code, platformExitCode(3));
    const std::string journal = maskedJournal(r.after[0].content);
    EXPECT_EQ(journal.substr(journal.find(",1002,PASS,")),
              ",1002,PASS,,,\"every field read back as written, locked\"\n" +
                  event(6, "range used up", "range default is used up: its last number went to this bridge") +
                  stationStop(7, 3, 0, 0));
    EXPECT_EQ(occurrences(journal, event(4, "range low", "range default: 1 number left")), 1u) << journal;
    EXPECT_EQ(r.after[1].content, rangeText(1000, 1002, 1003));
    // Each bridge written once, the one named never.
    std::vector<std::string> serials;
    for (const std::string& call : r.calls) {
        if (call.rfind("SetSerialNumber", 0) == 0) serials.push_back(call);
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"SetSerialNumber(\"00 001 000\", 10, 1) = 0",
                                                 "SetSerialNumber(\"00 001 001\", 10, 1) = 0",
                                                 "SetSerialNumber(\"00 001 002\", 10, 1) = 0"}));
}

// A count that fails for a while says nothing of the bridges: the station
// says so and polls again, and a bridge it finished is never taken for a new
// one because of it.
TEST(StationLoop, ACountThatFailsIsNoRemoval) {
    ProgramCase c = station("count", R"({"bridges": [], "faults": {"GetNumDevices": 3}})",
                            {"--ledger", "ledger", "--station", "H", "--lock", "--warn-left", "0"},
                            ledgerFiles(rangeText(1000, 1001, 1000)), "", "", 3, {}, {{journalName, ""}});
    const std::string a = "/dev/bus/usb/001/002", b = "/dev/bus/usb/001/003";
    const StartedProgram running = startProgram(c);
    ASSERT_TRUE(printedTimes(running, "the bridges can't be counted (Device IO failed): trying again"));
    plugBridges(running, bridges({bridgeAt(2, "0001")}));
    ASSERT_TRUE(printedTimes(running, "remove the bridge"));
    // The finished bridge still attached while the count fails, and after.
    const std::string finished = R"({"bridges": [{"path": ")" + a + R"(", "serial": "00 001 000", "locked": true}]})";
    plugBridges(running, finished.substr(0, finished.size() - 1) + R"(, "faults": {"GetNumDevices": 3}})");
    ASSERT_TRUE(printedTimes(running, "the bridges can't be counted (Device IO failed): trying again", 2));
    plugBridges(running, finished);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    plugBridges(running, bridges({bridgeAt(3, "0002")}));
    const ProgramResult r = finishProgram(c, running);
    EXPECT_EQ(r.code, platformExitCode(3)) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, platformText("bridge at " + a + "\n")), 1u) << r.out;
    EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 000, CP2102 at " + a), 1u) << r.out;
    EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 001, CP2102 at " + b), 1u) << r.out;
    const std::string journal = maskedJournal(r.after[0].content);
    EXPECT_EQ(occurrences(journal, ",PASS,"), 2u) << journal;
    EXPECT_EQ(occurrences(journal, ",started,"), 2u) << journal;
}

// While a bridge is away after its reset, the station waits for it at its
// path: a bridge put in its place is found out by its serial (a FAIL, never
// locked, nothing written to it), and one plugged elsewhere is named and
// left alone, and taken once the first has been removed.
TEST(StationLoop, TheBridgeInHandIsFollowedThroughItsReset) {
    const std::string a = "/dev/bus/usb/001/002", b = "/dev/bus/usb/001/003";
    // The product string is acknowledged but not kept: the check resets the
    // bridge, which stays away for 40 counts (a second).
    const std::string awayA = R"({"path": ")" + a + R"(", "serial": "0001", "ignoredWrites": ["SetProductString"], )"
                              R"("resetAway": 40})";
    const struct {
        const char* name;
        bool pulled;                      // the first pulled while away
        std::vector<std::string> during;  // the bridges while the first is away
        std::string outcome;              // its outcome line
        std::string named;                // what the operator is told meanwhile
    } cases[] = {
        {"swapped", true, {bridgeAt(2, "BBBB")},
         "FAIL serial 00 001 000, CP2102 at " + a + ": after its reset the bridge at " + a +
             " carries \"BBBB\", neither 00 001 000 nor what it came with: not the bridge written",
         ""},
        {"second", false, {awayA, bridgeAt(3, "0002")},
         "FAIL serial 00 001 000, CP2102 at " + a + ": product string reads \"CP2102 USB to UART Bridge Controller\", "
         "written \"nolt Quintavelor\" after a reset",
         "  another bridge at " + b + ": remove it"},
    };
    for (const auto& c : cases) {
        ProgramCase run = station(c.name, bridges({awayA}), {"--ledger", "ledger", "--station", "H", "--lock",
                                                             "--warn-left", "0"},
                                  ledgerFiles(rangeText(1000, 1001, 1000)), "", "", 3, {}, {{journalName, ""}});
        const StartedProgram running = startProgram(run);
        ASSERT_TRUE(printedTimes(running, "  resetting: ")) << c.name;
        // The bridges by path: the first, away, stays where `during` names it.
        if (c.pulled) plugBridges(running, bridges({}));
        plugBridges(running, bridges(c.during));
        if (!c.named.empty()) {
            EXPECT_TRUE(printedTimes(running, c.named)) << c.name;
        }
        ASSERT_TRUE(printedTimes(running, "remove the bridge")) << c.name;
        // Removed, then the next bridge ends the range.
        plugBridges(running, bridges({bridgeAt(3, "0002")}));
        const ProgramResult r = finishProgram(run, running);
        EXPECT_EQ(r.code, platformExitCode(3)) << r.out << r.err;
        EXPECT_EQ(occurrences(r.out, c.outcome), 1u) << c.name << "\n" << r.out;
        EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 001, CP2102 at " + b), 1u) << c.name << "\n" << r.out;
        // Neither the first bridge nor one in its place was locked; the
        // bridge at 003 got only its own serial.
        EXPECT_EQ(occurrences(r.out, "  locking"), 1u) << c.name << "\n" << r.out;
        std::vector<std::string> serials;
        for (const std::string& call : r.calls) {
            if (call.rfind("SetSerialNumber", 0) == 0) serials.push_back(call);
        }
        EXPECT_EQ(serials, (std::vector<std::string>{"SetSerialNumber(\"00 001 000\", 10, 1) = 0",
                                                     "SetSerialNumber(\"00 001 001\", 10, 1) = 0"}))
            << c.name;
        const std::string journal = maskedJournal(r.after[0].content);
        EXPECT_EQ(occurrences(journal, ",1000,FAIL,check,"), 1u) << c.name << "\n" << journal;
    }
}

// Ctrl-C while the station waits for a bridge ends it at once; while it
// programs one, it finishes that bridge first, as on SIGTERM and SIGHUP: each started row has its
// outcome row and every bridge it wrote was locked.
TEST(StationLoop, CtrlCEndsBetweenBridgesAndFinishesABridge) {
    if (underWine()) GTEST_SKIP() << "Ctrl-C reaches no Windows program here";
    ProgramCase c = station("interrupted", bridges({}), {"--ledger", "ledger", "--station", "H", "--lock"},
                            ledgerFiles(rangeText(1000, 2000, 1000)), "", "", 0, {}, {{journalName, ""}});
    const StartedProgram waiting = startProgram(c);
    ASSERT_TRUE(printedTimes(waiting, "waiting for a bridge"));
    kill(waiting.pid, SIGINT);
    const ProgramResult idle = finishProgram(c, waiting);
    EXPECT_EQ(idle.code, 0);
    EXPECT_EQ(idle.out, said("waiting for a bridge\n" + stopped(0, 0, 0)));
    EXPECT_EQ(maskedJournal(idle.after[0].content), header + stationStart(1, "--lock") + stationStop(2, 0, 0, 0));

    // Ctrl-C, SIGTERM and a terminal closed (SIGHUP) alike.
    const struct {
        int signal;
        int delayMs;
    } interrupts[] = {{SIGINT, 0},  {SIGINT, 2},  {SIGINT, 5},  {SIGINT, 10},  {SIGINT, 20},
                      {SIGHUP, 0},  {SIGHUP, 5},  {SIGHUP, 20}, {SIGTERM, 0}, {SIGTERM, 20}};
    size_t acknowledged = 0;
    for (const auto& interrupt : interrupts) {
        const int delayMs = interrupt.delayMs;
        const StartedProgram busy = startProgram(c);
        ASSERT_TRUE(printedTimes(busy, "waiting for a bridge"));
        plugBridges(busy, bridges({bridgeAt(2, "0001")}));
        // Once the station has seen the bridge, the interrupt falls within it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto opened = [&busy] {
            for (const std::string& call : callsSoFar(busy)) {
                if (call.rfind("Open(0)", 0) == 0) return true;
            }
            return false;
        };
        while (!opened() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(busy.pid, interrupt.signal);
        const ProgramResult r = finishProgram(c, busy);
        EXPECT_EQ(r.code, 0) << delayMs;
        EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 000"), 1u) << delayMs << "\n" << r.out;
        EXPECT_EQ(occurrences(r.after[0].content, ",started,"), 1u) << delayMs;
        EXPECT_EQ(occurrences(r.after[0].content, ",PASS,"), 1u) << delayMs;
        EXPECT_NE(r.state.find("\"locked\": true"), std::string::npos) << delayMs;
        // Told once, at the next step, when it came before the last.
        const size_t told = occurrences(r.out, "finishing this bridge, then stopping");
        EXPECT_LE(told, 1u) << r.out;
        acknowledged += told;
    }
    EXPECT_GE(acknowledged, 1u);
}

// The station run on a pseudo-terminal in `dir` against its state.json: its
// standard streams are the terminal's, as an operator's are.
struct OnTerminal {
    pid_t pid = -1;
    int terminal = -1;  // the other end: what it prints, and closed as a window is
    std::string seen;

    // `columns`: the terminal's width, where the test sets one.
    OnTerminal(const std::string& dir, const std::vector<std::string>& args, unsigned short columns = 0) {
        const std::string station = programFile(stationProgram);
        const std::string modules = fs::path(SIM_MODULE_FILE).parent_path().string();
        std::vector<std::string> argv = {station};
        argv.insert(argv.end(), args.begin(), args.end());
        winsize size = {24, columns, 0, 0};
        pid = forkpty(&terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
        if (pid == 0) {
            std::vector<char*> argp;
            for (std::string& a : argv) argp.push_back(&a[0]);
            argp.push_back(nullptr);
            if (chdir(dir.c_str()) != 0) _exit(125);
            setenv("LD_LIBRARY_PATH", modules.c_str(), 1);
            setenv("CP210X_SIM_STATE", (dir + "/state.json").c_str(), 1);
            unsetenv("CP210X_SIM_LOG");
            execv(argp[0], argp.data());
            _exit(126);
        }
    }

    // Reads what it prints until `text` (empty: until the terminal is
    // closed at its end), for 20 s at the most.
    bool readUntil(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((text.empty() || seen.find(text) == std::string::npos) && std::chrono::steady_clock::now() < end) {
            pollfd ready = {terminal, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char chunk[512];
            const ssize_t got = read(terminal, chunk, sizeof chunk);
            if (got <= 0) return text.empty();
            seen.append(chunk, static_cast<size_t>(got));
        }
        return !text.empty() && seen.find(text) != std::string::npos;
    }

    // Its exit status once it ended, or -1 when it had to be killed.
    int finish() {
        if (terminal >= 0) close(terminal);
        terminal = -1;
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; waited < 20000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// A folder with a file ledger (range default, 1000 to 1999) and the state.
std::string terminalFolder(const std::string& state) {
    char pattern[] = "/tmp/stelloprog-pty-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    fs::create_directories(dir + "/ledger");
    std::ofstream(dir + "/ledger/default.range") << rangeText(1000, 1999, 1000);
    std::ofstream(dir + "/state.json") << state;
    return dir;
}

// The terminal closed in the middle of a bridge (SIGHUP to a station on a
// pseudo-terminal whose other end is gone): the bridge is finished, its
// outcome and the station's stop recorded, though nothing it prints reaches
// anyone any more.
TEST(StationLoop, AClosedTerminalFinishesTheBridgeInHand) {
    if (underWine()) GTEST_SKIP() << "a pseudo-terminal's hang-up is Linux's";
    // Away for a second after its reset: the terminal closes meanwhile.
    const std::string dir =
        terminalFolder(R"({"bridges": [{"ignoredWrites": ["SetProductString"], "resetAway": 40}]})");
    OnTerminal station(dir, {"--ledger", "ledger", "--station", "H", "--lock"});
    ASSERT_GT(station.pid, 0);
    EXPECT_TRUE(station.readUntil("  resetting: ")) << station.seen;
    EXPECT_EQ(station.finish(), 0);
    const std::string journal = maskedJournal(readFile(dir + "/ledger/journal.csv"));
    EXPECT_EQ(journal.substr(journal.find(",1000,started,")),
              ",1000,started,,,\n" +
                  row(2, "0001", "1000",
                      "FAIL,check,,\"product string reads \"\"CP2102 USB to UART Bridge Controller\"\", written "
                      "\"\"nolt Quintavelor\"\" after a reset\"") +
                  stationStop(3, 0, 1, 0))
        << journal;
    fs::remove_all(dir);
}

// On a terminal the outcome is coloured, and FAIL and REFUSED ring the bell;
// a PASS doesn't.
TEST(StationLoop, ATerminalHearsAFailOrARefusal) {
    if (underWine()) GTEST_SKIP() << "Linux's pseudo-terminal";
    const struct {
        const char* state;
        const char* outcome;  // the outcome line's start, after its colour
        bool bell;
    } cases[] = {
        {R"({"bridges": [{}]})", "\033[32mSIMULATED PASS serial 00 001 000", false},
        {R"({"bridges": [{"locked": true}]})", "\033[31mSIMULATED REFUSED serial \"0001\" kept", true},
        {R"({"bridges": [{"faults": {"SetVid": 3}}]})", "\033[31mSIMULATED FAIL serial 00 001 000", true},
    };
    for (const auto& c : cases) {
        const std::string dir = terminalFolder(c.state);
        OnTerminal station(dir, {"--ledger", "ledger", "--station", "H", "--vid", "--once"});
        station.readUntil("");
        station.finish();
        const size_t at = station.seen.find(c.outcome);
        ASSERT_NE(at, std::string::npos) << station.seen;
        const std::string line = station.seen.substr(at, station.seen.find('\n', at) - at);
        EXPECT_EQ(line.find('\a') != std::string::npos, c.bell) << line;
        fs::remove_all(dir);
    }
}

// A bridge's path and strings reach the operator's terminal escaped, as in
// the journal: a path that holds escape sequences can't clear the screen or
// set the window's title.
TEST(StationLoop, ABridgesBytesAreEscapedForTheOperator) {
    ProgramCase c = station("escaped", R"({"bridges": [{"path": "p\u001b[2J\u001b]0;owned\u0007"}]})",
                            {"--ledger", "ledger", "--station", "H", "--once"}, ledgerFiles(), "", "", 0, {}, {});
    const ProgramResult r = runProgram(c);
    EXPECT_EQ(r.code, platformExitCode(0)) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(platformText("CP2102 at p\\x1B[2J\\x1B]0;owned\\x07: every field read back as written")),
              std::string::npos)
        << r.out;
}

// On Windows a spreadsheet that shows the journal holds it open and lets
// others only read it. Held for a moment, the station waits for it; held
// longer, the bridge is refused before anything is written and the rows wait
// in the spool, to arrive once each and in their order with the next run.
TEST(StationLoop, AJournalHeldOpenIsWaitedForThenSpooled) {
    if (!underWine()) GTEST_SKIP() << "a file held against writers is Windows' own";
    char pattern[] = "/tmp/stelloprog-held-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    ProgramCase run = station("held", oneBridge, {"--ledger", "ledger", "--station", "H", "--spool", "spool.csv", "--once"},
                              {}, "", "", 0, {}, {});
    fs::create_directories(dir + "/ledger");
    std::ofstream(dir + "/" + rangeName) << rangeText(1000, 1999, 1000);
    std::ofstream(dir + "/" + journalName) << header;
    ProgramCase hold;
    hold.name = "hold";
    hold.program = holdfileProgram;
    const auto holdJournal = [&](int ms) {
        fs::remove(dir + "/held");
        hold.args = {"ledger/journal.csv", std::to_string(ms), "held"};
        const StartedProgram holder = startProgram(hold, dir);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(dir + "/held") && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(fs::exists(dir + "/held")) << "the journal was never held";
        return holder;
    };
    // Held for a second: waited for.
    const StartedProgram brief = holdJournal(1000);
    const ProgramResult waited = runProgram(run, dir);
    finishProgram(hold, brief);
    EXPECT_EQ(waited.code, platformExitCode(0)) << waited.err;
    EXPECT_EQ(waited.err, "");

    // Held for longer than the station waits: the bridge is refused, its rows spooled.
    const StartedProgram longer = holdJournal(20000);
    const ProgramResult spooled = runProgram(run, dir);
    EXPECT_EQ(spooled.code, platformExitCode(2)) << spooled.out << spooled.err;
    EXPECT_EQ(occurrences(spooled.out, "REFUSED serial \"0001\" kept, CP2102 at " + path +
                                           ": the ledger can't be reached: cannot write ledger/journal.csv: "),
              1u)
        << spooled.out;
    EXPECT_EQ(occurrences(spooled.err, "kept in spool.csv"), 3u) << spooled.err;
    for (const std::string& call : spooled.calls) EXPECT_EQ(call.rfind("Set", 0), std::string::npos) << call;
    finishProgram(hold, longer);

    // The next run delivers them first, then takes the next number.
    const ProgramResult after = runProgram(run, dir);
    EXPECT_EQ(after.code, platformExitCode(0)) << after.err;
    EXPECT_EQ(after.err, "");
    const std::string journal = maskedJournal(readFile(dir + "/" + journalName));
    const std::string refusal = "T,H,simulated,default,R5," + path + ",CP2102,0001,,REFUSED,serial,,";
    EXPECT_EQ(journal.substr(0, journal.find(refusal)),
              header + stationStart(1, "--once") + started(2, "1000") +
                  row(2, "0001", "1000", "PASS,,,every field read back as written") + stationStop(3, 1, 0, 0) +
                  stationStart(4, "--once"))
        << journal;
    EXPECT_EQ(occurrences(journal, refusal), 1u) << journal;
    EXPECT_EQ(occurrences(journal, ",station stop,"), 3u) << journal;
    EXPECT_EQ(occurrences(journal, ",1001,PASS,"), 1u) << journal;
    EXPECT_LT(journal.find(refusal), journal.find(",1001,started,")) << journal;
    fs::remove_all(dir);
}

// --after-pass: a program run after each PASS with the serial, the path and
// the run id; what came of it told and recorded under the bridge's run, the
// bridge's PASS unchanged whatever it did.
TEST(StationAfterPass, RunAfterEachPassAndRecorded) {
    const std::string suffix = underWine() ? ".exe" : "";
    const struct {
        const char* program;  // a copy of the probe by this name; "missing": none
        const char* timeout;
        std::string told;     // the operator's line
        std::string status;   // the row's status column
    } cases[] = {
        {"label-echo", "5", "after pass: label-echo exited with 0", "0"},
        {"label-fail", "5", "after pass: label-fail exited with 3; the bridge's PASS stands", "3"},
        {"label-hang", "1", "after pass: label-hang took longer than 1 s and was ended; the bridge's PASS stands", ""},
        {"missing", "5", "after pass: missing couldn't be started: ", ""},
    };
    for (const auto& c : cases) {
        char pattern[] = "/tmp/stelloprog-after-XXXXXX";
        const std::string dir = mkdtemp(pattern);
        const std::string program = std::string(c.program) + suffix;
        if (std::string(c.program) != "missing") fs::copy_file(programFile(probeProgram), dir + "/" + program);
        // Named by its full path, shown by that name.
        const std::string named = platformPath(dir + "/" + program);
        ProgramCase run = station("after", oneBridge,
                                  {"--ledger", "ledger", "--station", "H", "--once", "--after-pass", named,
                                   "--after-pass-timeout", c.timeout},
                                  ledgerFiles(), "", "", 0, {}, {{journalName, ""}});
        const ProgramResult r = runProgram(run, dir);
        EXPECT_EQ(r.code, platformExitCode(0)) << c.program << "\n" << r.out << r.err;
        std::string told = c.told;
        told.replace(told.find(c.program), strlen(c.program), named);
        EXPECT_EQ(occurrences(r.out, "SIMULATED " + told), 1u) << c.program << "\n" << r.out;
        EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 000"), 1u) << r.out;
        const std::string journal = maskedJournal(r.after[0].content);
        // The program's row shares the bridge's run, and comes after its PASS.
        const std::string passRow = row(2, "0001", "1000", "PASS,,,every field read back as written");
        const std::string afterRow = "T,H,simulated,default,R2," + path + ",CP2102,0001,1000,after pass,," + c.status + ",";
        EXPECT_NE(journal.find(passRow + afterRow), std::string::npos) << c.program << "\n" << journal;
        if (std::string(c.program) == "label-echo") {
            EXPECT_EQ(occurrences(r.out, platformText("[00 001 000]\n[" + path + "]\n[")), 1u) << r.out;
            const size_t at = r.out.find("[" + path + "]");
            const std::string echoedRun = r.out.substr(r.out.find('[', at + 1) + 1, 32);
            EXPECT_NE(r.after[0].content.find("," + echoedRun + ",simulated-bridge-0,CP2102,0001,1000,PASS,"),
                      std::string::npos)
                << echoedRun << "\n" << r.after[0].content;
        }
        fs::remove_all(dir);
    }
}

// --- no serial twice: kills at random moments, two stations at once -------------

// The serial numbers written into bridges, from a state file's calls.
std::vector<std::string> serialsWritten(const ProgramResult& r) {
    std::vector<std::string> serials;
    for (const std::string& call : r.calls) {
        if (call.rfind("SetSerialNumber(\"", 0) == 0 && call.find(") = 0") != std::string::npos) {
            serials.push_back(call.substr(17, 10));
        }
    }
    return serials;
}

// The serials of the journal's started rows, as the bridge gets them.
std::set<std::string> startedSerials(const std::string& journal) {
    std::set<std::string> serials;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(",started,");
        if (at == std::string::npos) continue;
        const size_t comma = line.rfind(',', at - 1);
        char text[16];
        snprintf(text, sizeof text, "%02d %03d %03d", std::stoi(line.substr(comma + 1)) / 1000000,
                 std::stoi(line.substr(comma + 1)) / 1000 % 1000, std::stoi(line.substr(comma + 1)) % 1000);
        serials.insert(text);
    }
    return serials;
}

// Runs `--once` on a fresh bridge again and again in one folder,
// each killed (SIGKILL) after a random time up to about a whole run: every
// serial a bridge got is in the journal's started rows, and no serial went
// into two bridges.
TEST(StationSerials, KilledAtRandomMomentsNoSerialTwice) {
    if (underWine()) GTEST_SKIP() << "killing is tried on Linux";
    char pattern[] = "/tmp/stelloprog-kill-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    ProgramCase c = station("killed", oneBridge, {"--ledger", "ledger", "--vid", "--lock", "--once"},
                            ledgerFiles(rangeText(1, 100000, 1)), "", "", 0, {}, {});
    ProgramCase again = c;
    again.files.clear();
    // How long a whole run takes here.
    const auto before = std::chrono::steady_clock::now();
    runProgram(c, dir);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);

    std::mt19937 random(20261212);
    std::vector<std::string> written = {"00 000 001"};
    int killed = 0;
    for (int run = 0; run < 60; ++run) {
        const StartedProgram p = startProgram(again, dir);
        const auto delay = std::chrono::microseconds(random() % (whole.count() + 1));
        std::this_thread::sleep_for(delay);
        killed += kill(p.pid, SIGKILL) == 0 ? 1 : 0;
        const ProgramResult r = finishProgram(again, p);
        for (const std::string& s : serialsWritten(r)) written.push_back(s);
        // The next run finds a fresh bridge.
        std::ofstream(dir + "/state.json", std::ios::trunc) << oneBridge;
    }
    const std::string journal = readFile(dir + "/" + journalName);
    const std::set<std::string> started = startedSerials(journal);
    const std::set<std::string> distinct(written.begin(), written.end());
    EXPECT_EQ(distinct.size(), written.size()) << "a serial went into two bridges";
    EXPECT_EQ(started.size(), occurrences(journal, ",started,")) << "a number started twice:\n" << journal;
    for (const std::string& s : written) EXPECT_EQ(started.count(s), 1u) << s << " written, never started";
    // A clean run afterwards takes a number past every one started.
    const ProgramResult last = runProgram(again, dir);
    EXPECT_EQ(last.code, 0) << last.err;
    const std::vector<std::string> lastSerial = serialsWritten(last);
    ASSERT_EQ(lastSerial.size(), 1u);
    EXPECT_GT(lastSerial[0], *started.rbegin());
    EXPECT_GT(killed, 0);
    fs::remove_all(dir);
}

// Two stations share one ledger, each with a bridge of its own: twenty
// bridges each, forty serials, each once, none skipped.
TEST(StationSerials, TwoStationsShareOneLedger) {
    if (underWine()) GTEST_SKIP() << "two stations at once are tried on Linux";
    char pattern[] = "/tmp/stelloprog-two-XXXXXX";
    const std::string shared = mkdtemp(pattern);
    const std::string ledger = shared + "/ledger";
    fs::create_directories(ledger);
    std::ofstream(ledger + "/default.range") << rangeText(500, 100000, 500);
    std::vector<std::string> written[2];
    std::vector<int> codes[2];
    auto runStation = [&](int which) {
        ProgramCase c = station("station" + std::to_string(which), oneBridge,
                                {"--ledger", ledger, "--once"}, {}, "", "", 0, {}, {});
        const std::string dir = shared + "/station" + std::to_string(which);
        for (int run = 0; run < 20; ++run) {
            const ProgramResult r = runProgram(c, dir);
            codes[which].push_back(r.code);
            for (const std::string& s : serialsWritten(r)) written[which].push_back(s);
        }
    };
    std::thread first(runStation, 0), second(runStation, 1);
    first.join();
    second.join();
    std::set<std::string> all;
    for (int which : {0, 1}) {
        EXPECT_EQ(codes[which], std::vector<int>(20, 0));
        all.insert(written[which].begin(), written[which].end());
    }
    EXPECT_EQ(all.size(), 40u) << "a serial went into two bridges";
    EXPECT_EQ(*all.begin(), "00 000 500");
    EXPECT_EQ(*all.rbegin(), "00 000 539");
    EXPECT_EQ(readFile(ledger + "/default.range"), rangeText(500, 100000, 540));
    EXPECT_EQ(startedSerials(readFile(ledger + "/journal.csv")), all);
    fs::remove_all(shared);
}

// --- --gang: every attached bridge at once -----------------------------------------

const std::string nestsFile = "# the fixture\n/dev/bus/usb/001/002 A1\n/dev/bus/usb/001/003 A2\n"
                              "/dev/bus/usb/001/004 A3\n/dev/bus/usb/001/005 A4\n";

std::vector<std::string> gangArgs(std::vector<std::string> more) {
    std::vector<std::string> args = {"--ledger", "ledger", "--station", "H", "--gang", "--warn-left", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The serials written, in the order of the calls.
std::vector<std::string> serialsWritten(const std::vector<std::string>& calls) {
    std::vector<std::string> serials;
    for (const std::string& call : calls) {
        if (call.rfind("SetSerialNumber", 0) == 0) serials.push_back(call);
    }
    return serials;
}

// Whether no value stands twice in `values`.
bool allDifferent(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) == values.end();
}

// Every started row of the journal has its outcome row under the same run.
testing::AssertionResult everyStartedEnded(const std::string& maskedText) {
    std::istringstream lines(maskedText);
    std::map<std::string, int> open;
    for (std::string line; std::getline(lines, line);) {
        const size_t run = line.find(",R");
        if (run == std::string::npos) continue;
        const std::string id = line.substr(run + 1, line.find(',', run + 1) - run - 1);
        open[id] += line.find(",started,") != std::string::npos ? 1 : -1;
    }
    for (const auto& o : open) {
        if (o.second > 0) return testing::AssertionFailure() << o.first << " started, never ended\n" << maskedText;
    }
    return testing::AssertionSuccess();
}

// --once --gang programs the bridges attached, each in its nest; one that
// fails or is refused ends so in its own line and row while the others
// pass; the exit code is the worst outcome's.
TEST(StationGang, OnceProgramsEveryNestAndExitsWithTheWorst) {
    const std::string fresh2 = bridgeAt(2, "0001"), fresh3 = bridgeAt(3, "0002");
    const std::string failing = R"({"path": "/dev/bus/usb/001/004", "serial": "0003", )"
                                R"("ignoredWrites": ["SetProductString"]})";
    const std::string locked = R"({"path": "/dev/bus/usb/001/005", "serial": "0004", "locked": true})";
    const struct {
        const char* name;
        std::vector<std::string> bridges;
        int code;
        std::vector<std::string> lines;  // in the output, each once
    } cases[] = {
        {"all-pass", {fresh2, fresh3}, 0, {"A1: PASS serial 00 001 00", "A2: PASS serial 00 001 00"}},
        {"one-fails", {fresh2, failing, fresh3}, 1,
         {"A3: FAIL serial 00 001 00", "A1: PASS serial", "A2: PASS serial", "A3: checking: away for its reset"}},
        {"fails-and-refused", {failing, locked, fresh2}, 2,
         {"A3: FAIL serial", "A4: REFUSED serial \"0004\" kept, CP2102 at /dev/bus/usb/001/005: nest A4: no: the "
                             "bridge is locked; nothing written; remove",
          "A1: PASS serial"}},
    };
    for (const auto& c : cases) {
        ProgramCase run = station(c.name, bridges(c.bridges), gangArgs({"--once", "--vid", "--nests", "nests.txt"}),
                                  ledgerFiles(rangeText(1000, 1009, 1000)), "", "", c.code, {}, {{journalName, ""}});
        run.files.push_back({"nests.txt", nestsFile});
        const ProgramResult r = runProgram(run);
        EXPECT_EQ(r.code, platformExitCode(c.code)) << c.name << "\n" << r.out << r.err;
        for (const std::string& line : c.lines) EXPECT_EQ(occurrences(r.out, line), 1u) << c.name << ": " << line << "\n" << r.out;
        // A nest the fixture has and no bridge is in waits.
        EXPECT_EQ(occurrences(r.out, "A4: waiting"), c.code == 2 ? 0u : 1u) << c.name << "\n" << r.out;
        const std::string journal = maskedJournal(r.after[0].content);
        EXPECT_TRUE(everyStartedEnded(journal));
        // Each bridge written once, each with its own serial; rows name the nest.
        const std::vector<std::string> serials = serialsWritten(r.calls);
        EXPECT_EQ(serials.size(), c.bridges.size() - (c.code == 2 ? 1 : 0)) << c.name;
        EXPECT_TRUE(allDifferent(serials)) << c.name;
        EXPECT_EQ(occurrences(journal, ",/dev/bus/usb/001/002,CP2102,0001,100"), 2u) << journal;
        EXPECT_EQ(occurrences(journal, ",nest A1: every field read back as written"), 1u) << journal;
        EXPECT_EQ(occurrences(journal, ",started,,,nest A1"), 1u) << journal;
    }
}

// A nests file with a bad line is refused by its line before anything is
// recorded; so is one that can't be read.
TEST(StationGang, ABadNestsFileIsRefusedByItsLine) {
    const struct {
        const char* name;
        std::string content;  // empty: no file
        std::string err;
    } cases[] = {
        {"twice", "/dev/a A1\n/dev/b A1\n", "stelloprog-station: --nests nests.txt: line 2: the name A1 is given twice\n"},
        {"no-name", "# x\n/dev/a\n", "stelloprog-station: --nests nests.txt: line 2: \"PLACE NAME\" expected, only one "
                                     "word found\n"},
    };
    for (const auto& c : cases) {
        ProgramCase run = station(c.name, bridges({bridgeAt(2, "0001")}), gangArgs({"--nests", "nests.txt"}),
                                  ledgerFiles(), "", c.err, 3, {}, {{journalName, ""}});
        run.files.push_back({"nests.txt", c.content});
        const ProgramResult r = runProgram(run);
        EXPECT_EQ(r.err, platformText(said(c.err))) << c.name;
        EXPECT_EQ(r.code, platformExitCode(3)) << c.name;
        EXPECT_EQ(r.after[0].content, "") << c.name;
        EXPECT_TRUE(serialsWritten(r.calls).empty()) << c.name;
    }
}

// Two bridges swapped between the nests between runs are known by their
// serials, not their nests: each is already programmed, under the other nest.
TEST(StationGang, BridgesSwappedBetweenNestsAreKnownBySerial) {
    ProgramCase first = station("first", bridges({bridgeAt(2, "0001"), bridgeAt(3, "0002")}),
                                gangArgs({"--once", "--nests", "nests.txt"}), ledgerFiles(rangeText(1000, 1009, 1000)),
                                "", "", 0, {}, {{journalName, ""}});
    first.files.push_back({"nests.txt", nestsFile});
    const std::string folder = testing::TempDir() + "gang-swapped";
    std::filesystem::remove_all(folder);
    const ProgramResult one = runProgram(first, folder);
    ASSERT_EQ(one.code, platformExitCode(0)) << one.out << one.err;
    const std::string a1 = one.out.substr(one.out.find("A1: PASS serial ") + 16, 10);
    const std::string a2 = one.out.substr(one.out.find("A2: PASS serial ") + 16, 10);
    ProgramCase second = first;
    second.name = "second";
    second.files = {};
    second.state = bridges({bridgeAt(2, a2), bridgeAt(3, a1)});
    const ProgramResult two = runProgram(second, folder);
    EXPECT_EQ(two.code, platformExitCode(4)) << two.out << two.err;
    EXPECT_EQ(occurrences(two.out, "A1: already programmed as " + a2), 1u) << two.out;
    EXPECT_EQ(occurrences(two.out, "A2: already programmed as " + a1), 1u) << two.out;
    EXPECT_TRUE(serialsWritten(two.calls).empty());
    std::filesystem::remove_all(folder);
}

// Bridges plugged and pulled in random order while the gang runs: no serial
// written twice, every started row ended, and the bridges attached at the
// end each programmed.
TEST(StationGang, BridgesPluggedAndPulledInRandomOrder) {
    if (underWine()) GTEST_SKIP() << "Ctrl-C reaches no Windows program here";
    ProgramCase c = station("random", bridges({}), gangArgs({"--lock"}), ledgerFiles(rangeText(1000, 1999, 1000)), "",
                            "", 0, {}, {{journalName, ""}});
    const StartedProgram running = startProgram(c);
    ASSERT_TRUE(printedTimes(running, "waiting for bridges"));
    std::mt19937 random(20);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> now;
        const int count = 4 + static_cast<int>(random() % 5);
        for (int address = 2; address < 2 + count; ++address) {
            if (random() % 3 != 0) now.push_back(bridgeAt(address, "0001"));
        }
        plugBridges(running, bridges(now));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    }
    // All pulled, then eight new ones: each must come to its PASS.
    plugBridges(running, bridges({}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> all;
    for (int address = 2; address < 10; ++address) all.push_back(bridgeAt(address, "0001"));
    plugBridges(running, bridges(all));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(running.pid, SIGINT);
    const ProgramResult r = finishProgram(c, running);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(allDifferent(serialsWritten(r.calls)));
    const std::string journal = maskedJournal(r.after[0].content);
    EXPECT_TRUE(everyStartedEnded(journal));
    const nlohmann::json state = nlohmann::json::parse(r.state);
    std::vector<std::string> serials;
    for (const auto& bridge : state.at("bridges")) {
        EXPECT_TRUE(bridge.value("locked", false)) << bridge.dump() << "\n" << r.out;
        serials.push_back(bridge.value("serial", std::string()));
    }
    EXPECT_EQ(serials.size(), 8u);
    EXPECT_TRUE(allDifferent(serials)) << r.state;
}

// Ctrl-C, SIGTERM or a closed terminal while the gang programs: every
// bridge in hand is finished, and none is taken after.
TEST(StationGang, AStopFinishesEveryBridgeInHand) {
    if (underWine()) GTEST_SKIP() << "Ctrl-C reaches no Windows program here";
    ProgramCase c = station("stopped", bridges({}), gangArgs({"--lock"}), ledgerFiles(rangeText(1000, 1999, 1000)),
                            "", "", 0, {}, {{journalName, ""}});
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        const StartedProgram busy = startProgram(c);
        ASSERT_TRUE(printedTimes(busy, "waiting for bridges"));
        plugBridges(busy, bridges({bridgeAt(2, "0001"), bridgeAt(3, "0001"), bridgeAt(4, "0001"),
                                   bridgeAt(5, "0001")}));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto opened = [&busy] {
            for (const std::string& call : callsSoFar(busy)) {
                if (call.rfind("Open(", 0) == 0) return true;
            }
            return false;
        };
        while (!opened() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(busy.pid, signal);
        const ProgramResult r = finishProgram(c, busy);
        EXPECT_EQ(r.code, 0) << signal;
        EXPECT_EQ(occurrences(r.out, "finishing the bridges in hand, then stopping"), 1u) << r.out;
        const std::string journal = maskedJournal(r.after[0].content);
        EXPECT_TRUE(everyStartedEnded(journal));
        EXPECT_EQ(occurrences(journal, ",PASS,"), 4u) << signal << "\n" << journal;
        EXPECT_EQ(occurrences(r.state, "\"locked\": true"), 4u) << signal;
    }
}


// A bridge pulled between the count and the paths' reads leaves an index
// that names nothing: the station lists again, says nothing of trouble and
// programs the bridge still there; in a gang too.
TEST(StationLoop, ABridgePulledDuringTheListingIsNoCountTrouble) {
    const std::string pulled = R"({"path": "/dev/bus/usb/001/002", "pulledAfterCount": true})";
    const std::string stays = "/dev/bus/usb/001/003";
    for (const bool gang : {false, true}) {
        std::vector<std::string> args = {"--lock", "--once"};
        ProgramCase c = station("pulled", bridges({pulled, R"({"path": ")" + stays + R"("})"}),
                                gang ? gangArgs(args) : join({{"--ledger", "ledger", "--station", "H"}, args}),
                                ledgerFiles(rangeText(1000, 1009, 1000)), "", "", 0, {}, {{journalName, ""}});
        const ProgramResult r = runProgram(c);
        EXPECT_EQ(r.code, platformExitCode(0)) << r.out << r.err;
        EXPECT_EQ(occurrences(r.out, "can't be counted"), 0u) << r.out;
        EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 000, CP2102 at " + stays), 1u) << r.out;
        // The gang asks each bridge's place as it lists; the stopped listing
        // asks none of the index that named nothing.
        const std::vector<std::string> relisted =
            join({{"GetNumDevices() = 0, count 2", "GetProductString(0, 2) = 0, \"" + stays + "\""},
                  gang ? std::vector<std::string>{"GetPlace(0) = 4"} : std::vector<std::string>{},
                  {"GetProductString(1, 2) = 2", "GetNumDevices() = 0, count 1"}});
        EXPECT_NE(std::search(r.calls.begin(), r.calls.end(), relisted.begin(), relisted.end()), r.calls.end())
            << testing::PrintToString(r.calls);
        EXPECT_EQ(serialsWritten(r.calls), (std::vector<std::string>{"SetSerialNumber(\"00 001 000\", 10, 1) = 0"}));
    }
}

// A bridge pulled between the listing and the open of the bridge behind it
// leaves that bridge's index naming nothing: the station sees the bridges
// changed and opens it at its new index, where it passes; it is not refused
// as a bridge that can't be opened. The pulled one, locked, was refused.
TEST(StationGang, ABridgePulledBeforeTheNextOneOpensIsNoRefusal) {
    const std::string pulled = "/dev/bus/usb/001/002", stays = "/dev/bus/usb/001/003";
    ProgramCase c = station("pulled_at_open",
                            bridges({R"({"path": ")" + pulled + R"(", "locked": true, "pulledBeforeSerialRead": true})",
                                     R"({"path": ")" + stays + R"("})"}),
                            gangArgs({"--lock", "--once"}), ledgerFiles(rangeText(1000, 1009, 1000)), "", "", 0, {},
                            {{journalName, ""}});
    const ProgramResult r = runProgram(c);
    EXPECT_EQ(r.code, platformExitCode(2)) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, stays + ": PASS serial 00 001 000"), 1u) << r.out;
    EXPECT_EQ(occurrences(r.out, "cannot be opened"), 0u) << r.out;
    const std::vector<std::string> reopened = {"GetProductString(1, 0) = 2", "GetNumDevices() = 0, count 1",
                                               "GetProductString(0, 2) = 0, \"" + stays + "\""};
    EXPECT_NE(std::search(r.calls.begin(), r.calls.end(), reopened.begin(), reopened.end()), r.calls.end())
        << testing::PrintToString(r.calls);
    EXPECT_EQ(serialsWritten(r.calls), (std::vector<std::string>{"SetSerialNumber(\"00 001 000\", 10, 1) = 0"}));
}

// A bridge plugged in front of another between the listing and its open
// shifts the indexes: the station sees the other path at the index it
// opened, closes it unwritten and opens the right one. With --once the
// newcomer, plugged after the bridges were taken, is left alone.
TEST(StationGang, AnIndexShiftAtTheOpenNeverWritesTheWrongBridge) {
    const std::string a = "/dev/bus/usb/001/002", newcomer = "/dev/bus/usb/001/009";
    ProgramCase c = station("shift", bridges({R"({"path": ")" + a + R"(", "shiftOnOpen": ")" + newcomer + R"("})"}),
                            gangArgs({"--lock", "--once"}), ledgerFiles(rangeText(1000, 1009, 1000)), "", "", 0, {},
                            {{journalName, ""}});
    const ProgramResult r = runProgram(c);
    EXPECT_EQ(r.code, platformExitCode(0)) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, a + ": PASS serial 00 001 000"), 1u) << r.out;
    // The first open found the newcomer at index 0 and let it go unwritten.
    const std::vector<std::string> opened = {"Open(0) = 0", "GetProductString(0, 2) = 0, \"" + newcomer + "\"",
                                             "Close() = 0"};
    EXPECT_NE(std::search(r.calls.begin(), r.calls.end(), opened.begin(), opened.end()), r.calls.end());
    const nlohmann::json state = nlohmann::json::parse(r.state);
    std::map<std::string, std::string> serials;
    for (const auto& bridge : state.at("bridges")) serials[bridge.at("path")] = bridge.at("serial");
    EXPECT_EQ(serials, (std::map<std::string, std::string>{{a, "00 001 000"}, {newcomer, "0001"}}));
    EXPECT_EQ(serialsWritten(r.calls), (std::vector<std::string>{"SetSerialNumber(\"00 001 000\", 10, 1) = 0"}));
}

// Where the system names a bridge anew after its reset, the nest finds it
// at its new path by the serial just written: no second nest, no second
// serial for it; with --once too, which takes no new bridge.
TEST(StationGang, ABridgeNamedAnewAfterItsResetStaysInItsNest) {
    if (underWine()) GTEST_SKIP() << "Ctrl-C reaches no Windows program here";
    const std::string a = "/dev/bus/usb/001/002", anew = "/dev/bus/usb/001/007";
    const std::string awayA = R"({"path": ")" + a + R"(", "ignoredWrites": ["SetProductString"], "resetAway": 40})";
    for (const bool once : {false, true}) {
        ProgramCase c = station("anew", bridges({awayA}), gangArgs(once ? std::vector<std::string>{"--once"}
                                                                        : std::vector<std::string>{}),
                                ledgerFiles(rangeText(1000, 1009, 1000)), "", "", 0, {}, {{journalName, ""}});
        const StartedProgram running = startProgram(c);
        ASSERT_TRUE(printedTimes(running, a + ": checking: away for its reset"));
        plugBridges(running, bridges({bridgeAt(7, "00 001 000")}));
        ASSERT_TRUE(printedTimes(running, "; remove"));
        if (!once) kill(running.pid, SIGINT);
        const ProgramResult r = finishProgram(c, running);
        EXPECT_EQ(r.code, once ? 1 : 0) << r.out << r.err;
        EXPECT_EQ(occurrences(r.out, a + ": FAIL serial 00 001 000, CP2102 at " + anew + ": product string reads"), 1u)
            << r.out;
        EXPECT_EQ(serialsWritten(r.calls).size(), 1u);
        const std::string journal = maskedJournal(r.after[0].content);
        EXPECT_EQ(occurrences(journal, ",started,"), 1u) << journal;
        EXPECT_TRUE(everyStartedEnded(journal));
    }
}

// A bridge pulled while it is away for its reset fails in its own nest once
// the reset's time is up; the bridge beside it passes all the same.
TEST(StationGang, ABridgePulledMidRunFailsInItsNestAlone) {
    const std::string a = "/dev/bus/usb/001/002", b = "/dev/bus/usb/001/003";
    ProgramCase c = station("pulled",
                            bridges({R"({"path": ")" + a + R"(", "stringsAtReset": true, "resetAway": 40})",
                                     bridgeAt(3, "0001")}),
                            gangArgs({"--once"}), ledgerFiles(rangeText(1000, 1009, 1000)), "", "", 1, {},
                            {{journalName, ""}});
    const StartedProgram running = startProgram(c);
    ASSERT_TRUE(printedTimes(running, a + ": checking: away for its reset"));
    plugBridges(running, bridges({bridgeAt(3, "00 001 001")}));
    const ProgramResult r = finishProgram(c, running);
    EXPECT_EQ(r.code, platformExitCode(1)) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, a + ": FAIL serial 00 001 00"), 1u) << r.out;
    EXPECT_EQ(occurrences(r.out, "the bridge did not answer at " + a + " within 10 s of its reset; remove"), 1u)
        << r.out;
    EXPECT_EQ(occurrences(r.out, b + ": PASS serial 00 001 00"), 1u) << r.out;
    const std::string journal = maskedJournal(r.after[0].content);
    EXPECT_EQ(occurrences(journal, ",FAIL,reset,"), 1u) << journal;
    EXPECT_EQ(occurrences(journal, ",PASS,"), 1u) << journal;
    EXPECT_TRUE(everyStartedEnded(journal));
}

// Where the module tells the port a bridge is plugged into, the nests file
// names ports: a bridge back from its reset at a new path in the same port
// is the nest's without a look at its serial, and a bridge in a port the
// file doesn't name is told to be removed, with its port.
TEST(StationGang, NestsAreThePortsABridgeIsPluggedInto) {
    if (underWine()) GTEST_SKIP() << "Ctrl-C reaches no Windows program here";
    const std::string a = "/dev/bus/usb/001/002", anew = "/dev/bus/usb/001/007";
    ProgramCase c = station("ports",
                            bridges({R"({"path": ")" + a + R"(", "port": "1-2", "ignoredWrites": ["SetProductString"], )"
                                     R"("resetAway": 40})"}),
                            gangArgs({"--nests", "nests.txt"}), ledgerFiles(rangeText(1000, 1009, 1000)), "", "", 0, {},
                            {{journalName, ""}});
    c.files.push_back({"nests.txt", "1-2 A1\n1-3 A2\n"});
    const StartedProgram running = startProgram(c);
    ASSERT_TRUE(printedTimes(running, "A1: checking: away for its reset"));
    // Back at a new address in its port, still carrying what it came with,
    // so only its port makes it the nest's; and a stranger in port 1-9.
    plugBridges(running, bridges({R"({"path": ")" + anew + R"(", "port": "1-2", "serial": "0001"})",
                                  R"({"path": "/dev/bus/usb/001/008", "port": "1-9"})"}));
    ASSERT_TRUE(printedTimes(running, "; remove"));
    kill(running.pid, SIGINT);
    const ProgramResult r = finishProgram(c, running);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, "A1: FAIL serial 00 001 000, CP2102 at " + anew + ": nest A1: serial number reads \"0001\""),
              1u)
        << r.out;
    EXPECT_EQ(occurrences(r.out, "bridge at /dev/bus/usb/001/008 in 1-9 is in no nest of nests.txt: remove it"), 1u)
        << r.out;
    EXPECT_EQ(occurrences(r.out, "A2: waiting"), 1u) << r.out;
    EXPECT_EQ(serialsWritten(r.calls).size(), 1u);
    const std::string journal = maskedJournal(r.after[0].content);
    EXPECT_EQ(occurrences(journal, ",started,"), 1u) << journal;
    EXPECT_TRUE(everyStartedEnded(journal));
}

// On a terminal the nests' lines are one block drawn again in place as
// they change, each outcome in its colour; a FAIL or REFUSED rings the
// bell once, however often its line is drawn.
TEST(StationGang, ATerminalSeesTheNestsInPlace) {
    if (underWine()) GTEST_SKIP() << "Linux's pseudo-terminal";
    const std::string dir = terminalFolder(R"({"bridges": [{}, {"locked": true}, {}]})");
    OnTerminal station(dir, {"--ledger", "ledger", "--station", "H", "--gang", "--once"}, 60);
    station.readUntil("");
    EXPECT_EQ(station.finish(), 2) << station.seen;
    // The block of three lines, drawn, then drawn again from its top.
    EXPECT_NE(station.seen.find("\033[3A"), std::string::npos) << station.seen;
    EXPECT_EQ(occurrences(station.seen, "\a"), 1u) << station.seen;
    EXPECT_NE(station.seen.find("SIMULATED simulated-bridge-1: \033[31mREFUSED serial \"0001\" kept"),
              std::string::npos)
        << station.seen;
    EXPECT_NE(station.seen.find("SIMULATED simulated-bridge-0: \033[32mPASS serial 00 001 00"), std::string::npos)
        << station.seen;
    // Each line of the block fits the terminal's 60 columns, so that the
    // block is as high as it has lines; the outcomes stand above it in full.
    for (size_t at = 0; (at = station.seen.find("\r\033[K", at)) != std::string::npos; at += 4) {
        const std::string line = station.seen.substr(at + 4, station.seen.find('\n', at) - at - 4);
        size_t shownCount = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\033') i = line.find('m', i);
            else if (line[i] != '\r') ++shownCount;
        }
        EXPECT_LT(shownCount, 60u) << line;
    }
    fs::remove_all(dir);
}

}  // namespace
