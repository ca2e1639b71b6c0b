// The whole program against the simulated bridge: discovery, the decision to
// program, and the programming sequence with each of its steps refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/expected_run.h"
#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

const std::string product = "CP2102 USB to UART Bridge Controller";
// The device path the simulated bridge gives the bridge at `index`.
std::string pathOf(int index) {
    return "simulated-bridge-" + std::to_string(index);
}

std::string bridges(std::initializer_list<std::string> objects) {
    std::string json = R"({"bridges": [)";
    for (const std::string& o : objects) json += (json.back() == '[' ? "" : ", ") + o;
    return json + "]}";
}

std::string withSerial(const std::string& serial) {
    return R"({"serial": ")" + serial + R"("})";
}

std::string listedLine(int index, const std::string& serial) {
    return std::to_string(index) + ": " + serial + " | " + product + " | " + pathOf(index) + "\n";
}

std::vector<std::string> listedCalls(int index, const std::string& serial) {
    const std::string i = std::to_string(index);
    return {"GetProductString(" + i + ", 0) = 0, \"" + serial + "\"",
            "GetProductString(" + i + ", 1) = 0, \"" + product + "\"",
            "GetProductString(" + i + ", 2) = 0, \"" + pathOf(index) + "\""};
}

std::vector<std::string> countCall(int count) {
    return {"GetNumDevices() = 0, count " + std::to_string(count)};
}

const std::vector<std::string> listedDefault = join({countCall(1), listedCalls(0, "0001")});
const std::string listingDefault = "Found 1 devices\n" + listedLine(0, "0001");
const CaseFile serialFile = {"serial.txt", "12345678\n"};

// The -v -p -l run with a serial file.
const std::vector<ExpectedWrite> fullRun = writesAskedFor({true, true, false, true}, "12 345 678");

// The -v -p -l run with a serial file, the write at `refused` answering
// `status` (none when refused is past the end).
ProgramCase refusedAt(size_t refused, int32_t status, const std::string& text) {
    const ExpectedSequence run = expectedSequence(fullRun, refused, status, text);
    ProgramCase c;
    c.args = {"-v", "-p", "-l", "serial.txt"};
    c.files = {serialFile};
    c.out = listingDefault + "Serial# '12 345 678'\n" + run.out;
    c.err = run.err;
    c.code = run.code;
    c.calls = join({listedDefault, {"Open(0) = 0"}, run.calls, {"Close() = 0"}});
    if (refused < fullRun.size()) {
        const std::string operation = operationOf(fullRun[refused]);
        c.name = operation + "_refused_" + std::to_string(status);
        c.state = bridges({R"({"faults": {")" + operation + R"(": )" + std::to_string(status) + "}}"});
    }
    return c;
}

// One bridge whose serial string is `listed`, shown as `shown` in the serial
// line, gets the writes `on` and the serial text `written` ask for ("": it
// keeps its own); the one calling `refused` answers `status`.
ProgramCase oneBridgeRun(const std::string& name, const std::string& state, const std::vector<std::string>& args,
                         const std::vector<CaseFile>& files, const std::string& listed, const std::string& shown,
                         Switches on, const std::string& written, const std::string& refused = "",
                         int32_t status = 0, const std::string& statusText = "") {
    const std::vector<ExpectedWrite> writes = writesAskedFor(on, written);
    const ExpectedSequence run = expectedSequence(writes, writeOf(writes, refused), status, statusText);
    return {name, state, args, files,
            "Found 1 devices\n" + listedLine(0, listed) + "Serial# '" + shown + "'\n" + run.out, run.err, run.code,
            join({countCall(1), listedCalls(0, listed), {"Open(0) = 0"}, run.calls, {"Close() = 0"}})};
}

std::vector<ProgramCase> eachStepRefused() {
    std::vector<ProgramCase> cases;
    for (size_t i = 0; i < fullRun.size(); ++i) cases.push_back(refusedAt(i, 3, "Device IO failed"));
    return cases;
}

std::vector<std::string> writesWithoutSerial(const std::string& last = "Close() = 0") {
    return join({{"Open(0) = 0"}, expectedSequence(writesAskedFor(noSwitch, "")).calls, {last}});
}

