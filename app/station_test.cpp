// stelloprog-station: its command line, counter and journal as tables, and
// the whole program against the simulated bridge: one bridge with --once,
// the loop with bridges plugged and unplugged, kills at random moments and
// two stations sharing one counter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/counter.h"
#include "app/journal.h"
#include "app/station_options.h"
#include "tests/program_run.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// --- the command line ----------------------------------------------------------

TEST(StationOptions, EachOptionMeansOneThing) {
    const struct {
        std::vector<const char*> args;
        int what;
        const char* reasonOrSet;  // the refusal, or the options set as letters vprlo
    } cases[] = {
        {{}, OptionsResult::run, ""},
        {{"--vid", "--pid", "--lock", "--once"}, OptionsResult::run, "vplo"},
        {{"--reset-pid"}, OptionsResult::run, "r"},
        {{"--serials", "s.txt", "--journal", "j.csv"}, OptionsResult::run, ""},
        {{"--help"}, OptionsResult::help, ""},
        {{"--vid", "--help"}, OptionsResult::help, ""},
        {{"--version"}, OptionsResult::version, ""},
        {{"--pid", "--reset-pid"}, OptionsResult::refused, "--pid and --reset-pid exclude each other"},
        {{"--reset-pid", "--pid"}, OptionsResult::refused, "--pid and --reset-pid exclude each other"},
        {{"--vid", "--vid"}, OptionsResult::refused, "option --vid given twice"},
        {{"--serials", "a", "--serials", "b"}, OptionsResult::refused, "option --serials given twice"},
        {{"-v"}, OptionsResult::refused, "unknown option '-v'"},
        {{"--VID"}, OptionsResult::refused, "unknown option '--VID'"},
        {{"--vid=1"}, OptionsResult::refused, "unknown option '--vid=1'"},
        {{"serial.txt"}, OptionsResult::refused, "unexpected argument 'serial.txt'"},
        {{"--serials"}, OptionsResult::refused, "option --serials needs a file name"},
        {{"--journal", ""}, OptionsResult::refused, "option --journal needs a file name"},
        {{"--bad", "--help"}, OptionsResult::refused, "unknown option '--bad'"},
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
            std::string set;
            if (r.options.vid) set += 'v';
            if (r.options.pid) set += 'p';
            if (r.options.resetPid) set += 'r';
            if (r.options.lock) set += 'l';
            if (r.options.once) set += 'o';
            EXPECT_EQ(set, c.reasonOrSet) << args;
        }
    }
    const char* argv[] = {"stelloprog-station", "--serials", "s.txt", "--journal", "j.csv"};
    const OptionsResult files = parseStationOptions(5, argv);
    EXPECT_EQ(files.options.serials, "s.txt");
    EXPECT_EQ(files.options.journal, "j.csv");
    const char* none[] = {"stelloprog-station"};
    EXPECT_EQ(parseStationOptions(1, none).options.journal, "stelloprog-journal.csv");
}

// --- the counter ---------------------------------------------------------------

