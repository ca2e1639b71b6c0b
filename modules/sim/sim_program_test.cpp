// The real stelloprog on the simulated bridge's state file: runs at once that
// lose no write, a folder where the state can't be saved, and a bridge that
// acknowledges writes it doesn't keep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string product = "CP2102 USB to UART Bridge Controller";

std::string makeFolder(const char* name) {
    std::string pattern = std::string("/tmp/stelloprog-") + name + "-XXXXXX";
    return mkdtemp(&pattern[0]);
}

std::string serialText(int serial) {
    char text[32];
    snprintf(text, sizeof text, "%02d %03d %03d", serial / 1000000, (serial / 1000) % 1000, serial % 1000);
    return text;
}

// The calls of one run, by operation, for a run with a serial file and one
// of -v and -p.
std::map<std::string, int> callsOfARun(bool vid, bool pid) {
    std::map<std::string, int> calls = {
        {"GetNumDevices", 1}, {"GetProductString", 3}, {"Open", 1},        {"SetProductString", 1},
        {"SetSerialNumber", 1}, {"SetSelfPower", 1},  {"SetMaxPower", 1}, {"SetDeviceVersion", 1},
        {"SetBaudRateConfig", 1}, {"Close", 1}};
    if (vid) calls["SetVid"] = 1;
    if (pid) calls["SetPid"] = 1;
    return calls;
}

// Fifty pairs of runs on one state file at once, `-v a.txt` and `-p b.txt`,
// each with a serial number of its own. Every run must succeed, and the call
// log must hold every call of every run, each answered 0. Replayed in its
// order, every read of the serial and product strings must give what the
// writes before it left: no run saw a state that another run's save then
// overwrote. The final state must be the last write of the log.
TEST(ProgramState, RunsAtOnceKeepEveryWrite) {
    const int pairs = 50;
    const std::string folder = makeFolder("at-once");
    const std::string stateFile = folder + "/state.json";
    std::ofstream(stateFile, std::ios::binary) << R"({"bridges": [{}]})";

    std::vector<ProgramCase> cases;
    std::vector<std::string> endings;
    std::set<std::string> serials;
    std::map<std::string, int> expectedCalls;
    for (int i = 0; i < pairs; ++i) {
        for (const bool vid : {true, false}) {
            const int serial = (vid ? 11000000 : 22000000) + i;
            ProgramCase c;
            c.name = (vid ? "v_" : "p_") + std::to_string(i);
            c.args = {vid ? "-v" : "-p", "serial.txt"};
            c.files = {{"serial.txt", std::to_string(serial) + "\n"}};
            cases.push_back(c);
            endings.push_back("Serial# '" + serialText(serial) + "'\n" +
                              (vid ? "VID is set\n" : "PID is set to NOLT\n") + "SERIAL # is set\n");
            serials.insert(serialText(serial));
            for (const auto& call : callsOfARun(vid, !vid)) expectedCalls[call.first] += call.second;
        }
    }

    const std::vector<ProgramResult> results = runTogether(cases, folder, stateFile);
    for (size_t i = 0; i < results.size(); ++i) {
        const ProgramResult& r = results[i];
        EXPECT_EQ(r.code, 0) << cases[i].name << ": " << r.err;
        EXPECT_EQ(r.err, "") << cases[i].name;
        const std::string ending = platformText(endings[i]);
        EXPECT_TRUE(r.out.size() >= ending.size() && r.out.compare(r.out.size() - ending.size(), ending.size(), ending) == 0)
            << cases[i].name << " wrote\n" << r.out;
    }

    const nlohmann::json state = nlohmann::json::parse(readFile(stateFile));
    const auto calls = loggedCalls(togetherLog(folder));
    std::map<std::string, int> counted;
    std::set<std::string> written;
    std::string serial = "0001", shownProduct = product;
    for (size_t at = 0; at < calls.size(); ++at) {
        const std::string& call = calls[at];
        const std::string operation = call.substr(0, call.find('('));
        ++counted[operation];
        const size_t result = call.find(") = ");
        ASSERT_NE(result, std::string::npos) << call;
        EXPECT_EQ(call.substr(result + 4, 1), "0") << "call " << at << ": " << call;
        char text[64] = "";
        if (sscanf(call.c_str(), "SetSerialNumber(\"%63[^\"]\"", text) == 1) {
            serial = text;
            EXPECT_TRUE(written.insert(serial).second) << "written twice: " << call;
        } else if (sscanf(call.c_str(), "SetProductString(\"%63[^\"]\"", text) == 1) {
            shownProduct = text;
        } else if (call.rfind("GetProductString(0, 0) = 0, ", 0) == 0) {
            EXPECT_EQ(call, "GetProductString(0, 0) = 0, \"" + serial + "\"") << "call " << at;
        } else if (call.rfind("GetProductString(0, 1) = 0, ", 0) == 0) {
            EXPECT_EQ(call, "GetProductString(0, 1) = 0, \"" + shownProduct + "\"") << "call " << at;
        }
    }
    EXPECT_EQ(counted, expectedCalls);
    EXPECT_EQ(written, serials);
    const auto& bridge = state["bridges"][0];
    EXPECT_EQ(bridge["serial"], serial);
    EXPECT_EQ(bridge["vid"], "0x10C4");
    EXPECT_EQ(bridge["pid"], "0x813F");
    fs::remove_all(folder);
}

