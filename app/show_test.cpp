// stelloprog-show against the simulated bridge: what it prints for each kind
// of bridge, how it reports what it can't read, and that it only ever reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

// The path the simulated bridge at index 0 reports when its state names none; the bridge at index
// 1 reports simulated-bridge-1, as two_parts_stelloprog_cannot_fully_program expects.
const std::string factoryPath = "simulated-bridge-0";

// The first line: the module, its state file and where it was loaded from.
const std::string moduleLine =
    std::string("Module: simulated bridge, state file ") + stateFileMark + ", loaded from " + moduleFileMark + "\n";
// Expected when a case gives no state, as built_in_bridge does, so the module names no state file.
const std::string builtInModuleLine =
    std::string("Module: simulated bridge, one factory-fresh CP2102 in memory, loaded from ") + moduleFileMark + "\n";

// Sets program to showProgram so the shared ProgramRun test runs stelloprog-show for this case;
// files and oneFile keep whatever ProgramCase c holds by default.
ProgramCase showCase(const std::string& name, const std::string& state, std::vector<std::string> args,
                     const std::string& out, const std::string& err, int32_t code,
                     std::vector<std::string> calls = {}) {
    // Every case is built field by field here, so a later field such as oneFile has to be set on
    // the returned case.
    ProgramCase c;
    c.name = name;
    c.state = state;
    c.args = std::move(args);
    c.out = out;
    c.err = err;
    c.code = code;
    c.calls = std::move(calls);
    c.program = showProgram;
    return c;
}


// The lines of one bridge that opened and whose fields were all read.
struct Shown {
    // Each default is what a factory-fresh bridge shows, so a case changes only the fields it
    // expects to differ.
    std::string part = "CP2102";
    std::string vid = "0x10C4";
    std::string pid = "0xEA60";
    std::string product = "\"CP2102 USB to UART Bridge Controller\"";
    std::string serial = "\"0001\"";
    std::string selfPowered = "no";
    // The raw GetMaxPower value is doubled when shown: 50 in factoryReads shows as 100 mA, and the
    // 0 of programmedBridge shows as 0 mA.
    std::string maxPower = "100 mA";
    // GetDeviceVersion 0x0100 shows as major 1 and minor 00, followed by the raw value.
    std::string version = "1.00 (0x0100)";
    std::string locked = "no";
    std::string verdict = "yes";
};

// A heading "index: path" and then the labelled lines in a fixed order; a bridge after the first
// passes its own path.
std::string shown(int index, const Shown& s, const std::string& path = factoryPath) {
    return shownBridge(std::to_string(index) + ": " + path,
                       {{"part:", s.part},
                        {"vendor ID:", s.vid},
                        {"product ID:", s.pid},
                        {"product:", s.product},
                        {"serial:", s.serial},
                        {"self-powered:", s.selfPowered},
                        {"maximum power:", s.maxPower},
                        {"device version:", s.version},
                        {"locked:", s.locked},
                        {"stelloprog:", s.verdict}});
}

// The reads of one bridge that opened, in the order the fields are shown.
std::vector<std::string> readCalls(int index, const std::vector<std::string>& reads, const std::string& path = factoryPath) {
    // Before it opens a bridge, the program reads that bridge's path as product string 2. For
    // index 1 at simulated-bridge-1 the first entry is GetProductString(1, 2) = 0,
    // "simulated-bridge-1".
    const std::string i = std::to_string(index);
    std::vector<std::string> calls = {"GetProductString(" + i + ", 2) = 0, \"" + path + "\"", "Open(" + i + ") = 0"};
    calls.insert(calls.end(), reads.begin(), reads.end());
    // Every bridge that opened is closed after its last read, even when a read was refused.
    calls.push_back("Close() = 0");
    return calls;
}

// The order is fixed: readsWith and the cases replace entries by position (0 part, 1 clone query,
// 2 vendor ID, 4 product, 5 serial), and pop_back drops the lock read, so that read must stay
// last.
const std::vector<std::string> factoryReads = {
    "GetPartNumber() = 0, 0x02",
    "AnswersLikeClone() = 0, 0",
    "GetDeviceVid() = 0, 0x10C4",
    "GetDevicePid() = 0, 0xEA60",
    "GetDeviceProductString(1) = 0, \"CP2102 USB to UART Bridge Controller\"",
    "GetDeviceSerialNumber(1) = 0, \"0001\"",
    "GetSelfPower() = 0, 0",
    "GetMaxPower() = 0, 50",
    "GetDeviceVersion() = 0, 0x0100",
    "GetLockValue() = 0, 0",
};