const ProgramCase discoveryCases[] = {
    {"no_bridge", bridges({}), {},
     {},
     "Found 0 devices\n", "Keine CP210x-Devices gefunden!\n", -1,
     countCall(0)},
    {"built_in_bridge_programmed_with_its_own_serial", "", {},
     {},
     listingDefault + "Serial# '00 000 001'\n", "", 0,
     {}},
    {"grouped_serial_is_kept_and_not_written", bridges({withSerial("01 234 567")}), {},
     {},
     "Found 1 devices\n" + listedLine(0, "01 234 567") + "Serial# '01 234 567'\n", "", 0,
     join({countCall(1), listedCalls(0, "01 234 567"), writesWithoutSerial()})},
    {"digit_free_serial_is_not_programmed", bridges({withSerial("none")}), {},
     {},
     "Found 1 devices\n" + listedLine(0, "none"), "", -1,
     join({countCall(1), listedCalls(0, "none")})},
    {"empty_serial_is_not_programmed", bridges({withSerial("")}), {},
     {},
     "Found 1 devices\n" + listedLine(0, ""), "", -1,
     join({countCall(1), listedCalls(0, "")})},
    {"all_zero_serial_is_not_programmed", bridges({withSerial("00 000 000")}), {},
     {},
     "Found 1 devices\n" + listedLine(0, "00 000 000"), "", -1,
     join({countCall(1), listedCalls(0, "00 000 000")})},
    {"three_bridges_listed_none_written",
     bridges({withSerial("01 000 001"), withSerial("01 000 002"), withSerial("01 000 003")}), {},
     {},
     "Found 3 devices\n" + listedLine(0, "01 000 001") + listedLine(1, "01 000 002") +
         listedLine(2, "01 000 003"),
     "Mehr als ein CP210x-Device gefunden!\n", -1,
     join({countCall(3), listedCalls(0, "01 000 001"), listedCalls(1, "01 000 002"),
           listedCalls(2, "01 000 003")})},
    {"two_bridges_with_serial_file_none_written", bridges({withSerial("a"), withSerial("b")}),
     {"-v", "serial.txt"},
     {serialFile},
     "Found 2 devices\n" + listedLine(0, "a") + listedLine(1, "b"),
     "Mehr als ein CP210x-Device gefunden!\n", -1,
     join({countCall(2), listedCalls(0, "a"), listedCalls(1, "b")})},
    {"full_length_serial_is_listed_whole",
     bridges({withSerial("123456789012345678901234567890123456789012345678901234567890ABC")}), {},
     {},
     "Found 1 devices\n" + listedLine(0, "123456789012345678901234567890123456789012345678901234567890ABC") +
         "Serial# '2147 483 647'\n",
     "", 0,
     join({countCall(1), listedCalls(0, "123456789012345678901234567890123456789012345678901234567890ABC"), writesWithoutSerial()})},
    {"overlong_serial_is_cut_by_the_module",
     bridges({withSerial("000000000000000000000000000000000000000000000000000000000000042XYZ")}), {},
     {},
     "Found 1 devices\n" + listedLine(0, "000000000000000000000000000000000000000000000000000000000000042") +
         "Serial# '00 000 042'\n",
     "", 0,
     join({countCall(1), listedCalls(0, "000000000000000000000000000000000000000000000000000000000000042"), writesWithoutSerial()})},
    {"count_not_reported_reads_as_zero", R"({"bridges": [{}], "faults": {"GetNumDevices": 5}})", {},
     {},
     "Found 0 devices\n", "Keine CP210x-Devices gefunden!\n", -1,
     {"GetNumDevices() = 5"}},
    {"unreadable_strings_list_empty", bridges({R"({"faults": {"GetProductString": 3}})"}), {},
     {},
     "Found 1 devices\n0:  |  | \n", "", -1,
     join({countCall(1), {"GetProductString(0, 0) = 3", "GetProductString(0, 1) = 3",
                          "GetProductString(0, 2) = 3"}})},
};