// A bridge that answers a write with 0 and keeps the old value: the program
// believes it, and the bridge read back still holds what it had.
TEST(ProgramState, IgnoredWritesAreAnsweredButNotKept) {
    const std::string folder = makeFolder("ignored");
    ProgramCase run;
    run.name = "run";
    run.state = R"({"bridges": [{"ignoredWrites": ["SetSerialNumber", "SetPid"]}]})";
    run.args = {"-v", "-p", "serial.txt"};
    run.files = {{"serial.txt", "12345678\n"}};
    const ProgramResult written = runProgram(run, folder);
    EXPECT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(written.out, platformText("Found 1 devices\n0: 0001 | " + product +
                                        " | simulated-bridge-0\nSerial# '12 345 678'\nVID is set\n"
                                        "PID is set to NOLT\nSERIAL # is set\n"));
    const auto bridge = nlohmann::json::parse(written.state)["bridges"][0];
    EXPECT_EQ(bridge["serial"], "0001");
    EXPECT_EQ(bridge["pid"], "0xEA60");
    EXPECT_EQ(bridge["product"], "nolt Quintavelor");
    fs::remove_all(folder);
}

// A state file the user can't replace: a folder of root's that nobody may
// not write to (or, run by anyone else, a folder made read-only). The run
// reads the bridge, then its first write is refused with 3, standard error
// says why, and the file is left as it was.
TEST(SimStateFile, ReadOnlyFolderRefusesTheWrite) {
    const struct {
        const char* name;
        bool lockThere;       // the lock file left by an earlier run
        const char* problem;  // %s: the folder
    } rows[] = {
        {"no lock file", false, "not saved: cannot open %s/state.json.lock (Permission denied)"},
        {"lock file there", true, "not saved: cannot create a file in %s (Permission denied)"},
    };
    if (underWine()) GTEST_SKIP() << "Wine's prefix belongs to root, so nobody can't run the program there";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = makeFolder("read-only");
        const std::string stateFile = folder + "/state.json";
        const std::string before = R"({"bridges": [{}], "calls": ["earlier"]})";
        std::ofstream(stateFile, std::ios::binary) << before;
        chmod(stateFile.c_str(), 0666);
        if (row.lockThere) std::ofstream(stateFile + ".lock");
        chmod(folder.c_str(), geteuid() == 0 ? 0755 : 0555);

        char problem[512];
        snprintf(problem, sizeof problem, row.problem, folder.c_str());
        ProgramCase c;
        c.name = "read_only";
        c.args = {"-v", "serial.txt"};
        c.files = {{"serial.txt", "12345678\n"}};
        const std::string failures = runUnprivileged([&]() -> std::string {
            const std::string runs = makeFolder("read-only-run");
            const ProgramResult r = runTogether({c}, runs, stateFile)[0];
            fs::remove_all(runs);
            std::string failed;
            const std::string out = "Found 1 devices\n0: 0001 | " + product +
                                    " | simulated-bridge-0\nSerial# '12 345 678'\n";
            const std::string err = "cp210x-sim: " + stateFile + ": " + problem +
                                    "\nKann VID nicht setzen (Device IO failed)\n";
            if (r.out != out) failed += "standard output:\n" + r.out + "\nnot\n" + out + "\n";
            if (r.err != err) failed += "standard error:\n" + r.err + "\nnot\n" + err + "\n";
            if (r.code != 3) failed += "exit code " + std::to_string(r.code) + ", not 3\n";
            return failed;
        });
        chmod(folder.c_str(), 0700);
        if (failures.rfind("skip: ", 0) == 0) GTEST_SKIP() << failures.substr(6);
        EXPECT_EQ(failures, "");
        EXPECT_EQ(readFile(stateFile), before);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        const std::set<std::string> expected =
            row.lockThere ? std::set<std::string>{"state.json", "state.json.lock"} : std::set<std::string>{"state.json"};
        EXPECT_EQ(names, expected);
        fs::remove_all(folder);
    }
}