// Counting the bridges is the first call of any run that lists them.
std::vector<std::string> count(int n) {
    return {"GetNumDevices() = 0, count " + std::to_string(n)};
}

// The state a programming run leaves behind: locked, self-powered, drawing 0, with a new product
// ID and a grouped serial.
const std::string programmedBridge =
    R"({"bridges": [{"serial": "12 345 678", "product": "nolt Quintavelor", "pid": "0x813F",
        "selfPowered": true, "maxPower": 0, "baudTable": "32 x FE5F FF63 1 57600", "locked": true}]})";

// The expected view of programmedBridge. ShowReadsWhatARunWrote expects it too, so a real run has
// to leave this same state.
Shown programmed() {
    Shown s;
    s.pid = "0x813F";
    s.product = "\"nolt Quintavelor\"";
    s.serial = "\"12 345 678\"";
    s.selfPowered = "yes";
    s.maxPower = "0 mA";
    s.locked = "yes";
    s.verdict = "no: the bridge is locked";
    return s;
}

// For a bridge that reads normally but is a different part; only the part, lock line and verdict
// change.
Shown ofPart(const std::string& part, const std::string& locked, const std::string& verdict) {
    Shown s;
    s.part = part;
    s.locked = locked;
    s.verdict = verdict;
    return s;
}

// The factory reads with the one at `at` replaced.
std::vector<std::string> readsWith(size_t at, const std::string& call) {
    // Works on a copy, so factoryReads stays the same for later cases; at must be below its ten
    // entries.
    std::vector<std::string> reads = factoryReads;
    reads[at] = call;
    return reads;
}

// Identical to the text in app/show_main.cpp. help expects it on standard output with code 0, and
// any other argument expects it on standard error with code 3.
const std::string usageText =
    "usage: stelloprog-show\n"
    "Lists every attached CP210x bridge with what it holds; writes nothing.\n"
    "Exit codes: 0 every field read, 1 no bridge, 2 a bridge or a field could not be read,\n"
    "3 wrong arguments.\n";