// A bridge's strings with control bytes, which could steer a terminal, and
// Windows-1252 characters: stelloprog on Linux shows each control byte as
// \xNN; on Windows it writes every byte as the bridge holds it.
std::vector<ProgramCase> controlByteCases() {
    const std::string listedSerial = underWine() ? "\x1B[mA\x9D" "B\x7F" : "\\x1B[mA\\x9DB\\x7F";
    const std::string listedProduct = std::string("Pr\xFC" "fger\xE4t \x80") + (underWine() ? "\t\r" : "\\x09\\x0D");
    return {
        {"control_bytes_in_the_listing",
         bridges({R"({"serial": "\u001b[mA\u009dB\u007f", "product": "Pr\u00fcfger\u00e4t \u20ac\t\r"})"}), {},
         {},
         "Found 1 devices\n0: " + listedSerial + " | " + listedProduct + " | " + pathOf(0) + "\n", "", -1,
         join({countCall(1),
               {"GetProductString(0, 0) = 0, \"\\x1B[mA\xC2\x9D" "B\\x7F\"",
                "GetProductString(0, 1) = 0, \"Pr\xC3\xBC" "fger\xC3\xA4t \xE2\x82\xAC\\x09\\x0D\"",
                "GetProductString(0, 2) = 0, \"" + pathOf(0) + "\""}})},
    };
}

std::vector<ProgramCase> programmingCases() {
    ProgramCase fullRunWithLock = refusedAt(fullRun.size(), 0, "");
    fullRunWithLock.name = "v_p_l_and_serial_file_write_everything_lock_last";
    fullRunWithLock.state = bridges({"{}"});
    const Switches vidAndPid = {true, true, false, false};
    const Switches resetPid = {false, false, true, false};
    const Switches vid = {true, false, false, false};
    const Switches lock = {false, false, false, true};
    return {
        fullRunWithLock,
        oneBridgeRun("typical_run_v_p_serial_file", bridges({"{}"}), {"-v", "-p", "serial.txt"}, {serialFile},
                     "0001", "12 345 678", vidAndPid, "12 345 678"),
        oneBridgeRun("serial_file_without_switches", bridges({"{}"}), {"serial.txt"}, {serialFile},
                     "0001", "12 345 678", noSwitch, "12 345 678"),
        oneBridgeRun("serial_file_names_the_number_of_a_digit_free_bridge", bridges({withSerial("none")}), {"s"},
                     {{"s", "42"}}, "none", "00 000 042", noSwitch, "00 000 042"),
        oneBridgeRun("largest_serial_number_has_four_digit_millions", bridges({"{}"}), {"s"}, {{"s", "2147483647"}},
                     "0001", "2147 483 647", noSwitch, "2147 483 647"),
        oneBridgeRun("r_resets_the_product_id", bridges({"{}"}), {"-r", "serial.txt"}, {serialFile},
                     "0001", "12 345 678", resetPid, "12 345 678"),
        oneBridgeRun("product_id_reset_refused", bridges({R"({"faults": {"SetPid": 2}})"}), {"-r", "serial.txt"},
                     {serialFile}, "0001", "12 345 678", resetPid, "12 345 678", "SetPid", 2, "invalid PARAMETER"),
        oneBridgeRun("unknown_status_9", bridges({R"({"faults": {"SetSelfPower": 9}})"}), {}, {},
                     "0001", "00 000 001", noSwitch, "", "SetSelfPower", 9, "UNKNOWN CP210x-Error"),
        oneBridgeRun("device_gone_255", bridges({R"({"faults": {"SetProductString": 255}})"}), {}, {},
                     "0001", "00 000 001", noSwitch, "", "SetProductString", 255, "Device not found"),
        {"open_refused", bridges({R"({"faults": {"Open": 255}})"}), {"-v", "serial.txt"}, {serialFile},
         listingDefault, "Fehler beim \xD6" "ffnen des Devices!\n", -1,
         join({listedDefault, {"Open(0) = 255"}})},
        oneBridgeRun("cp2104_has_no_baud_table", bridges({R"({"part": "CP2104"})"}), {"-l", "serial.txt"},
                     {serialFile}, "0001", "12 345 678", lock, "12 345 678", "SetBaudRateConfig", 4,
                     "Function not supported"),
        oneBridgeRun("cp2102n_takes_no_field_write", bridges({R"({"part": "CP2102N"})"}), {"-v", "serial.txt"},
                     {serialFile}, "0001", "12 345 678", vid, "12 345 678", "SetVid", 4, "Function not supported"),
        oneBridgeRun("locked_bridge_refuses_the_first_write", bridges({R"({"locked": true})"}), {}, {},
                     "0001", "00 000 001", noSwitch, "", "SetProductString", 3, "Device IO failed"),
        oneBridgeRun("status_256_is_no_success", bridges({R"({"faults": {"SetMaxPower": 256}})"}), {}, {},
                     "0001", "00 000 001", noSwitch, "", "SetMaxPower", 256, "UNKNOWN CP210x-Error"),
        {"failed_close_changes_nothing", bridges({R"({"faults": {"Close": 3}})"}), {},
         {},
         listingDefault + "Serial# '00 000 001'\n", "", 0,
         join({listedDefault, writesWithoutSerial("Close() = 3")})},
    };
}

// Standard output and standard error into one file, as `stelloprog ... >log
// 2>&1` writes them: every line where the program printed it.
std::vector<ProgramCase> oneFileCases() {
    std::vector<ProgramCase> cases;
    for (const char* name : {"two_bridges_with_serial_file_none_written", "open_refused"}) {
        for (const ProgramCase& c : discoveryCases) {
            if (c.name == name) cases.push_back(c);
        }
        for (const ProgramCase& c : programmingCases()) {
            if (c.name == name) cases.push_back(c);
        }
    }
    cases.push_back(refusedAt(2, 3, "Device IO failed"));
    for (ProgramCase& c : cases) c.oneFile = true;
    // The notice on several bridges comes between the count and the listing.
    cases[0].out = "Found 2 devices\nMehr als ein CP210x-Device gefunden!\n" + listedLine(0, "a") + listedLine(1, "b");
    // The failures come last, after all that was printed before them.
    for (size_t i = 1; i < cases.size(); ++i) cases[i].out += cases[i].err;
    for (ProgramCase& c : cases) {
        c.name += "_one_log";
        c.err.clear();
    }
    return cases;
}

// A reader that goes away, as `stelloprog -v -p -l serial.txt | head -c 20`
// does, leaves the run whole: every write, the lock and the close, and the
// sequence's exit code; only what went to standard output is lost.
std::vector<ProgramCase> outputGoneCases() {
    ProgramCase whole = refusedAt(fullRun.size(), 0, "");
    whole.name = "reader_gone_every_write_and_the_close";
    whole.state = bridges({"{}"});
    ProgramCase refused = refusedAt(3, 3, "Device IO failed");
    refused.name += "_reader_gone";
    std::vector<ProgramCase> cases = {whole, refused};
    for (ProgramCase& c : cases) {
        c.outputGone = true;
        c.out.clear();
    }
    return cases;
}

// A state the module can't take: it names the key and where it is, shows no
// bridge, logs no call and leaves the file as it is, the call log of an
// older file in it too.
ProgramCase stateRefused(const std::string& name, const std::string& state, const std::string& why) {
    ProgramCase c = {name, state, {}, {}, "Found 0 devices\n",
                     std::string("cp210x-sim: ") + stateFileMark + ": " + why + "\nKeine CP210x-Devices gefunden!\n",
                     -1, {}};
    c.after = {{"state.json", state}};
    return c;
}

std::string withEarlierCall(const std::string& members) {
    return "{" + members + R"(, "calls": ["GetNumDevices() = 0, count 1"]})";
}

const std::string bridgeFaults =
    "GetProductString, Open, Close, SetVid, SetPid, SetProductString, SetSerialNumber, SetSelfPower, "
    "SetMaxPower, SetDeviceVersion, SetBaudRateConfig, SetLockValue, GetPartNumber, GetDeviceVid, "
    "GetDevicePid, GetDeviceProductString, GetDeviceSerialNumber, GetSelfPower, GetMaxPower, "
    "GetDeviceVersion, GetLockValue, Reset";

const ProgramCase stateRefusedCases[] = {
    stateRefused("misspelt_fault_in_a_bridge", withEarlierCall(R"("bridges": [{"faults": {"SetPID": 3}}])"),
                 "unknown fault \"SetPID\" in bridge 0 (known: " + bridgeFaults + ")"),
    stateRefused("misspelt_fault_at_the_top_level",
                 withEarlierCall(R"("bridges": [{}], "faults": {"Getnumdevices": 5})"),
                 "unknown fault \"Getnumdevices\" at the top level (known: GetNumDevices, " + bridgeFaults + ")"),
    stateRefused("count_fault_in_a_bridge", withEarlierCall(R"("bridges": [{}, {"faults": {"GetNumDevices": 5}}])"),
                 "fault \"GetNumDevices\" in bridge 1 applies to no single bridge; give it in the top-level \"faults\""),
    stateRefused("unknown_key_in_a_bridge", withEarlierCall(R"("bridges": [{}, {"serialNumber": "0002"}])"),
                 "unknown key \"serialNumber\" in bridge 1 (known: serial, product, path, part, vid, pid, "
                 "selfPowered, maxPower, deviceVersion, baudTable, locked, faults, ignoredWrites, clone, resetAway, away, "
                 "shiftOnOpen, front, pulledAfterCount, pulledBeforeSerialRead, port, stringsAtReset, heldSerial, heldProduct)"),
    stateRefused("unknown_key_at_the_top_level", withEarlierCall(R"("bridge": [{}])"),
                 "unknown key \"bridge\" at the top level (known: bridges, faults)"),
    stateRefused("flag_given_as_text", withEarlierCall(R"("bridges": [{"locked": "false"}])"),
                 "\"locked\" in bridge 0 is not true or false"),
    stateRefused("fault_status_given_as_text", withEarlierCall(R"("bridges": [{"faults": {"SetPid": "3"}}])"),
                 "fault \"SetPid\" in bridge 0 is not a status (a whole number)"),
    stateRefused("max_power_beyond_a_byte", withEarlierCall(R"("bridges": [{"maxPower": 300}])"),
                 "\"maxPower\" in bridge 0 is not a number from 0 to 255"),
    stateRefused("bridges_given_as_one_object", withEarlierCall(R"("bridges": {"serial": "0001"})"),
                 "\"bridges\" at the top level is not a list"),
};

}  // namespace

