// The command line: the program name on the usage screen, the switches seen
// through the writes the simulated bridge receives, and the bad switches.
#include "cmdline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/expected_run.h"
#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

// Each case gives the offset where the name starts: in "C:\\tools\\prog.exe" the backslashes sit
// at 2 and 8, so the name starts at 9. Only a backslash separates.
TEST(BaseName, IsThePartAfterTheLastBackslash) {
    const struct {
        const char* path;
        size_t offset;  // where the name starts inside path
    } cases[] = {
        {"C:\\tools\\prog.exe", 9},
        {"prog.exe", 0},
        {"prog", 0},
        {"/usr/local/bin/prog", 0},  // a forward slash does not separate
        {"C:prog.exe", 0},           // nor does a drive colon
        {"C:\\tools\\", 9},          // a trailing backslash leaves an empty name
        {"\\", 1},
        {"", 0},
        {"a/b\\c/d", 4},
        {"\\\\server\\share\\p.exe", 15},
    };
    for (const auto& c : cases) {
        // Pointers are compared, so the result must point into the caller's own string, not at a
        // copy of the name.
        EXPECT_EQ(baseName(c.path), c.path + c.offset) << c.path;
    }
}

// usage() turns this case into an empty name on its first line.
TEST(BaseName, NothingForAnAbsentPath) {
    EXPECT_EQ(baseName(nullptr), nullptr);
}

// 12345678 is expected on the bridge as "12 345 678": 12345678 / 1000000 is 12, (12345678 / 1000)
// % 1000 is 345 and 12345678 % 1000 is 678.
const CaseFile serialFile = {"serial.txt", "12345678\n"};

// The file goes last, so every switch of the case is read before it.
ProgramCase withSwitches(const std::string& name, std::vector<std::string> args, Switches on) {
    args.push_back("serial.txt");
    return programmed(name, args, {serialFile}, 12345678, on);
}

// Fields in the order vid, pid, resetPid, lock.
const Switches vid = {true, false, false, false};
const Switches pid = {false, true, false, false};
const Switches resetPid = {false, false, true, false};
const Switches lock = {false, false, false, true};

// Each switch toggles its flag, and -p and -r also clear each other's. For -r -p -p, -r sets
// resetPid, the first -p sets pid and clears resetPid, and the second turns pid off, leaving none.
// Only the second character is read, so -vx acts as -v. The file named "-v" is never read, so the
// bridge keeps its own serial.
std::vector<ProgramCase> switchCases() {
    return {
        withSwitches("no_switch", {}, noSwitch),
        withSwitches("v", {"-v"}, vid),
        withSwitches("v_twice_is_off", {"-v", "-v"}, noSwitch),
        withSwitches("v_three_times_is_on", {"-v", "-v", "-v"}, vid),
        withSwitches("p", {"-p"}, pid),
        withSwitches("r", {"-r"}, resetPid),
        withSwitches("l", {"-l"}, lock),
        withSwitches("l_twice_is_off", {"-l", "-l"}, noSwitch),
        withSwitches("p_then_r_resets", {"-p", "-r"}, resetPid),
        withSwitches("r_then_p_sets", {"-r", "-p"}, pid),
        withSwitches("p_r_p_sets", {"-p", "-r", "-p"}, pid),
        withSwitches("p_twice_is_off", {"-p", "-p"}, noSwitch),
        withSwitches("p_three_times_sets", {"-p", "-p", "-p"}, pid),
        withSwitches("r_p_p_is_off", {"-r", "-p", "-p"}, noSwitch),
        withSwitches("p_r_r_is_off", {"-p", "-r", "-r"}, noSwitch),
        withSwitches("r_twice_is_off", {"-r", "-r"}, noSwitch),
        withSwitches("vx_acts_as_v", {"-vx"}, vid),
        withSwitches("lock_acts_as_l", {"-lock"}, lock),
        withSwitches("rv_acts_as_r", {"-rv"}, resetPid),
        withSwitches("v_p_l", {"-v", "-p", "-l"}, {true, true, false, true}),
        withSwitches("l_v_r", {"-l", "-v", "-r"}, {true, false, true, true}),
        programmed("switch_after_the_file_counts", {"serial.txt", "-v", "-l"}, {serialFile}, 12345678,
                   {true, false, false, true}),
        // A file whose name begins with '-' can't be named: the argument is a switch.
        programmed("dash_named_file_is_the_switch", {"-v"}, {{"-v", "42\n"}}, 0, vid),
    };
}

