// stelloprog-sim, the command that plugs and unplugs the simulated bridges:
// its subcommands and refusals as a table of real runs (under Wine too), and
// plugs and unplugs under its lock while another process writes to the
// bridges and polls them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/program_run.h"
#include "tests/test_support.h"
#include "vendor/cp210x.h"

namespace {

namespace fs = std::filesystem;

// The bridges of a state file after the command, a line each: path, part
// and serial; and whether an older file's call log is still in it. A file
// that holds no list of bridges as it is.
std::string bridgesIn(const std::string& content) {
    // Text that is not JSON, such as an empty read, comes back as "no JSON: " followed by the
    // text. The cases that expect no state file to be made compare against "no JSON: ".
    if (!nlohmann::json::accept(content)) return "no JSON: " + content;
    const nlohmann::json doc = nlohmann::json::parse(content);
    // A top level that is not an object, or a "bridges" that is not a list, comes back verbatim.
    // This lets a state the command refuses, such as {"bridges": {}}, be checked byte for byte.
    if (!doc.is_object() || !doc["bridges"].is_array()) return content;
    std::string lines;
    for (size_t i = 0; i < doc["bridges"].size(); ++i) {
        const nlohmann::json& b = doc["bridges"][i];
        // Missing keys take the defaults that list shows: path simulated-bridge-<index>, part
        // CP2102 and serial 0001. For example, twoBridges gives "a CP2102 0001" for index 0 and "b
        // CP2102 0002" for index 1.
        lines += b.value("path", "simulated-bridge-" + std::to_string(i)) + " " + b.value("part", "CP2102") + " " +
                 b.value("serial", "0001") + "\n";
    }
    // A surviving "calls" key adds the line "calls". That makes plug_drops_an_older_files_calls
    // fail if plug kept an older file's call log.
    return lines + (doc.contains("calls") ? "calls\n" : "");
}

// Each refusal that exits with 2 ends its standard error with this hint. The refusals that exit
// with 1 (a path taken, no such path, a state it can't take) never have it.
const std::string usageHint = "Try 'stelloprog-sim --help'.\n";

// A run of the command on `state` (none: no CP210X_SIM_STATE), the state
// file's bridges afterwards as bridgesIn gives them.
ProgramCase sim(const std::string& name, const std::string& state, const std::vector<std::string>& args,
                const std::string& out, const std::string& err, int code, const std::string& after) {
    // The case has no extra files and runs simProgram. The state file is then checked through
    // bridgesIn, so the key order and spacing the command writes don't matter, only the bridges
    // and any leftover call log.
    ProgramCase c = {name, state, args, {}, out, err, code, {}, simProgram};
    c.after = {{"state.json", after}};
    c.afterFilter = bridgesIn;
    return c;
}

// The second bridge has its own serial, so the after text shows both a default and a given value.
// twoBridgesAfter is that state as bridgesIn prints it; every refusal on twoBridges expects it,
// which shows the file was left unchanged.
const std::string twoBridges = R"({"bridges": [{"path": "a"}, {"path": "b", "serial": "0002"}]})";
const std::string twoBridgesAfter = "a CP2102 0001\nb CP2102 0002\n";

// A plugged bridge with no path gets simulated-bridge-<its index>, or the next number if that name
// is taken. For example, with simulated-bridge-1 at index 0, the new bridge at index 1 finds
// simulated-bridge-1 taken and gets simulated-bridge-2. A refusal in plug or unplug changes
// nothing, even if other arguments were good.
const ProgramCase commandCases[] = {
    // plug
    sim("plug_makes_a_missing_state_file", "", {"--state", "state.json", "plug"}, "simulated-bridge-0\n", "", 0,
        "simulated-bridge-0 CP2102 0001\n"),
    sim("plug_a_bridge_of_given_keys", R"({"bridges": [{}]})", {"plug", R"({"serial": "0042", "part": "CP2104"})"},
        "simulated-bridge-1\n", "", 0, "simulated-bridge-0 CP2102 0001\nsimulated-bridge-1 CP2104 0042\n"),
    sim("plug_takes_the_first_free_path_from_its_place", R"({"bridges": [{"path": "simulated-bridge-1"}]})",
        {"plug"}, "simulated-bridge-2\n", "", 0, "simulated-bridge-1 CP2102 0001\nsimulated-bridge-2 CP2102 0001\n"),
    sim("plug_several_at_once", R"({"bridges": []})", {"plug", R"({"path": "/dev/bus/usb/001/002"})", "{}"},
        "/dev/bus/usb/001/002\nsimulated-bridge-1\n", "", 0,
        "/dev/bus/usb/001/002 CP2102 0001\nsimulated-bridge-1 CP2102 0001\n"),
    sim("plug_drops_an_older_files_calls", R"({"bridges": [], "calls": ["Open(0) = 0"]})", {"plug"},
        "simulated-bridge-0\n", "", 0, "simulated-bridge-0 CP2102 0001\n"),
    sim("plug_a_path_of_windows_1252_characters", R"({"bridges": []})", {"plug", "{\"path\": \"Pr\xFC" "fplatz\"}"},
        "Pr\xFC" "fplatz\n", "", 0, "Pr\xC3\xBC" "fplatz CP2102 0001\n"),
    sim("plug_a_path_attached_already_refused", twoBridges, {"plug", R"({"path": "b"})"}, "",
        "stelloprog-sim: a bridge has the path b already; nothing plugged\n", 1, twoBridgesAfter),
    sim("plug_a_key_no_bridge_has_refused", twoBridges, {"plug", R"({"serialNumber": "0003"})"}, "",
        "stelloprog-sim: unknown key \"serialNumber\" in the bridge given (known: serial, product, path, part, vid, "
        "pid, selfPowered, maxPower, deviceVersion, baudTable, locked, faults, ignoredWrites, clone, resetAway, away, "
        "shiftOnOpen, front, pulledAfterCount, pulledBeforeSerialRead, port, stringsAtReset, heldSerial, heldProduct); nothing plugged\n" + usageHint,
        2, twoBridgesAfter),
    sim("plug_a_value_of_the_wrong_kind_refused", twoBridges, {"plug", R"({"serial": 3})"}, "",
        "stelloprog-sim: \"serial\" in the bridge given is not text; nothing plugged\n" + usageHint, 2,
        twoBridgesAfter),
    sim("plug_refuses_all_for_one_bad_bridge", twoBridges, {"plug", "{}", "[{}]"}, "",
        "stelloprog-sim: bridge 2 given is not a JSON object; nothing plugged\n" + usageHint, 2, twoBridgesAfter),
    sim("plug_text_that_is_no_json_refused", twoBridges, {"plug", "serial=0003"}, "",
        "stelloprog-sim: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
        "parsing value - invalid literal; last read: 's'; nothing plugged\n" + usageHint,
        2, twoBridgesAfter),
    sim("plug_makes_no_state_file_for_a_bad_bridge", "", {"--state", "state.json", "plug", "{\"pid\": -1}"}, "",
        "stelloprog-sim: \"pid\" in the bridge given is not a number or hex text from 0 to 0xFFFF; nothing "
        "plugged\n" + usageHint,
        2, "no JSON: "),
    sim("plug_into_a_state_it_cant_take_refused", R"({"bridges": {}})", {"plug"}, "",
        std::string("stelloprog-sim: ") + stateFileMark +
            ": \"bridges\" at the top level is not a list; nothing changed\n",
        1, R"({"bridges": {}})"),
    // unplug
    sim("unplug_a_bridge", twoBridges, {"unplug", "a"}, "a\n", "", 0, "b CP2102 0002\n"),
    sim("unplug_several", twoBridges, {"unplug", "b", "a"}, "a\nb\n", "", 0, ""),
    sim("unplug_all", twoBridges, {"unplug", "all"}, "a\nb\n", "", 0, ""),
    sim("unplug_all_of_none", R"({"bridges": []})", {"unplug", "all"}, "", "", 0, ""),
    sim("unplug_a_path_no_bridge_has_refused", twoBridges, {"unplug", "a", "c"}, "",
        "stelloprog-sim: no bridge has the path c; nothing unplugged\n", 1, twoBridgesAfter),
    sim("unplug_without_a_path_refused", twoBridges, {"unplug"}, "",
        "stelloprog-sim: unplug takes the paths of the bridges or all\n" + usageHint, 2, twoBridgesAfter),
    // list
    sim("list_a_line_a_bridge", R"({"bridges": [{"path": "a", "locked": true}, {}]})", {"list"},
        R"({"serial":"0001","product":"CP2102 USB to UART Bridge Controller","path":"a","part":"CP2102",)"
        R"("vid":"0x10C4","pid":"0xEA60","selfPowered":false,"maxPower":50,"deviceVersion":"0x0100",)"
        R"("baudTable":"factory","locked":true})" "\n"
        R"({"serial":"0001","product":"CP2102 USB to UART Bridge Controller","path":"simulated-bridge-1",)"
        R"("part":"CP2102","vid":"0x10C4","pid":"0xEA60","selfPowered":false,"maxPower":50,)"
        R"("deviceVersion":"0x0100","baudTable":"factory","locked":false})" "\n",
        "", 0, "a CP2102 0001\nsimulated-bridge-1 CP2102 0001\n"),
    sim("list_with_an_argument_refused", twoBridges, {"list", "a"}, "",
        "stelloprog-sim: list takes no arguments\n" + usageHint, 2, twoBridgesAfter),
    // the command line
    sim("unknown_subcommand_refused", twoBridges, {"replug", "a"}, "",
        "stelloprog-sim: unknown subcommand replug: plug, unplug, list or fault\n" + usageHint, 2, twoBridgesAfter),
    sim("no_subcommand_refused", twoBridges, {}, "", "stelloprog-sim: no subcommand: plug, unplug, list or fault\n" + usageHint,
        2, twoBridgesAfter),
    sim("unknown_option_refused", twoBridges, {"--sate", "x", "list"}, "",
        "stelloprog-sim: unknown option --sate\n" + usageHint, 2, twoBridgesAfter),
    sim("no_state_file_refused", "", {"plug"}, "",
        "stelloprog-sim: no state file: give --state FILE or set CP210X_SIM_STATE\n" + usageHint, 2, "no JSON: "),
    sim("state_option_without_a_file_refused", "", {"plug", "--state"}, "",
        "stelloprog-sim: --state needs the state file\n" + usageHint, 2, "no JSON: "),
    sim("a_path_after_double_dash_is_no_option", R"({"bridges": [{"path": "--state"}]})", {"unplug", "--", "--state"},
        "--state\n", "", 0, ""),
};

// The usage lines are searched for anywhere in standard output, in their platformText form, so
// other help text around them doesn't matter.
TEST(SimCommand, HelpSaysEverySubcommand) {
    ProgramCase c = {"help", "", {"--help"}, {}, "", "", 0, {}, simProgram};
    const ProgramResult r = runProgram(c);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    for (const char* line : {"usage: stelloprog-sim [--state FILE] plug [BRIDGE-JSON...]\n",
                             "       stelloprog-sim [--state FILE] unplug PATH...|all\n",
                             "       stelloprog-sim [--state FILE] list\n"}) {
        EXPECT_NE(r.out.find(platformText(line)), std::string::npos) << r.out;
    }
}

// The state file's bridges as another process sees them while it polls,
// opens and writes the bridge there is, through the module: plugs and
// unplugs, each checked at once with the command's own list, while it does.
// None of them is lost or undone by a write, no read finds half a state or
// two bridges, and the process writes to bridges in between.
TEST(SimCommand, PlugsAndUnplugsWhileAnotherProcessWritesAndPolls) {
    // mkdtemp fills in the XXXXXX of the array in place, so the pattern has to be a writable array
    // and not a literal.
    if (underWine()) GTEST_SKIP() << "the process that polls calls the Linux module; under Wine the station's loop does";
    char pattern[] = "/tmp/stelloprog-plugs-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string state = folder + "/state.json", stop = folder + "/stop", report = folder + "/report";
    // The run starts with no bridges, so the poller's first counts answer 0 and it only waits.
    std::ofstream(state) << R"({"bridges": []})";

    // The child calls the module in this test's own process image. The parent drives
    // stelloprog-sim as separate processes, so two processes really share the state file.
    const pid_t poller = fork();
    ASSERT_GE(poller, 0);
    if (poller == 0) {
        // The child finds the same state file through the environment and writes no call log.
        setenv("CP210X_SIM_STATE", state.c_str(), 1);
        unsetenv("CP210X_SIM_LOG");
        FILE* out = fopen(report.c_str(), "w");
        // The module's standard error goes to a file that the parent expects to be empty. _exit
        // ends the child without running the test framework's exit handlers.
        if (out == nullptr || freopen((folder + "/stderr").c_str(), "w", stderr) == nullptr) _exit(2);
        long polls = 0, writes = 0;
        // The loop runs until the parent makes the stop file. vid goes up on each poll (a
        // uint16_t, so it wraps after 65535), so successive SetVid calls write different values.
        for (uint16_t vid = 1; access(stop.c_str(), F_OK) != 0; ++vid, ++polls) {
            uint32_t count = 0;
            const CP210x_STATUS counted = CP210x_GetNumDevices(&count);
            // A failed count, or more than one bridge at once, is reported. The parent only ever
            // has one bridge plugged, so two would mean a read mixed states.
            if (counted != CP210x_SUCCESS || count > 1) {
                fprintf(out, "count answered %d, %u bridges\n", counted, count);
                continue;
            }
            if (count == 0) continue;
            char path[CP210x_MAX_PATH_STRLEN + 1] = "";
            const CP210x_STATUS read = CP210x_GetProductString(0, path, CP210x_RETURN_FULL_PATH);
            // Every path the parent plugs starts with "p-". Any other path read means the poller
            // saw something the parent never plugged.
            if (read == CP210x_SUCCESS && strncmp(path, "p-", 2) != 0) fprintf(out, "path %s\n", path);
            CP210x_HANDLE hDev = nullptr;
            // The bridge can be unplugged between the count and the open, so a failed open only
            // skips this poll.
            if (CP210x_Open(0, &hDev) != CP210x_SUCCESS) continue;  // unplugged since
            const CP210x_STATUS written = CP210x_SetVid(hDev, vid);
            if (written == CP210x_SUCCESS) {
                ++writes;
            } else if (written != CP210x_DEVICE_NOT_FOUND) {
                fprintf(out, "SetVid answered %d\n", written);
            }
            CP210x_Close(hDev);
        }
        // This tally is read back with sscanf, which matches only at the start of the report. Any
        // line reported before it makes the test fail.
        fprintf(out, "%ld polls, %ld writes\n", polls, writes);
        fclose(out);
        _exit(0);
    }

    // Stopped however the test ends, so it never outlives it.
    struct Stopped {
        pid_t pid;
        std::string stop;
        int status = -1;
        int finish() {
            if (status == -1) {
                std::ofstream(stop) << "";
                waitpid(pid, &status, 0);
            }
            return status;
        }
        ~Stopped() { finish(); }
    } running = {poller, stop};

    // Each round plugs, lists, unplugs and lists again. Each step is a separate command run under
    // the lock, against the poller's writes.
    const int plugs = 150;
    for (int i = 0; i < plugs; ++i) {
        const std::string path = "p-" + std::to_string(i);
        const SimCommandResult plugged = runSimCommand(state, {"plug", R"({"path": ")" + path + R"("})"});
        ASSERT_EQ(plugged.code, 0) << plugged.err;
        ASSERT_EQ(plugged.out, path + "\n");
        const SimCommandResult listed = runSimCommand(state, {"list"});
        ASSERT_EQ(listed.code, 0) << listed.err;
        // Exactly one line means one bridge. A poller save made from an older state would show as
        // zero or two lines.
        ASSERT_EQ(occurrences(listed.out, "\n"), 1u) << listed.out;
        ASSERT_NE(listed.out.find(R"("path":")" + path + R"(")"), std::string::npos) << listed.out;
        const SimCommandResult unplugged = runSimCommand(state, {"unplug", path});
        // If the poller's save had dropped the plug, unplug would refuse with "no bridge has the
        // path".
        ASSERT_EQ(unplugged.code, 0) << "plug " << i << " lost: " << unplugged.err;
        const SimCommandResult empty = runSimCommand(state, {"list"});
        // An empty list after the unplug shows that no later save by the poller put the bridge
        // back.
        ASSERT_EQ(empty.out, "") << "unplug " << i << " undone";
    }
    const int status = running.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string told = readFile(report);
    long polls = 0, writes = 0;
    // The report has to start with the tally line. Any problem line written by the child comes
    // first and leaves sscanf with fewer than 2 matches.
    EXPECT_EQ(sscanf(told.c_str(), "%ld polls, %ld writes", &polls, &writes), 2) << told;
    // At least one successful SetVid shows that the bridges were really written while plugged, not
    // just polled.
    EXPECT_GT(writes, 0) << "the bridges were never written while plugged: " << told;
    EXPECT_EQ(readFile(folder + "/stderr"), "");
    fs::remove_all(folder);
}

// A fault for every bridge set and cleared while the bridges stay as they
// are; a name or a status the state file can't hold changes nothing.
TEST(SimCommandFault, SetAndClearedUnderTheLock) {
    char pattern[] = "/tmp/stelloprog-sim-fault-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string state = folder + "/state.json";
    std::ofstream(state) << twoBridges;
    // This reads the state file, checks that both bridges are still there, and returns the faults
    // object in compact form. It returns "none" when the file has no "faults" key.
    const auto faults = [&] {
        const nlohmann::json doc = nlohmann::json::parse(readFile(state));
        EXPECT_EQ(doc.at("bridges").size(), 2u);
        return doc.contains("faults") ? doc.at("faults").dump() : std::string("none");
    };
    // A status of 0 clears that fault, and clearing the last one removes the key. For example,
    // GetNumDevices 3 then Open 255 gives {"GetNumDevices":3,"Open":255}; GetNumDevices 0 then
    // leaves {"Open":255}. Each refusal exits with 2 and leaves the faults as they were, including
    // a status made to look like extra JSON.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string faults;  // afterwards
        std::string err;
    } steps[] = {
        {{"fault", "GetNumDevices", "3"}, 0, R"({"GetNumDevices":3})", ""},
        {{"fault", "Open", "255"}, 0, R"({"GetNumDevices":3,"Open":255})", ""},
        {{"fault", "GetNumDevices", "0"}, 0, R"({"Open":255})", ""},
        {{"fault", "Nope", "3"}, 2, R"({"Open":255})", "unknown fault \"Nope\" at the top level"},
        {{"fault", "Open", "x"}, 2, R"({"Open":255})", "a status, a whole number"},
        {{"fault", "Open", "3}, \"x\": {"}, 2, R"({"Open":255})", "a status, a whole number"},
        {{"fault", "Open"}, 2, R"({"Open":255})", "a status, a whole number"},
        {{"fault", "Open", "0"}, 0, "none", ""},
    };
    for (const auto& step : steps) {
        const SimCommandResult r = runSimCommand(state, step.args);
        EXPECT_EQ(r.code, step.code) << step.args[1] << " " << r.err;
        // find with an empty step.err always matches, so the successful steps don't check standard
        // error.
        EXPECT_NE(r.err.find(step.err), std::string::npos) << r.err;
        EXPECT_EQ(faults(), step.faults) << step.args[1];
    }
    fs::remove_all(folder);
}

}  // namespace

// Each table row runs once and is compared by expectProgram.
TEST_P(ProgramRun, MatchesByteForByte) {
    expectProgram(GetParam());
}

// caseName gives each instance its test name.
INSTANTIATE_TEST_SUITE_P(SimCommand, ProgramRun, testing::ValuesIn(commandCases), caseName);