// A run leaves every write in the bridge, and the next run lists what it left.
TEST(ProgramState, WritesStayInTheBridgeForTheNextRun) {
    char pattern[] = "/tmp/stelloprog-state-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    ProgramCase first = {"first", bridges({"{}"}), {"-v", "-p", "-l", "serial.txt"}, {serialFile}, "", "", 0, {}};
    const ProgramResult r1 = runProgram(first, folder);
    ASSERT_EQ(r1.code, 0) << r1.err;
    for (const char* field :
         {R"("serial": "12 345 678")", R"("product": "nolt Quintavelor")", R"("vid": "0x10C4")",
          R"("pid": "0x813F")", R"("selfPowered": true)", R"("maxPower": 0)", R"("deviceVersion": "0x0100")",
          R"("baudTable": "32 x FE5F FF63 1 57600")", R"("locked": true)"}) {
        EXPECT_NE(r1.state.find(field), std::string::npos) << field << " in\n" << r1.state;
    }

    ProgramCase second = {"second", "", {}, {}, "", "", 0, {}};
    second.state = r1.state;
    const ProgramResult r2 = runProgram(second, folder);
    EXPECT_EQ(r2.out, platformText("Found 1 devices\n0: 12 345 678 | nolt Quintavelor | " + pathOf(0) +
                                   "\nSerial# '12 345 678'\n"));
    EXPECT_EQ(r2.err, platformText("Kann Productstring nicht setzen (Device IO failed)\n"));
    EXPECT_EQ(r2.code, platformExitCode(3));
    std::filesystem::remove_all(folder);
}