std::vector<ProgramCase> showCases() {
    // Fault 3 on the vendor ID shows as a question mark and the error name, and the remaining
    // fields are still read.
    Shown vidRefused;
    vidRefused.vid = "? (Device IO failed)";
    Shown partRefused;
    partRefused.part = "? (Device not found)";
    partRefused.locked = "not read on a part not known";
    partRefused.verdict = "not known: the part could not be read";
    // Fault 255 reads as Device not found. Without a part, the clone query and the lock read are
    // both skipped.
    std::vector<std::string> partRefusedReads = readsWith(0, "GetPartNumber() = 255");
    partRefusedReads.erase(partRefusedReads.begin() + 1);  // nor whether it is a clone
    partRefusedReads.pop_back();  // a part not known is not asked its lock state
    // Bytes held above 0x7F appear in the output unchanged, and blanks stay inside the quotes; the
    // call log holds the same text as UTF-8.
    Shown highBytes;
    highBytes.product = "\"Pr\xFC" "fger\xE4t \xDF\"";
    highBytes.serial = "\"  7 \"";
    // Control bytes show as \xNN escapes, while the last product character appears as the platform
    // writes it.
    Shown controls;
    controls.product = "\"\\x1B[31mred\\x9D \x80\"";
    controls.serial = "\"a\\x0Ab\"";
    // The case treats this length as the longest product and expects it shown whole, not cut.
    const std::string longProduct(126, 'P');
    Shown full;
    full.product = "\"" + longProduct + "\"";

    // Index 0 is the first part, at factoryPath, and index 1 is the second, at simulated-bridge-1.
    const std::string twoParts = R"({"bridges": [{"part": "CP2104"}, {"part": "CP2102N"}]})";
    std::vector<std::string> cp2102nReads = factoryReads;
    cp2102nReads[0] = "GetPartNumber() = 0, 0x20";
    cp2102nReads[1] = "AnswersLikeClone() = 4";  // told of a CP2102 only
    cp2102nReads.pop_back();  // no lock read on a part without a lock field
    // Unlike the part above, this one keeps its lock read and shows locked as no.
    std::vector<std::string> cp2104Reads = factoryReads;
    cp2104Reads[0] = "GetPartNumber() = 0, 0x04";
    cp2104Reads[1] = "AnswersLikeClone() = 4";
    // With the clone flag set, the clone query returns 1; the part line gets a suffix and the
    // verdict refuses it.
    Shown clone;
    clone.part = "CP2102 (answers like a clone)";
    clone.verdict = "no: it answers like a clone, and stelloprog can't program a clone with confidence";

    // Each entry pairs the state, the expected output streams and exit code, and the exact call
    // log; when any field read or open fails the exit code is 2, but the listing continues.
    return {
        showCase("factory_cp2102", R"({"bridges": [{}]})", {},
                 moduleLine + "Found 1 devices\n" + shown(0, Shown()), "", 0,
                 join({count(1), readCalls(0, factoryReads)})),
        showCase("built_in_bridge", "", {}, builtInModuleLine + "Found 1 devices\n" + shown(0, Shown()), "", 0),
        showCase("programmed_and_locked_bridge_is_only_read", programmedBridge, {},
                 moduleLine + "Found 1 devices\n" + shown(0, programmed()), "", 0,
                 join({count(1),
                       readCalls(0, {"GetPartNumber() = 0, 0x02", "AnswersLikeClone() = 0, 0",
                                     "GetDeviceVid() = 0, 0x10C4",
                                     "GetDevicePid() = 0, 0x813F",
                                     "GetDeviceProductString(1) = 0, \"nolt Quintavelor\"",
                                     "GetDeviceSerialNumber(1) = 0, \"12 345 678\"", "GetSelfPower() = 0, 1",
                                     "GetMaxPower() = 0, 0", "GetDeviceVersion() = 0, 0x0100",
                                     "GetLockValue() = 0, 1"})})),
        showCase("no_bridge", R"({"bridges": []})", {}, moduleLine + "Found 0 devices\n",
                 "Keine CP210x-Devices gefunden!\n", 1, count(0)),
        showCase("two_parts_stelloprog_cannot_fully_program", twoParts, {},
                 moduleLine + "Found 2 devices\n" +
                     shown(0, ofPart("CP2104", "no",
                                     "no: it takes no baud-rate table, where a run stops with \"Function not supported\"")) +
                     shown(1, ofPart("CP2102N-QFN28", "not read on a CP2102N-QFN28",
                                     "no: its configuration is one checksummed block, not written field by field"),
                           "simulated-bridge-1"),
                 "", 0,
                 join({count(2), readCalls(0, cp2104Reads), readCalls(1, cp2102nReads, "simulated-bridge-1")})),
        showCase("open_refused_the_next_bridge_still_shown",
                 R"({"bridges": [{"faults": {"Open": 255}}, {"path": "/dev/bus/usb/001/003"}]})", {},
                 moduleLine + "Found 2 devices\n0: " + factoryPath + "\n   cannot be opened (Device not found)\n" +
                     shown(1, Shown(), "/dev/bus/usb/001/003"),
                 "", 2,
                 join({count(2), {"GetProductString(0, 2) = 0, \"" + factoryPath + "\"", "Open(0) = 255"},
                       readCalls(1, factoryReads, "/dev/bus/usb/001/003")})),
        showCase("one_field_refused", R"({"bridges": [{"faults": {"GetDeviceVid": 3}}]})", {},
                 moduleLine + "Found 1 devices\n" + shown(0, vidRefused), "", 2,
                 join({count(1), readCalls(0, readsWith(2, "GetDeviceVid() = 3"))})),
        showCase("part_unreadable", R"({"bridges": [{"faults": {"GetPartNumber": 255}}]})", {},
                 moduleLine + "Found 1 devices\n" + shown(0, partRefused), "", 2,
                 join({count(1), readCalls(0, partRefusedReads)})),
        showCase("path_unreadable", R"({"bridges": [{"faults": {"GetProductString": 3}}]})", {},
                 moduleLine + "Found 1 devices\n" + shown(0, Shown(), "? (Device IO failed)"), "", 2,
                 join({count(1), {"GetProductString(0, 2) = 3", "Open(0) = 0"}, factoryReads, {"Close() = 0"}})),
        showCase("count_refused", R"({"bridges": [{}], "faults": {"GetNumDevices": 5}})", {}, moduleLine,
                 "Cannot count the bridges (Global Data Error)\n", 2, {"GetNumDevices() = 5"}),
        showCase("windows_1252_bytes_and_blanks_shown_as_held",
                 R"({"bridges": [{"product": "Prüfgerät ß", "serial": "  7 "}]})", {},
                 moduleLine + "Found 1 devices\n" + shown(0, highBytes), "", 0,
                 join({count(1), readCalls(0, [] {
                           // The call log is UTF-8, as the state file is.
                           std::vector<std::string> reads =
                               readsWith(4, "GetDeviceProductString(1) = 0, \"Pr\xC3\xBC" "fger\xC3\xA4t \xC3\x9F\"");
                           // The serial read sits at position 5, after the product replaced at
                           // position 4.
                           reads[5] = "GetDeviceSerialNumber(1) = 0, \"  7 \"";
                           return reads;
                       }())})),
        // Control bytes escaped on every platform; a Windows-1252 character
        // as the platform writes it.
        showCase("control_bytes_shown_escaped",
                 R"({"bridges": [{"product": "\u001b[31mred\u009d \u20ac", "serial": "a\nb"}]})", {},
                 moduleLine + "Found 1 devices\n" + shown(0, controls), "", 0,
                 join({count(1), readCalls(0, [] {
                           // In the log, control bytes are escaped just as in the output, while
                           // the other non-ASCII characters are written as UTF-8.
                           std::vector<std::string> reads = readsWith(
                               4, "GetDeviceProductString(1) = 0, \"\\x1B[31mred\xC2\x9D \xE2\x82\xAC\"");
                           reads[5] = "GetDeviceSerialNumber(1) = 0, \"a\\x0Ab\"";
                           return reads;
                       }())})),
        showCase("longest_product_whole", R"({"bridges": [{"product": ")" + longProduct + R"("}]})", {},
                 moduleLine + "Found 1 devices\n" + shown(0, full), "", 0,
                 join({count(1), readCalls(0, readsWith(4, "GetDeviceProductString(1) = 0, \"" + longProduct + "\""))})),
        // A CP2102 that answers like a clone is named so and not trusted;
        // only a CP2102 is asked.
        showCase("clone_named_and_not_trusted",
                 R"({"bridges": [{"clone": true},
                     {"clone": true, "part": "CP2104", "path": "/dev/bus/usb/001/003"}]})",
                 {},
                 moduleLine + "Found 2 devices\n" + shown(0, clone) +
                     shown(1, ofPart("CP2104", "no",
                                     "no: it takes no baud-rate table, where a run stops with \"Function not supported\""),
                           "/dev/bus/usb/001/003"),
                 "", 0,
                 join({count(2), readCalls(0, readsWith(1, "AnswersLikeClone() = 0, 1")),
                       readCalls(1, cp2104Reads, "/dev/bus/usb/001/003")})),
        showCase("help", "", {"-h"}, usageText, "", 0),
        showCase("any_other_argument", R"({"bridges": [{}]})", {"-v"}, "", usageText, 3, {}),
    };
}