TEST(StationCounter, WholeNumbersOrRefused) {
    const struct {
        const char* text;
        bool ok;
        int32_t next;
        int32_t last;
    } cases[] = {
        {"1000\n", true, 1000, 0},
        {"1000", true, 1000, 0},
        {"1000\r\n", true, 1000, 0},
        {"1000\n1999\n", true, 1000, 1999},
        {"1000\r\n1999\r\n", true, 1000, 1999},
        {"1000\n\n", true, 1000, 0},
        {"1\n", true, 1, 0},
        {"2147483647\n", true, 2147483647, 0},
        {"0001000\n", true, 1000, 0},
        {"", false, 0, 0},
        {"\n1000\n", false, 0, 0},
        {"0\n", false, 0, 0},
        {"2147483648\n", false, 0, 0},
        {"99999999999\n", false, 0, 0},
        {"-5\n", false, 0, 0},
        {"+5\n", true, 5, 0},
        {" 5\n", true, 5, 0},
        {"5 \n", true, 5, 0},
        {"1000 # line 3\n1999 # its last\n", true, 1000, 1999},
        {"12 345 678\n", false, 0, 0},
        {"12,345\n", false, 0, 0},
        {"1e9\n", false, 0, 0},
        {"0x10\n", false, 0, 0},
        {"-0\n", false, 0, 0},
        {"\xEF\xBB\xBF" "1000\n", false, 0, 0},
        {"1000\nlast\n", false, 0, 0},
        {"1000\n0\n", false, 0, 0},
        {"1000\n1999\n3\n", false, 0, 0},
    };
    for (const auto& c : cases) {
        const CounterValue v = parseCounter(c.text);
        EXPECT_EQ(v.ok, c.ok) << '"' << c.text << '"';
        if (!c.ok) {
            EXPECT_FALSE(v.refusal.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(v.next, c.next) << c.text;
        EXPECT_EQ(v.last, c.last) << c.text;
    }
    EXPECT_EQ(counterText(1001, 1999), "1001\n1999\n");
    EXPECT_EQ(counterText(1001, 0), "1001\n");
    EXPECT_FALSE(rangeUsedUp(parseCounter("1999\n1999\n")));
    EXPECT_TRUE(rangeUsedUp(parseCounter("2000\n1999\n")));
    EXPECT_FALSE(rangeUsedUp(parseCounter("2000\n")));
}

// --- the journal ---------------------------------------------------------------

const std::string header = journalHeader;

TEST(StationJournal, RowsAsCsv) {
    JournalRow row = {"2026-01-31T14:05:09Z", "line-3", "/dev/bus/usb/001/002", "CP2102", "0001", "1000",
                      "PASS", "", "", "every field read back as written, locked"};
    EXPECT_EQ(journalLine(row), "2026-01-31T14:05:09Z,line-3,/dev/bus/usb/001/002,CP2102,0001,1000,PASS,,,"
                                "\"every field read back as written, locked\"\n");
    row.serialBefore = std::string("a\"b\x01\n", 5);
    row.detail = " x";
    EXPECT_EQ(journalLine(row), "2026-01-31T14:05:09Z,line-3,/dev/bus/usb/001/002,CP2102,\"a\"\"b\\x01\\x0A\","
                                "1000,PASS,,,\" x\"\n");
}

TEST(StationJournal, HighestStartedSerial) {
    const std::string started = "t,h,p,CP2102,0001,1005,started,,,\n";
    const struct {
        std::string text;
        bool ok;
        int64_t highest;
        bool cut;
    } cases[] = {
        {"", true, 0, false},
        {header, true, 0, false},
        {header + started, true, 1005, false},
        {header + started + "t,h,p,CP2102,0001,1005,PASS,,,\n", true, 1005, false},
        // Only started rows count: a serial in another row was never taken.
        {header + "t,h,p,CP2102,0001,9999,PASS,,,\n", true, 0, false},
        {header + started + "t,h,p,CP2102,0001,1003,started,,,\n", true, 1005, false},
        {header + "t,h,\"p,q\",CP2102,\"00\"\"01\",1007,started,,,\n", true, 1007, false},
        {header + started + "t,h,p,CP2102,0001,1006,started,", true, 1006, true},
        {header + started + "t,h,p,CP2102,0001,1006,start", true, 1005, true},
        {header + started + "t,h,p,CP2102,0001,1006,started", true, 1005, true},
        {header + started + "t,h,p,CP21", true, 1005, true},
        {header + "t,h,p,CP2102,0001,12a,started,,,\n", true, 0, false},
        {header + "t,h,p,CP2102,0001,,started,,,\n", true, 0, false},
        {"time,station\n", false, 0, false},
        {"1000\n", false, 0, false},
    };
    for (const auto& c : cases) {
        const JournalScan scan = scanJournal(c.text);
        EXPECT_EQ(scan.ok, c.ok) << c.text;
        EXPECT_EQ(scan.highestStarted, c.highest) << c.text;
        EXPECT_EQ(scan.endsCut, c.cut) << c.text;
    }
    JournalRow row;
    row.result = "started";
    EXPECT_EQ(journalAppend(scanJournal(""), true, row), header + ",,,,,,started,,,\n");
    EXPECT_EQ(journalAppend(scanJournal(header + "t,h,p"), false, row), "\n,,,,,,started,,,\n");
    EXPECT_EQ(journalAppend(scanJournal(header), false, row), ",,,,,,started,,,\n");
}

// --- the whole program, one bridge -------------------------------------------------

const std::string path = "simulated-bridge-0";  // the simulated bridge's own path
const std::string listing = "GetProductString(0, 2) = 0, \"" + path + "\"";

// The journal with each row's time and station as T and H.
std::string maskedJournal(const std::string& text) {
    std::istringstream lines(text);
    std::string out, line;
    bool first = true;
    while (std::getline(lines, line)) {
        const size_t second = line.find(',', line.find(',') + 1);
        if (!first && second != std::string::npos) line = "T,H" + line.substr(second);
        out += line + (lines.eof() ? "" : "\n");
        first = false;
    }
    return out;
}

std::string row(const std::string& serialBefore, const std::string& serial, const std::string& rest,
                const std::string& part = "CP2102") {
    return "T,H," + path + "," + part + "," + serialBefore + "," + serial + "," + rest + "\n";
}

std::vector<std::string> listed(const std::string& serial = "0001") {
    return {"GetNumDevices() = 0, count 1", listing, "GetProductString(0, 0) = 0, \"" + serial + "\""};
}

// The gate on a genuine, unlocked CP2102.
std::vector<std::string> gate() {
    return {"Open(0) = 0", "GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 0", "GetLockValue() = 0, 0"};
}

std::vector<std::string> writes(bool vid, bool pid, const std::string& serial) {
    std::vector<std::string> calls;
    if (vid) calls.push_back("SetVid(0x10C4) = 0");
    if (pid) calls.push_back("SetPid(0x813F) = 0");
    calls.push_back("SetProductString(\"nolt Quintavelor\", 16, 1) = 0");
    if (!serial.empty()) calls.push_back("SetSerialNumber(\"" + serial + "\", 10, 1) = 0");
    calls.insert(calls.end(), {"SetSelfPower(1) = 0", "SetMaxPower(0) = 0", "SetDeviceVersion(0x0100) = 0",
                               "SetBaudRateConfig(32 x FE5F FF63 1 57600) = 0"});
    return calls;
}

std::vector<std::string> reads(bool vid, bool pid, const std::string& serial) {
    std::vector<std::string> calls;
    if (vid) calls.push_back("GetDeviceVid() = 0, 0x10C4");
    if (pid) calls.push_back("GetDevicePid() = 0, 0x813F");
    calls.push_back("GetDeviceProductString(1) = 0, \"nolt Quintavelor\"");
    if (!serial.empty()) calls.push_back("GetDeviceSerialNumber(1) = 0, \"" + serial + "\"");
    calls.insert(calls.end(), {"GetSelfPower() = 0, 1", "GetMaxPower() = 0, 0", "GetDeviceVersion() = 0, 0x0100",
                               "GetLockValue() = 0, 0"});
    return calls;
}

// What the station asks after a reset until it takes the bridge as back: ten
// polls that find it at the same path.
std::vector<std::string> settlingPolls() {
    std::vector<std::string> calls;
    for (int poll = 0; poll < 10; ++poll) {
        calls.insert(calls.end(), {"GetNumDevices() = 0, count 1", listing});
    }
    return calls;
}

const std::vector<std::string> lockAndClose = {"SetLockValue() = 0", "GetLockValue() = 0, 1", "Close() = 0"};
const std::vector<std::string> justClose = {"Close() = 0"};

std::string said(const std::string& lines) {
    std::string out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) out += "SIMULATED " + line + "\n";
    return out;
}

std::string session(int pass, int fail, int refused) {
    return "this session: " + std::to_string(pass) + " PASS, " + std::to_string(fail) + " FAIL, " +
           std::to_string(refused) + " REFUSED\n";
}

const CaseFile counter = {"serials.txt", "1000\n1002\n"};
const std::string fullArgs[] = {"--vid", "--pid", "--lock", "--serials", "serials.txt", "--once"};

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

const std::string synopsis =
    "usage: stelloprog-station [--vid] [--pid | --reset-pid] [--lock] [--serials FILE] [--journal FILE] [--once]\n";
const std::string oneBridge = R"({"bridges": [{}]})";
const std::string journalName = "stelloprog-journal.csv";

std::string refusedRow(const std::string& step, const std::string& status, const std::string& detail,
                       const std::string& part = "CP2102") {
    return row("0001", "", "REFUSED," + step + "," + status + "," + detail, part);
}

const std::string notTable = "\"no: it takes no baud-rate table, where a run stops with \"\"Function not supported\"\"; "
                             "nothing written\"";

std::vector<ProgramCase> onceCases() {
    const std::string passLine = "PASS serial 00 001 000, CP2102 at " + path +
                                 ": every field read back as written, locked\n";
    return {
        station("full_run_takes_1000_reads_back_and_locks", oneBridge, full(), {counter},
                passLine + session(1, 0, 0), "", 0,
                join({listed(), gate(), writes(true, true, "00 001 000"), reads(true, true, "00 001 000"),
                      lockAndClose}),
                {{journalName, header + row("0001", "1000", "started,,,") +
                                   row("0001", "1000", "PASS,,,\"every field read back as written, locked\"")},
                 {"serials.txt", "1001\n1002\n"}}),
        station("without_serials_the_bridge_keeps_its_serial", oneBridge, {"--once"}, {},
                "PASS serial \"0001\" kept, CP2102 at " + path + ": every field read back as written\n" +
                    session(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, ""), reads(false, false, ""), justClose}),
                {{journalName, header + row("0001", "", "PASS,,,every field read back as written")}}),
        station("cp2104_refused_before_any_write", R"({"bridges": [{"part": "CP2104"}]})", full(), {counter},
                "REFUSED serial \"0001\" kept, CP2104 at " + path +
                    ": no: it takes no baud-rate table, where a run stops with \"Function not supported\"; "
                    "nothing written\n" + session(0, 0, 1),
                "", 2, join({listed(), {"Open(0) = 0", "GetPartNumber() = 0, 0x04", "AnswersLikeClone() = 4", "GetLockValue() = 0, 0"},
                      justClose}),
                {{journalName, header + refusedRow("part", "", notTable, "CP2104")}, counter}),
        station("cp2102n_refused", R"({"bridges": [{"part": "CP2102N"}]})", full(), {counter},
                "REFUSED serial \"0001\" kept, CP2102N-QFN28 at " + path +
                    ": no: its configuration is one checksummed block, not written field by field; "
                    "nothing written\n" + session(0, 0, 1),
                "", 2, join({listed(), {"Open(0) = 0", "GetPartNumber() = 0, 0x20", "AnswersLikeClone() = 4"}, justClose}),
                {counter}),
        station("locked_bridge_refused", R"({"bridges": [{"locked": true}]})", full(), {counter},
                "REFUSED serial \"0001\" kept, CP2102 at " + path +
                    ": no: the bridge is locked; nothing written\n" + session(0, 0, 1),
                "", 2,
                join({listed(), {"Open(0) = 0", "GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 0", "GetLockValue() = 0, 1"},
                      justClose}),
                {{journalName, header + refusedRow("lock state", "", "no: the bridge is locked; nothing written")},
                 counter}),
        station("clone_refused", R"({"bridges": [{"clone": true}]})", full(), {counter},
                "REFUSED serial \"0001\" kept, CP2102 at " + path +
                    ": no: it answers like a clone, and stelloprog can't program a clone with confidence; "
                    "nothing written\n" + session(0, 0, 1),
                "", 2,
                join({listed(), {"Open(0) = 0", "GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 1", "GetLockValue() = 0, 0"},
                      justClose}),
                {counter}),
        station("unreadable_part_number_refused", R"({"bridges": [{"faults": {"GetPartNumber": 3}}]})", full(),
                {counter},
                "REFUSED serial \"0001\" kept, part not known at " + path +
                    ": its part number can't be read (Device IO failed); nothing written\n" + session(0, 0, 1),
                "", 2, join({listed(), {"Open(0) = 0", "GetPartNumber() = 3"}, justClose}),
                {{journalName, header + refusedRow("part number", "3",
                                                   "its part number can't be read (Device IO failed); nothing written",
                                                   "")},
                 counter}),
        station("unreadable_lock_state_refused", R"({"bridges": [{"faults": {"GetLockValue": 3}}]})", full(),
                {counter},
                "REFUSED serial \"0001\" kept, CP2102 at " + path +
                    ": its lock state can't be read (Device IO failed); nothing written\n" + session(0, 0, 1),
                "", 2,
                join({listed(), {"Open(0) = 0", "GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 0", "GetLockValue() = 3"},
                      justClose}),
                {counter}),
        station("bridge_that_cannot_be_opened_refused", R"({"bridges": [{"faults": {"Open": 255}}]})", full(),
                {counter},
                "REFUSED serial \"0001\" kept, part not known at " + path +
                    ": cannot be opened (Device not found); nothing written\n" + session(0, 0, 1),
                "", 2, join({listed(), {"Open(0) = 255"}}), {counter}),
        station("refused_write_fails_and_nothing_is_locked",
                R"({"bridges": [{"faults": {"SetBaudRateConfig": 3}}]})", full(), {counter},
                "FAIL serial 00 001 000, CP2102 at " + path + ": baud rates: Device IO failed\n" + session(0, 1, 0),
                "", 1,
                join({listed(), gate(),
                      {"SetVid(0x10C4) = 0", "SetPid(0x813F) = 0",
                       "SetProductString(\"nolt Quintavelor\", 16, 1) = 0",
                       "SetSerialNumber(\"00 001 000\", 10, 1) = 0", "SetSelfPower(1) = 0", "SetMaxPower(0) = 0",
                       "SetDeviceVersion(0x0100) = 0", "SetBaudRateConfig(32 x FE5F FF63 1 57600) = 3"},
                      justClose}),
                {{journalName, header + row("0001", "1000", "started,,,") +
                                   row("0001", "1000", "FAIL,baud rates,3,baud rates: Device IO failed")},
                 {"serials.txt", "1001\n1002\n"}}),
        station("refused_read_fails_and_nothing_is_locked",
                R"({"bridges": [{"faults": {"GetDeviceSerialNumber": 3}}]})", full(), {counter},
                "FAIL serial 00 001 000, CP2102 at " + path +
                    ": serial number can't be read (Device IO failed)\n" + session(0, 1, 0),
                "", 1,
                join({listed(), gate(), writes(true, true, "00 001 000"),
                      {"GetDeviceVid() = 0, 0x10C4", "GetDevicePid() = 0, 0x813F",
                       "GetDeviceProductString(1) = 0, \"nolt Quintavelor\"", "GetDeviceSerialNumber(1) = 3"},
                      justClose}),
                {{journalName, header + row("0001", "1000", "started,,,") +
                                   row("0001", "1000", "FAIL,check,3,serial number can't be read (Device IO failed)")}}),
        station("write_acknowledged_but_not_kept_fails_after_a_reset_and_nothing_is_locked",
                R"({"bridges": [{"ignoredWrites": ["SetSerialNumber"]}]})", full(), {counter},
                "FAIL serial 00 001 000, CP2102 at " + path +
                    ": serial number reads \"0001\", written \"00 001 000\" after a reset\n" + session(0, 1, 0),
                "", 1,
                join({listed(), gate(), writes(true, true, "00 001 000"),
                      {"GetDeviceVid() = 0, 0x10C4", "GetDevicePid() = 0, 0x813F",
                       "GetDeviceProductString(1) = 0, \"nolt Quintavelor\"", "GetDeviceSerialNumber(1) = 0, \"0001\"",
                       "GetSelfPower() = 0, 1", "GetMaxPower() = 0, 0", "GetDeviceVersion() = 0, 0x0100",
                       "GetLockValue() = 0, 0", "Reset() = 0", "Close() = 0"},
                      settlingPolls(),
                      {"Open(0) = 0", "GetDeviceVid() = 0, 0x10C4", "GetDevicePid() = 0, 0x813F",
                       "GetDeviceProductString(1) = 0, \"nolt Quintavelor\"", "GetDeviceSerialNumber(1) = 0, \"0001\"",
                       "GetSelfPower() = 0, 1", "GetMaxPower() = 0, 0", "GetDeviceVersion() = 0, 0x0100",
                       "GetLockValue() = 0, 0"},
                      justClose}),
                {{journalName,
                  header + row("0001", "1000", "started,,,") +
                      row("0001", "1000",
                          "FAIL,check,,\"serial number reads \"\"0001\"\", written \"\"00 001 000\"\" after a reset\"")}}),
        station("refused_lock_fails", R"({"bridges": [{"faults": {"SetLockValue": 3}}]})", full(), {counter},
                "FAIL serial 00 001 000, CP2102 at " + path + ": lock: Device IO failed\n" + session(0, 1, 0), "", 1,
                join({listed(), gate(), writes(true, true, "00 001 000"), reads(true, true, "00 001 000"),
                      {"SetLockValue() = 3"}, justClose}),
                {}),
        station("next_serial_is_past_the_highest_started_in_the_journal", oneBridge,
                {"--serials", "serials.txt", "--once"},
                {counter, {journalName, header + row("0001", "1000", "started,,,")}},
                "PASS serial 00 001 001, CP2102 at " + path + ": every field read back as written\n" +
                    session(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, "00 001 001"), reads(false, false, "00 001 001"),
                             justClose}),
                {{journalName, header + row("0001", "1000", "started,,,") + row("0001", "1001", "started,,,") +
                                   row("0001", "1001", "PASS,,,every field read back as written")},
                 {"serials.txt", "1002\n1002\n"}}),
        station("a_cut_last_line_is_kept_and_read", oneBridge, {"--serials", "serials.txt", "--once"},
                {counter, {journalName, header + "2026-01-31T14:05:09Z,h," + path + ",CP2102,0001,1001,started,"}},
                "PASS serial 00 001 002, CP2102 at " + path + ": every field read back as written\n" +
                    session(1, 0, 0),
                "", 0, join({listed(), gate(), writes(false, false, "00 001 002"), reads(false, false, "00 001 002"),
                             justClose}),
                {{journalName, header + row("0001", "1001", "started,") + row("0001", "1002", "started,,,") +
                                   row("0001", "1002", "PASS,,,every field read back as written")},
                 {"serials.txt", "1003\n1002\n"}}),
        station("range_used_up_by_the_journal_stops_before_anything", oneBridge, full(),
                {{"serials.txt", "1000\n1001\n"}, {journalName, header + row("0001", "1001", "started,,,")}}, "",
                "stelloprog-station: the serial range of serials.txt is used up: the next number would be 1002, "
                "its last is 1001\n",
                3, {}, {{"serials.txt", "1000\n1001\n"}}),
        station("range_used_up_by_the_counter", oneBridge, full(), {{"serials.txt", "1002\n1001\n"}}, "",
                "stelloprog-station: the serial range of serials.txt is used up: the next number would be 1002, "
                "its last is 1001\n",
                3, {}, {{journalName, header}}),
        station("journal_that_cannot_be_written_stops_before_anything", oneBridge,
                {"--journal", "gone/journal.csv", "--once"}, {}, "",
                "stelloprog-station: cannot lock the journal gone/journal.csv.lock\n", 3, {}, {}),
        station("counter_in_groups_refused", oneBridge, full(), {{"serials.txt", "12 345 678\n"}}, "",
                "stelloprog-station: the serial counter serials.txt can't be used: line 1 is not a serial number "
                "from 1 to 2147483647: \"12 345 678\"\n",
                3, {}, {{"serials.txt", "12 345 678\n"}}),
        station("missing_counter_refused", oneBridge, full(), {}, "",
                "stelloprog-station: cannot read the serial counter serials.txt\n", 3, {}, {{"serials.txt", ""}}),
        station("journal_of_something_else_refused", oneBridge, {"--journal", "data.csv", "--once"},
                {{"data.csv", "a,b,c\n"}}, "",
                "stelloprog-station: the journal data.csv can't be used: its first line is not the journal's "
                "header \"" + header.substr(0, header.size() - 1) + "\"\n",
                3, {}, {{"data.csv", "a,b,c\n"}}),
        station("unknown_option_refused", oneBridge, {"--vid", "-l"}, {}, "",
                "stelloprog-station: unknown option '-l'\n" + synopsis, 3, {}, {{journalName, ""}}),
        station("pid_and_reset_pid_refused", oneBridge, {"--pid", "--reset-pid"}, {}, "",
                "stelloprog-station: --pid and --reset-pid exclude each other\n" + synopsis, 3, {}, {}),
        station("repeated_option_refused", oneBridge, {"--lock", "--lock"}, {}, "",
                "stelloprog-station: option --lock given twice\n" + synopsis, 3, {}, {}),
        station("help", oneBridge, {"--help"}, {}, stationHelp(), "", 0, {}, {}),
        station("version", oneBridge, {"--version"}, {}, "stelloprog-station 1.0.0\n", "", 0, {}, {}),
    };
}