// Any second character other than v, p, r or l ends in the usage screen. That includes a lone
// dash, whose second byte is the terminator. Arguments are handled in order, so a bad switch
// before a missing file ends the run before that file is opened.
std::vector<ProgramCase> badSwitchCases() {
    return {
        usageShown("upper_case_V", {"-V"}),
        usageShown("upper_case_P", {"-P"}),
        usageShown("x", {"-x"}),
        usageShown("double_dash_v", {"--v"}),
        usageShown("m_between_l_and_v", {"-m"}),
        usageShown("q_between_l_and_v", {"-q"}),
        usageShown("u_between_l_and_v", {"-u"}),
        usageShown("a_before_l", {"-a"}),
        usageShown("w_after_v", {"-w"}),
        usageShown("digit", {"-1"}),
        usageShown("lone_dash", {"-"}),
        usageShown("byte_80", {"-\x80"}),
        usageShown("byte_E4", {"-\xE4" "v"}),
        usageShown("byte_FF", {"-\xFF"}),
        usageShown("after_a_good_file", {"serial.txt", "-V"}, {serialFile}),
        usageShown("after_good_switches", {"-v", "-p", "-l", "-x"}),
        usageShown("before_a_good_file", {"-x", "serial.txt"}, {serialFile}),
        usageShown("before_a_missing_file_which_is_not_looked_at", {"-x", "missing.txt"}),
        usageShown("dash_named_file_with_other_letter", {"-5.txt"}, {{"-5.txt", "42\n"}}),
    };
}

// Each case runs the whole program against one simulated bridge and is named by caseName.
INSTANTIATE_TEST_SUITE_P(Switches, ProgramRun, testing::ValuesIn(switchCases()), caseName);
INSTANTIATE_TEST_SUITE_P(BadSwitches, ProgramRun, testing::ValuesIn(badSwitchCases()), caseName);

// The typical run: -v, -p and a serial file with one bridge; the bridge keeps
// every write.
TEST(TypicalRun, ProgramsTheBridgeAndItKeepsEveryWrite) {
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array.
    char pattern[] = "/tmp/stelloprog-typical-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const ProgramCase c = programmed("typical", {"-v", "-p", "serial.txt"}, {serialFile}, 12345678,
                                     {true, true, false, false});
    // Pins what programmed() builds to the literal screen, so the helper itself is checked along
    // with the program.
    EXPECT_EQ(c.out,
              "Found 1 devices\n0: 0001 | CP2102 USB to UART Bridge Controller | simulated-bridge-0\n"
              "Serial# '12 345 678'\nVID is set\nPID is set to NOLT\nSERIAL # is set\n");
    const ProgramResult r = runProgram(c, folder);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.calls, c.calls);
    // The simulated bridge's state after the run holds each written value. The product string and
    // the power, version and baud settings are written with no switch at all.
    for (const char* field :
         {R"("serial": "12 345 678")", R"("product": "nolt Quintavelor")", R"("vid": "0x10C4")",
          R"("pid": "0x813F")", R"("selfPowered": true)", R"("maxPower": 0)", R"("deviceVersion": "0x0100")",
          R"("baudTable": "32 x FE5F FF63 1 57600")", R"("locked": false)"}) {
        EXPECT_NE(r.state.find(field), std::string::npos) << field << " in\n" << r.state;
    }
    std::filesystem::remove_all(folder);
}

// The usage screen names the program by what follows the last backslash of
// the name it was started under. Linux file names may hold backslashes, so a
// link named like a Windows path starts the program under that name.
TEST(UsageScreen, NamesTheProgramAfterTheLastBackslash) {
    char pattern[] = "/tmp/stelloprog-names-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string program = programName();
    // A trailing backslash leaves an empty name. A link whose name holds no backslash is shown as
    // the whole path the program was started under.
    const struct {
        std::string link;
        std::string shown;
    } cases[] = {
        {"C:\\tools\\prog.exe", "prog.exe"},
        {"tools\\", ""},
        {"prog", folder + "/prog"},
        {"prog.exe", folder + "/prog.exe"},
    };
    for (const auto& c : cases) {
        const std::string link = folder + "/" + c.link;
        // Each link points at the real program; errno tells why one couldn't be made.
        ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0) << link << ": " << strerror(errno);
        const ProgramResult r = [&] {
            // Confined to the lambda's scope, so its holder is gone before the checks and before
            // the next link is tried.
            ScopedEnv bin("STELLOPROG_BIN", link);
            // -x is an unknown switch, so every run ends in the usage screen with nothing on
            // standard output.
            return runProgram({c.link, "", {"-x"}, {}, "", "", -1, {}});
        }();
        EXPECT_EQ(r.out, "") << c.link;
        EXPECT_EQ(r.err, platformText(usageScreen(c.shown))) << c.link;
        EXPECT_EQ(r.code, platformExitCode(-1)) << c.link;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