// A state the module can't take leaves the file as it is and logs no call.
ProgramCase refusedState(const std::string& name, const std::string& bridge, const std::string& why) {
    const std::string state = R"({"bridges": [)" + bridge + R"(]})";
    ProgramCase c = {name,
                     state,
                     {},
                     {},
                     "Found 0 devices\n",
                     std::string("cp210x-sim: ") + stateFileMark + ": " + why + "\nKeine CP210x-Devices gefunden!\n",
                     -1,
                     {}};
    c.after = {{"state.json", state}};
    return c;
}

const std::string writes =
    "SetVid, SetPid, SetProductString, SetSerialNumber, SetSelfPower, SetMaxPower, SetDeviceVersion, "
    "SetBaudRateConfig, SetLockValue";

const ProgramCase ignoredWritesCases[] = {
    {"acknowledged_and_logged_as_written", R"({"bridges": [{"ignoredWrites": ["SetSerialNumber", "SetVid"]}]})",
     {"-v", "serial.txt"}, {{"serial.txt", "12345678\n"}},
     "Found 1 devices\n0: 0001 | " + product + " | simulated-bridge-0\nSerial# '12 345 678'\nVID is set\n"
     "SERIAL # is set\n",
     "", 0,
     {"GetNumDevices() = 0, count 1", "GetProductString(0, 0) = 0, \"0001\"",
      "GetProductString(0, 1) = 0, \"" + product + "\"", "GetProductString(0, 2) = 0, \"simulated-bridge-0\"",
      "Open(0) = 0", "SetVid(0x10C4) = 0", "SetProductString(\"nolt Quintavelor\", 16, 1) = 0",
      "SetSerialNumber(\"12 345 678\", 10, 1) = 0", "SetSelfPower(1) = 0", "SetMaxPower(0) = 0",
      "SetDeviceVersion(0x0100) = 0", "SetBaudRateConfig(32 x FE5F FF63 1 57600) = 0", "Close() = 0"}},
    refusedState("misspelt_ignored_write", R"({"ignoredWrites": ["SetSerial"]})",
                 "unknown write \"SetSerial\" in \"ignoredWrites\" in bridge 0 (known: " + writes + ")"),
    refusedState("read_given_as_ignored_write", R"({}, {"ignoredWrites": ["GetDeviceVid"]})",
                 "unknown write \"GetDeviceVid\" in \"ignoredWrites\" in bridge 1 (known: " + writes + ")"),
    refusedState("ignored_writes_given_as_text", R"({"ignoredWrites": "SetVid"})",
                 "\"ignoredWrites\" in bridge 0 is not a list"),
};

}  // namespace

TEST_P(ProgramRun, MatchesByteForByte) {
    expectProgram(GetParam());
}

INSTANTIATE_TEST_SUITE_P(IgnoredWrites, ProgramRun, testing::ValuesIn(ignoredWritesCases), caseName);