std::string makeFolder(const char* name) {
    std::string pattern = std::string("/tmp/stelloprog-") + name + "-XXXXXX";
    return mkdtemp(&pattern[0]);
}

// The program as `cmake --install` puts it, under the DESTDIR `dir` with the
// prefix /stello, with the module in its private folder replaced by the file
// `module` (removed when that is empty). Returns the program's path.
std::string installedProgram(const std::string& dir, const std::string& module) {
    namespace fs = std::filesystem;
    const std::string install = "DESTDIR='" + dir + "' '" STELLO_CMAKE "' --install '" STELLO_BUILD_DIR
                                "' --prefix /stello >/dev/null";
    EXPECT_EQ(std::system(install.c_str()), 0) << install;
    const fs::path lib = fs::path(dir) / "stello" / STELLO_MODULE_DIR;
    for (const char* file : {"libcp210xmanufacturing.so.1", "libcp210xmanufacturing.so.1.0.0"}) {
        EXPECT_TRUE(fs::is_symlink(lib / file) || fs::exists(lib / file)) << "no " << file << " installed";
        fs::remove(lib / file);
    }
    if (!module.empty()) fs::copy_file(module, lib / "libcp210xmanufacturing.so.1");
    return dir + "/stello/" STELLO_INSTALL_BINDIR "/stelloprog";
}