// Both streams into one file: the notice follows the count line it belongs to.
std::vector<ProgramCase> oneFileCases() {
    // With both streams in one file, the notice follows the count line and standard error is
    // expected empty.
    ProgramCase none = showCase("no_bridge_one_log", R"({"bridges": []})", {},
                                moduleLine + "Found 0 devices\nKeine CP210x-Devices gefunden!\n", "", 1, count(0));
    // showCase takes no oneFile argument, so it is set on the finished case.
    none.oneFile = true;
    return {none};
}

}  // namespace

// What stelloprog writes, stelloprog-show reads back: the simulated run.
TEST(ProgramState, ShowReadsWhatARunWrote) {
    char pattern[] = "/tmp/stelloprog-show-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    // A programming run on the same simulated bridge; its state afterwards becomes the input of
    // the show run.
    ProgramCase run;
    run.name = "run";
    run.state = R"({"bridges": [{}]})";
    run.args = {"-v", "-p", "-l", "serial.txt"};
    run.files = {{"serial.txt", "12345678\n"}};
    const ProgramResult written = runProgram(run, folder);
    // The test stops here on failure, since a show run over a state that was never written would
    // prove nothing.
    ASSERT_EQ(written.code, 0) << written.err;

    // Seeding show with written.state makes it read exactly what the run left behind, in the same
    // folder.
    ProgramCase show = showCase("show", written.state, {}, "", "", 0);
    const ProgramResult r = runProgram(show, folder);
    // moduleLine holds marks in place of the state file and module paths, and marksReplaced
    // resolves them against r before comparing. The bridge must show as programmed().
    EXPECT_EQ(r.out, platformText(marksReplaced(moduleLine + "Found 1 devices\n" + shown(0, programmed()), r)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    std::filesystem::remove_all(folder);
}

// Each case runs through the shared ProgramRun test, which compares output, error, exit code and
// call log.
INSTANTIATE_TEST_SUITE_P(Show, ProgramRun, testing::ValuesIn(showCases()), caseName);
// Runs apart from Show because these cases merge both streams into one file.
INSTANTIATE_TEST_SUITE_P(ShowOneFile, ProgramRun, testing::ValuesIn(oneFileCases()), caseName);