INSTANTIATE_TEST_SUITE_P(Station, ProgramRun, testing::ValuesIn(onceCases()), caseName);

// --- the loop: bridges plugged and unplugged by rewriting the state file --------

// The paths of the bridges a state holds.
std::vector<std::string> pathsIn(const std::string& state) {
    std::vector<std::string> paths;
    try {
        const nlohmann::json doc = nlohmann::json::parse(state);
        for (const auto& b : doc.at("bridges")) paths.push_back(b.value("path", ""));
    } catch (const std::exception&) {
        paths.push_back("(no state)");
    }
    return paths;
}

// Replaces the state file whole, as a plug or an unplug, under the lock the
// simulated bridge takes for each operation; where that lock is another
// (Wine's), an operation that read the file before may save over it, so it
// is written again until it holds.
void plug(const StartedProgram& running, const std::string& state) {
    const std::string file = running.dir + "/state.json";
    for (int tries = 0; tries < 50; ++tries) {
        const int lock = open((file + ".lock").c_str(), O_RDONLY | O_CREAT, 0666);
        if (lock >= 0) flock(lock, LOCK_EX);
        std::ofstream(file + ".new", std::ios::binary | std::ios::trunc) << state;
        fs::rename(file + ".new", file);
        if (lock >= 0) close(lock);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (pathsIn(readFile(file)) == pathsIn(state)) return;
    }
    ADD_FAILURE() << "the state file doesn't keep " << state;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits until the program's standard output holds `line` `times` times.
::testing::AssertionResult printed(const StartedProgram& running, const std::string& line, size_t times = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string out;
    while (std::chrono::steady_clock::now() < end) {
        out = readFile(running.dir + "/.stdout");
        if (occurrences(out, line) >= times) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "no " << times << " x \"" << line << "\" in:\n" << out;
}

std::string bridgeAt(int address, const std::string& serial) {
    char node[32];
    snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    return std::string(R"({"path": ")") + node + R"(", "serial": ")" + serial + R"("})";
}

std::string bridges(const std::vector<std::string>& list) {
    std::string json = R"({"bridges": [)";
    for (size_t i = 0; i < list.size(); ++i) json += (i > 0 ? ", " : "") + list[i];
    return json + "]}";
}

// Two bridges one after the other take 1000 and 1001; two at once are
// waited out; the third finds the range used up and gets no write.
TEST(StationLoop, PlugUnplugUntilTheRangeIsUsedUp) {
    ProgramCase c = station("loop", bridges({}), {"--lock", "--serials", "serials.txt"}, {{"serials.txt", "1000\n1001\n"}},
                            "", "", 3, {}, {{journalName, ""}, {"serials.txt", ""}});
    const StartedProgram running = startProgram(c);
    ASSERT_TRUE(printed(running, "waiting for a bridge"));
    plug(running, bridges({bridgeAt(2, "0001")}));
    ASSERT_TRUE(printed(running, "remove the bridge"));
    plug(running, bridges({}));
    ASSERT_TRUE(printed(running, "waiting for a bridge", 2));
    plug(running, bridges({bridgeAt(3, "0002")}));
    ASSERT_TRUE(printed(running, "remove the bridge", 2));
    plug(running, bridges({}));
    ASSERT_TRUE(printed(running, "waiting for a bridge", 3));
    plug(running, bridges({bridgeAt(3, "00 001 001"), bridgeAt(4, "0003")}));
    ASSERT_TRUE(printed(running, "2 bridges attached: waiting until exactly one is"));
    plug(running, bridges({bridgeAt(4, "0003")}));
    const ProgramResult r = finishProgram(c, running);

    EXPECT_EQ(r.out, platformText(said(
                         "waiting for a bridge\n"
                         "PASS serial 00 001 000, CP2102 at /dev/bus/usb/001/002: every field read back as written, locked\n" +
                         session(1, 0, 0) + "remove the bridge\nwaiting for a bridge\n"
                         "PASS serial 00 001 001, CP2102 at /dev/bus/usb/001/003: every field read back as written, locked\n" +
                         session(2, 0, 0) + "remove the bridge\nwaiting for a bridge\n"
                         "2 bridges attached: waiting until exactly one is\n")));
    EXPECT_EQ(r.err, platformText(said("stelloprog-station: the serial range of serials.txt is used up: the next "
                                       "number would be 1002, its last is 1001; nothing written\n")));
    EXPECT_EQ(r.code, platformExitCode(3));
    EXPECT_EQ(maskedJournal(r.after[0].content),
              header + "T,H,/dev/bus/usb/001/002,CP2102,0001,1000,started,,,\n"
                       "T,H,/dev/bus/usb/001/002,CP2102,0001,1000,PASS,,,\"every field read back as written, locked\"\n"
                       "T,H,/dev/bus/usb/001/003,CP2102,0002,1001,started,,,\n"
                       "T,H,/dev/bus/usb/001/003,CP2102,0002,1001,PASS,,,\"every field read back as written, locked\"\n");
    EXPECT_EQ(r.after[1].content, "1002\n1001\n");
    // The third bridge was opened and read, never written.
    std::vector<std::string> calls;
    for (const std::string& call : r.calls) {
        if (call.rfind("GetNumDevices", 0) != 0) calls.push_back(call);
    }
    EXPECT_EQ(calls, join({{"GetProductString(0, 2) = 0, \"/dev/bus/usb/001/004\"",
                            "GetProductString(0, 0) = 0, \"0003\""},
                           gate(), justClose}));
}

// Ctrl-C while the station waits for a bridge ends it at once; while it
// programs one, it finishes that bridge first: each started row has its
// outcome row and every bridge it wrote was locked.
TEST(StationLoop, CtrlCEndsBetweenBridgesAndFinishesABridge) {
    if (underWine()) GTEST_SKIP() << "Ctrl-C reaches no Windows program here";
    ProgramCase c = station("interrupted", bridges({}), {"--lock", "--serials", "serials.txt"},
                            {{"serials.txt", "1000\n"}}, "", "", 0, {}, {{journalName, ""}});
    const StartedProgram waiting = startProgram(c);
    ASSERT_TRUE(printed(waiting, "waiting for a bridge"));
    kill(waiting.pid, SIGINT);
    const ProgramResult idle = finishProgram(c, waiting);
    EXPECT_EQ(idle.code, 0);
    EXPECT_EQ(idle.out, said("waiting for a bridge\n"));
    EXPECT_EQ(idle.after[0].content, header);

    for (int delayMs : {0, 2, 5, 10, 20}) {
        const StartedProgram busy = startProgram(c);
        ASSERT_TRUE(printed(busy, "waiting for a bridge"));
        plug(busy, bridges({bridgeAt(2, "0001")}));
        // Once the station has seen the bridge, the interrupt falls within it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readFile(busy.dir + "/state.json").find("Open(0)") == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(busy.pid, SIGINT);
        const ProgramResult r = finishProgram(c, busy);
        EXPECT_EQ(r.code, 0) << delayMs;
        EXPECT_EQ(occurrences(r.out, "PASS serial 00 001 000"), 1u) << delayMs << "\n" << r.out;
        EXPECT_EQ(occurrences(r.after[0].content, ",started,"), 1u) << delayMs;
        EXPECT_EQ(occurrences(r.after[0].content, ",PASS,"), 1u) << delayMs;
        EXPECT_NE(r.state.find("\"locked\": true"), std::string::npos) << delayMs;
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

// Runs `--once --serials` on a fresh bridge again and again in one folder,
// each killed (SIGKILL) after a random time up to about a whole run: every
// serial a bridge got is in the journal's started rows, and no serial went
// into two bridges.
TEST(StationSerials, KilledAtRandomMomentsNoSerialTwice) {
    if (underWine()) GTEST_SKIP() << "killing is tried on Linux";
    char pattern[] = "/tmp/stelloprog-kill-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    ProgramCase c = station("killed", oneBridge, {"--vid", "--lock", "--serials", "serials.txt", "--once"},
                            {{"serials.txt", "1\n"}}, "", "", 0, {}, {});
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

// Two stations share one counter and one journal, each with a bridge of its
// own: twenty bridges each, forty serials, each once, none skipped.
TEST(StationSerials, TwoStationsShareOneCounter) {
    if (underWine()) GTEST_SKIP() << "two stations at once are tried on Linux";
    char pattern[] = "/tmp/stelloprog-two-XXXXXX";
    const std::string shared = mkdtemp(pattern);
    std::ofstream(shared + "/serials.txt") << "500\n";
    const std::string counterPath = shared + "/serials.txt", journalPath = shared + "/journal.csv";
    std::vector<std::string> written[2];
    std::vector<int> codes[2];
    auto runStation = [&](int which) {
        ProgramCase c = station("station" + std::to_string(which), oneBridge,
                                {"--serials", counterPath, "--journal", journalPath, "--once"}, {}, "", "", 0, {}, {});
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
    EXPECT_EQ(readFile(counterPath), "540\n");
    EXPECT_EQ(startedSerials(readFile(journalPath)), all);
    fs::remove_all(shared);
}

}  // namespace
