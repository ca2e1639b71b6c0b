// runExternalProgram as the station runs a program after a pass, through the
// probe (tests/run_probe.cpp): natively, and under Wine its Windows build;
// and, under Wine, the console's close, logoff and shutdown held by the
// station's handler until it is ready to end.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/program_run.h"

namespace fs = std::filesystem;

namespace {

// What the probe printed of what came of the program it ran.
struct Outcome {
    int started = -1;
    int timedOut = -1;
    int exitCode = 0;
    long long milliseconds = -1;
    std::string reason;
};

Outcome outcomeOf(const std::string& err) {
    Outcome o;
    const size_t at = err.rfind("started=");
    if (at == std::string::npos) return o;
    std::string line = err.substr(at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    int reasonAt = 0;
    if (sscanf(line.c_str(), "started=%d timedOut=%d exitCode=%d milliseconds=%lld reason=%n", &o.started, &o.timedOut,
               &o.exitCode, &o.milliseconds, &reasonAt) == 4 &&
        reasonAt > 0) {
        o.reason = line.substr(static_cast<size_t>(reasonAt));
    }
    return o;
}

// The probe's arguments to run `program` with `args`, waiting `timeoutMs` at the most.
std::vector<std::string> probeRun(int timeoutMs, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"run", std::to_string(timeoutMs), program};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Long enough for Wine to start a program on a busy machine; a program the
// cases expect to end by itself ends long before.
const int patientMs = 60000;
// How long runPiped waits for every process to let go of the output.
const int pipeSeconds = 45;

struct ExternalCase {
    std::string name;
    std::vector<std::string> args;  // of the probe as the program it runs
    int timeoutMs;
    bool timedOut;
    int exitCode;     // -1: it didn't end by itself
    std::string out;  // what it printed, Windows-1252 with "\n" line ends
    std::string reason;
    bool linuxOnly = false;
};

// Arguments that arrive as they were given, whatever the C runtime's parser
// on Windows makes of quotes and backslashes; no shell reads them. The
// serial, a run id, and the like.
const std::vector<std::string> trickyArguments = {
    "00 001 000",
    "",
    "0123456789abcdef0123456789abcdef",
    "\"",
    "\"\"",
    "a\"b",
    "a\\b",
    "a\\",
    "a b\\",
    "a\\\\\"b c",
    "\\\\host\\share\\dir\\",
    " ",
    "\t",
    "x\ny",
    "%PATH%",
    "&|<>^()",
    "$HOME `id`",
    "Gr\xfc\xdf"
    "e \x80 1,5 \xb0",  // Windows-1252
};

std::vector<std::string> echoed(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"echo"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// How the probe echoes them: each in brackets on a line of its own.
std::string bracketed(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += "[" + a + "]\n";
    return out;
}

const ExternalCase externalCases[] = {
    {"exit 0", {"exit", "0"}, patientMs, false, 0, "", ""},
    {"exit 3", {"exit", "3"}, patientMs, false, 3, "", ""},
    {"arguments arrive as given", echoed(trickyArguments), patientMs, false, 0, bracketed(trickyArguments), ""},
    {"a time-out ends it", {"sleep", std::to_string(patientMs)}, 500, true, -1, "", ""},
    // What it started holds our output too; ended as well, it lets go.
    {"a time-out ends what it started", {"tree", std::to_string(patientMs)}, 2000, true, -1, "", ""},
    {"a signal", {"signal"}, patientMs, false, 128 + 15, "", "ended by signal 15 (Terminated)", true},
};

void PrintTo(const ExternalCase& c, std::ostream* os) { *os << c.name; }

class ExternalProgram : public testing::TestWithParam<ExternalCase> {};

TEST_P(ExternalProgram, Runs) {
    const ExternalCase& c = GetParam();
    if (c.linuxOnly && underWine()) GTEST_SKIP() << "Windows has no signals";
    const PipedResult r = runPiped(probeProgram, probeRun(c.timeoutMs, programName(probeProgram), c.args), pipeSeconds);
    EXPECT_TRUE(r.closed) << "the output was still held after " << pipeSeconds << " s";
    const Outcome o = outcomeOf(r.err);
    EXPECT_EQ(o.started, 1) << r.err;
    EXPECT_EQ(o.timedOut, c.timedOut) << r.err;
    EXPECT_EQ(o.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(o.reason, c.reason) << r.err;
    EXPECT_EQ(r.out, platformText(c.out));
    if (c.timedOut) {
        EXPECT_GE(o.milliseconds, c.timeoutMs);
    }
}

std::string externalCaseName(const testing::TestParamInfo<ExternalCase>& param) {
    return parameterName(param.param.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExternalProgram, testing::ValuesIn(externalCases), externalCaseName);

// A folder of the test's own, removed at the end.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        char pattern[] = "/tmp/stelloprog-external-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchFolder() { fs::remove_all(path); }
};

// A program that can't be started is said so in the system's words, and
// nothing runs.
TEST(ExternalProgramStart, WhatCantBeStartedSaysWhy) {
    ScratchFolder scratch;
    // Text, not runnable on Linux; and text runnable but for no interpreter.
    const fs::path text = scratch.path / "notes.exe";
    std::ofstream(text) << "not a program\n";
    const fs::path runnableText = scratch.path / "script";
    std::ofstream(runnableText) << "no interpreter named\n";
    fs::permissions(runnableText, fs::perms::owner_all);
    const struct {
        fs::path program;
        std::string linuxReason;
        std::string windowsReason;
    } cases[] = {
        {scratch.path / "missing.exe", "No such file or directory", "File not found."},
        {text, "Permission denied", "Bad EXE format for " + platformPath(text.string()) + "."},
        {runnableText, "Exec format error", "Bad EXE format for " + platformPath(runnableText.string()) + "."},
        {"", "No such file or directory", "Invalid parameter."},
    };
    for (const auto& c : cases) {
        const std::string program = c.program.empty() ? "" : platformPath(c.program.string());
        const PipedResult r = runPiped(probeProgram, probeRun(patientMs, program, {"exit", "0"}), pipeSeconds);
        const Outcome o = outcomeOf(r.err);
        EXPECT_EQ(o.started, 0) << program << "\n" << r.err;
        EXPECT_EQ(o.reason, underWine() ? c.windowsReason : c.linuxReason) << program;
        EXPECT_EQ(r.out, "") << program;
    }
}

// A name alone is looked up where the system looks programs up; here a copy
// of the probe by another name in a folder of its own.
TEST(ExternalProgramStart, ANameIsLookedUpOnThePath) {
    ScratchFolder scratch;
    const std::string suffix = underWine() ? ".exe" : "";
    fs::copy_file(programFile(probeProgram), scratch.path / ("label-printer" + suffix));
    const PipedResult r =
        runPiped(probeProgram, probeRun(patientMs, "label-printer", {"exit", "7"}), pipeSeconds, scratch.path.string());
    const Outcome o = outcomeOf(r.err);
    EXPECT_EQ(o.started, 1) << r.err;
    EXPECT_EQ(o.exitCode, 7) << r.err;
}

// Windows ends a process as soon as its handler returns from a closed
// console, a logoff or a shutdown: the station's handler holds it until
// the station is ready to end. Ctrl-C and Ctrl-Break only interrupt.
struct CloseCase {
    const char* event;
    const char* out;
};

const CloseCase closeCases[] = {
    {"close", "held=1 interrupted=1\nreleased=1\n"},    {"logoff", "held=1 interrupted=1\nreleased=1\n"},
    {"shutdown", "held=1 interrupted=1\nreleased=1\n"}, {"ctrl-c", "held=0 interrupted=1\nreleased=1\n"},
    {"break", "held=0 interrupted=1\nreleased=1\n"},
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.event; }

class ConsoleClose : public testing::TestWithParam<CloseCase> {};

TEST_P(ConsoleClose, HeldUntilReadyToEnd) {
    if (!underWine()) GTEST_SKIP() << "the console's events are Windows'";
    const PipedResult r = runPiped(consoleCloseProgram, {GetParam().event}, pipeSeconds);
    EXPECT_EQ(r.out, platformText(GetParam().out)) << r.err;
    EXPECT_TRUE(r.status >= 0 && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
}

std::string closeCaseName(const testing::TestParamInfo<CloseCase>& param) {
    return parameterName(param.param.event);
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleClose, testing::ValuesIn(closeCases), closeCaseName);

}  // namespace