// Without its bridge module the program does not start and writes nothing of
// its own. On Linux the build-tree program would find the USB module through
// its RUNPATH, so an installed copy is run, its module removed and no
// LD_LIBRARY_PATH set; no install of ours puts the module where the loader
// would find it without the RUNPATH, so an installed package doesn't count.
// Under Wine the program is alone in its folder.
TEST(ProgramStart, NeedsTheBridgeModule) {
    const std::string dir = makeFolder("nomodule");
    ProgramResult r;
    if (underWine()) {
        ScopedEnv moduleDir("STELLOPROG_MODULE_DIR", dir);
        r = runProgram({"no_module", "", {}, {}, "", "", 0, {}});
    } else {
        // A serial file that isn't there: should the loader find a module
        // elsewhere after all, the run ends at the usage screen, before any write.
        ScopedEnv program("STELLOPROG_BIN", installedProgram(dir, ""));
        r = runProgram({"no_module", "", {"no-such-serial-file"}, {}, "", "", 0, {}}, "", ModuleSearch::Runpath);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(moduleMissing().notice), std::string::npos) << r.err;
    EXPECT_EQ(r.code, moduleMissing().code);
    std::filesystem::remove_all(dir);
}

// stelloprog-show needs its module as stelloprog does on Linux. On Windows it
// binds the DLL by name when it runs, so it starts without it and says so.
TEST(ProgramStart, ShowWithoutItsModule) {
    const std::string dir = makeFolder("show-nomodule");
    ProgramCase c = {"show_no_module", "", {}, {}, "", "", 0, {}, showProgram};
    if (underWine()) {
        ScopedEnv moduleDir("STELLOPROG_MODULE_DIR", dir);
        const ProgramResult r = runProgram(c);
        EXPECT_EQ(r.out, platformText("Module: none loaded\n"));
        EXPECT_EQ(r.err, platformText("Error loading CP210xManufacturing.dll\n"
                                      "Cannot count the bridges (Function not supported)\n"));
        EXPECT_EQ(r.code, 2);
    } else {
        ScopedEnv program("STELLOPROG_SHOW_BIN", installedProgram(dir, "") + "-show");
        const ProgramResult r = runProgram(c, "", ModuleSearch::Runpath);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(moduleMissing().notice), std::string::npos) << r.err;
        EXPECT_EQ(r.code, moduleMissing().code);
    }
    std::filesystem::remove_all(dir);
}

// An installed program takes the module from the private folder under its
// prefix, wherever that is: here the simulated one, put in the USB one's place.
TEST(ProgramStart, InstalledFindsTheModuleInItsPrefix) {
    if (underWine()) GTEST_SKIP() << "Windows finds the DLL beside the program, as every case under Wine does";
    const std::string dir = makeFolder("installed");
    ScopedEnv program("STELLOPROG_BIN", installedProgram(dir, SIM_MODULE_FILE));
    const ProgramResult r = runProgram({"installed", "", {}, {}, "", "", 0, {}}, "", ModuleSearch::Runpath);
    EXPECT_EQ(r.out, listingDefault + "Serial# '00 000 001'\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    std::filesystem::remove_all(dir);
}

TEST_P(ProgramRun, MatchesByteForByte) {
    expectProgram(GetParam());
}

// A failed load by file name is reported and changes nothing else.
TEST(ProgramStart, ReportsAFailedLoadAndGoesOn) {
    if (underWine()) GTEST_SKIP() << "only the Linux loader lets a test refuse the load by name";
    const ProgramResult r = [] {
        ScopedEnv preload("LD_PRELOAD", refuseDlopenLibrary());
        return runProgram({"load_refused", "", {}, {}, "", "", 0, {}});
    }();
    EXPECT_EQ(r.out, listingDefault + "Serial# '00 000 001'\n");
    EXPECT_EQ(r.err, "Error loading CP210xManufacturing.dll\n");
    EXPECT_EQ(r.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Discovery, ProgramRun, testing::ValuesIn(discoveryCases), caseName);
INSTANTIATE_TEST_SUITE_P(ControlBytes, ProgramRun, testing::ValuesIn(controlByteCases()), caseName);
INSTANTIATE_TEST_SUITE_P(EachStepRefused, ProgramRun, testing::ValuesIn(eachStepRefused()), caseName);
INSTANTIATE_TEST_SUITE_P(Programming, ProgramRun, testing::ValuesIn(programmingCases()), caseName);
INSTANTIATE_TEST_SUITE_P(OneFile, ProgramRun, testing::ValuesIn(oneFileCases()), caseName);
INSTANTIATE_TEST_SUITE_P(OutputGone, ProgramRun, testing::ValuesIn(outputGoneCases()), caseName);
INSTANTIATE_TEST_SUITE_P(StateRefused, ProgramRun, testing::ValuesIn(stateRefusedCases), caseName);
