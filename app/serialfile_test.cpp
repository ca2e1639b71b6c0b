// The serial-number file, through the whole program: files that can't be
// opened, what the program does with a number it takes or refuses, and
// several files in one run. Which lines give which number is the unit table
// of serialFromText (bridge/serialnumber_test.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/expected_run.h"
#include "bridge/serialnumber.h"
#include "tests/program_run.h"

namespace {

// The file "s" holding `content`, named alone on the command line.
ProgramCase holding(const std::string& name, const std::string& content, int32_t serial) {
    const std::vector<std::string> args = {"s"};
    const std::vector<CaseFile> files = {{"s", content}};
    if (serial == 0) return zeroRefused(name, args, files);
    if (serial < 0) return usageShown(name, args, files);
    return programmed(name, args, files, serial, noSwitch);
}

std::string unableToOpen(const std::string& name) {
    return "unable to open file '" + name + "'\n";
}

// Ends before discovery, naming the line the number is refused in.
ProgramCase lineRefused(const std::string& name, const std::vector<std::string>& args,
                        const std::vector<CaseFile>& files, const std::string& line) {
    return endsEarly(name, args, files, "failed: " + line + " is not a valid serial number!\n", -2);
}

const CaseFile serialFile = {"serial.txt", "12345678\n"};

std::vector<ProgramCase> conversionCases() {
    const std::string longest(serialLineLimit + 1, '9');
    return {
        holding("plain", "12345678\n", 12345678),
        holding("text_after_the_number", "12345678 # unit 7\r\n", 12345678),
        holding("many_blanks_before_the_number", std::string(3000, ' ') + "12345678\n", 12345678),
        holding("zero", "0\n", 0),
        holding("empty_file", "", 0),
        holding("no_number", "abc\n", 0),
        holding("negative", "-5\n", -5),
        // A refusal names the line without its leading white space and line end.
        lineRefused("grouped_form_refused", {"s"}, {{"s", "  12 345 678\r\n"}}, "12 345 678"),
        lineRefused("decimal_point_refused", {"s"}, {{"s", "1.5e7\n"}}, "1.5e7"),
        lineRefused("beyond_the_largest_refused", {"s"}, {{"s", "4294967297\n"}}, "4294967297"),
        lineRefused("line_too_long_refused", {"s"}, {{"s", longest + "\n"}}, longest.substr(1)),
    };
}

std::vector<ProgramCase> openCases() {
    return {
        usageShown("missing", {"missing.txt"}, {}, unableToOpen("missing.txt")),
        usageShown("folder", {"folder"}, {{"folder/", ""}}, unableToOpen("folder")),
        usageShown("folder_with_trailing_slash", {"folder/"}, {{"folder/", ""}}, unableToOpen("folder/")),
        usageShown("empty_name", {""}, {serialFile}, unableToOpen("")),
        usageShown("wildcard_is_not_expanded", {"*.txt"}, {serialFile}, unableToOpen("*.txt")),
        usageShown("missing_then_a_good_file_is_not_looked_at", {"missing.txt", "serial.txt"}, {serialFile},
                   unableToOpen("missing.txt")),
        usageShown("second_cant_be_opened", {"serial.txt", "missing.txt"}, {serialFile},
                   unableToOpen("missing.txt")),
        usageShown("missing_before_a_bad_switch", {"missing.txt", "-x"}, {}, unableToOpen("missing.txt")),
        // Devices open, but are no serial files (Wine takes /dev/... for the
        // Linux devices too); on Linux NUL is a file that isn't there.
        usageShown("null_device", {"/dev/null"}, {}, unableToOpen("/dev/null")),
        usageShown("zero_device", {"/dev/zero"}, {}, unableToOpen("/dev/zero")),
        usageShown("windows_device_nul", {"NUL"}, {}, unableToOpen("NUL")),
        programmed("in_a_subfolder", {"sub/serial.txt"}, {{"sub/", ""}, {"sub/serial.txt", "42\n"}}, 42, noSwitch),
    };
}

const CaseFile zeroFile = {"zero.txt", "0\n"};
const CaseFile negativeFile = {"negative.txt", "-5\n"};
const CaseFile groupedFile = {"grouped.txt", "12 345 678\n"};

std::vector<ProgramCase> severalFileCases() {
    return {
        programmed("second_file_wins", {"a", "b"}, {{"a", "11111111\n"}, {"b", "22222222\n"}}, 22222222, noSwitch),
        programmed("negative_then_positive", {"negative.txt", "serial.txt"}, {negativeFile, serialFile}, 12345678,
                   noSwitch),
        usageShown("positive_then_negative", {"serial.txt", "negative.txt"}, {serialFile, negativeFile}),
        zeroRefused("negative_then_zero", {"negative.txt", "zero.txt"}, {negativeFile, zeroFile}),
        zeroRefused("zero_before_a_bad_switch", {"zero.txt", "-x"}, {zeroFile}),
        zeroRefused("zero_before_a_missing_file", {"zero.txt", "missing.txt"}, {zeroFile}),
        zeroRefused("zero_ends_the_run_before_a_good_file", {"zero.txt", "serial.txt"}, {zeroFile, serialFile}),
        programmed("the_same_file_twice", {"serial.txt", "serial.txt"}, {serialFile}, 12345678, noSwitch),
        lineRefused("refused_after_switches_writes_nothing", {"-v", "-p", "-l", "grouped.txt"}, {groupedFile},
                    "12 345 678"),
        lineRefused("refused_before_a_bad_switch", {"grouped.txt", "-x"}, {groupedFile}, "12 345 678"),
        lineRefused("refused_ends_the_run_before_a_good_file", {"grouped.txt", "serial.txt"},
                    {groupedFile, serialFile}, "12 345 678"),
        lineRefused("good_file_then_refused", {"serial.txt", "grouped.txt"}, {serialFile, groupedFile},
                    "12 345 678"),
        lineRefused("negative_then_refused", {"negative.txt", "grouped.txt"}, {negativeFile, groupedFile},
                    "12 345 678"),
    };
}

// Run by the shared whole-program test.
INSTANTIATE_TEST_SUITE_P(SerialFileConversion, ProgramRun, testing::ValuesIn(conversionCases()), caseName);
INSTANTIATE_TEST_SUITE_P(SerialFileOpen, ProgramRun, testing::ValuesIn(openCases()), caseName);
INSTANTIATE_TEST_SUITE_P(SeveralSerialFiles, ProgramRun, testing::ValuesIn(severalFileCases()), caseName);

// What of the result differs from the case; empty when it ran as expected.
std::string mismatches(const ProgramCase& c, const ProgramResult& r) {
    std::string failures;
    if (r.out != platformText(c.out)) failures += "standard output: " + r.out + "\n";
    if (r.err != platformText(c.err)) failures += "standard error: " + r.err + "\n";
    if (r.code != platformExitCode(c.code)) failures += "exit code " + std::to_string(r.code) + "\n";
    if (r.calls != c.calls) failures += "the bridge was called\n";
    return failures;
}

// Runs the case with `name` made unreadable in a fresh folder; the failures
// found, empty when it ran as expected.
std::string runWithUnreadableFile(const ProgramCase& c, const std::string& name) {
    char pattern[] = "/tmp/stelloprog-unreadable-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return std::string("mkdtemp: ") + strerror(errno);
    const std::string folder = pattern;
    const std::string file = folder + "/" + name;
    std::ofstream(file) << "12345678\n";
    chmod(file.c_str(), 0);
    const ProgramResult r = runProgram(c, folder);
    std::filesystem::remove_all(folder);
    return mismatches(c, r);
}

// A file that exists but may not be read can't be opened. A process that may
// read anything (root) runs the case as the unprivileged user "nobody".
TEST(SerialFile, WithoutReadPermissionCantBeOpened) {
    const ProgramCase c = usageShown("unreadable", {"locked.txt"}, {}, unableToOpen("locked.txt"));
    const std::string program = programName();
    const std::string failures = runUnprivileged([&] {
        if (access(program.c_str(), X_OK) != 0) return "skip: nobody can't run " + program;
        return runWithUnreadableFile(c, "locked.txt");
    });
    if (failures.rfind("skip: ", 0) == 0) GTEST_SKIP() << failures.substr(6);
    EXPECT_EQ(failures, "");
}

// A FIFO is no serial file: the run ends at once. A writer keeps it open
// with a number in it, so a program that reads it after all gets that
// number and programs the bridge, rather than waiting for ever.
TEST(SerialFile, AFifoIsNoSerialFile) {
    if (underWine()) GTEST_SKIP() << "a FIFO is a Linux file; under Wine NUL and CON stand for the devices";
    char pattern[] = "/tmp/stelloprog-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string fifo = folder + "/serial.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0) << strerror(errno);
    ASSERT_EQ(write(writer, serialFile.content.data(), serialFile.content.size()),
              static_cast<ssize_t>(serialFile.content.size()));

    const ProgramCase c = usageShown("fifo", {"serial.txt"}, {}, unableToOpen("serial.txt"));
    const ProgramResult r = runProgram(c, folder);
    close(writer);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(mismatches(c, r), "");
}

}  // namespace
