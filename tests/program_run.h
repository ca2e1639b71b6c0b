// Runs the real stelloprog binary against the simulated bridge, one case at a
// time in a fresh folder, and compares what it wrote and did byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct CaseFile {
    std::string name;     // relative to the case's folder, in Windows-1252; ending in '/' makes a folder
    std::string content;
};

struct ProgramCase {
    std::string name;
    std::string state;    // the simulated bridges as JSON; empty: the built-in bridge
    std::vector<std::string> args;     // Windows-1252, as the Windows program gets them
    std::vector<CaseFile> files;
    std::string out;      // expected standard output, Windows-1252 with "\n" line ends (platformText);
                          // stateFileMark and moduleFileMark stand for the files they name
    std::string err;      // expected standard error, the same way
    int32_t code;         // expected exit code, the whole 32-bit result
    std::vector<std::string> calls;  // the simulated module's call log; checked when state is set
    std::string program = std::string();  // "": stelloprog; showProgram: stelloprog-show; simProgram: stelloprog-sim
    bool oneFile = false; // both streams into one file, as `>log 2>&1`: out holds all, err stays empty
    bool outputGone = false;  // standard output a pipe whose reader has gone, as after `| head -c 20`:
                              // every write to it fails; out stays empty
    std::vector<CaseFile> after = {};  // files as they must be after the run, each passed through afterFilter
    std::string (*afterFilter)(const std::string& content) = nullptr;
};

// ProgramCase::program for the read-only companion, for the station and for
// the simulated module's command; and, under Wine only, a Windows program
// that holds a file open as a spreadsheet does (holdfile FILE MILLISECONDS
// READY).
extern const char* const showProgram;
extern const char* const stationProgram;
extern const char* const simProgram;
extern const char* const holdfileProgram;
// For runPiped: the probe of runExternalProgram (tests/run_probe.cpp); and,
// under Wine only, the console's close events raised against the station's
// handler (tests/windows/console_close.cpp).
extern const char* const probeProgram;
extern const char* const consoleCloseProgram;

struct ProgramResult {
    std::string out;
    std::string err;
    int32_t code = 0;     // as far as the platform passes it on
    std::vector<std::string> calls;  // the module's call log (CP210X_SIM_LOG) of the run
    std::string state;    // the state file after the run
    std::string stateName;  // the state file as the program is given it; empty without a state
    std::string moduleName;  // the module file the program runs on, as it names it
    std::vector<CaseFile> after;  // the case's `after` files as the run left them; "" for a missing one
};

// In a case's expected output, the state file's name as the program is
// given it: a path in the case's fresh folder, a Windows one under Wine.
extern const char* const stateFileMark;
// And the module's file as the program finds it: the real file behind the
// module in STELLOPROG_MODULE_DIR, or under Wine the DLL beside the program.
extern const char* const moduleFileMark;

// `text` with the marks replaced by what the run `r` had.
std::string marksReplaced(std::string text, const ProgramResult& r);

// How a Linux program of a case finds its module: through LD_LIBRARY_PATH set
// to STELLOPROG_MODULE_DIR, or through its own RUNPATH alone.
enum class ModuleSearch { LibraryPath, Runpath };

// Runs the case in `folder` (created, and kept for a later run when given).
ProgramResult runProgram(const ProgramCase& c, const std::string& folder = std::string(),
                         ModuleSearch search = ModuleSearch::LibraryPath);

// The same in two halves, for a test that acts while the program runs: the
// case's files written and the program started in its folder; then waited
// for (killed after 300 s) and its result collected.
struct StartedProgram {
    int pid = -1;            // of the program, or of Wine running it
    std::string dir;         // the case's folder; the state file is dir/state.json, the call log dir/.calls
    bool temporary = false;  // made for the case and removed at the finish
    ModuleSearch search = ModuleSearch::LibraryPath;
    struct {
        std::vector<std::string> args, env;
    } launch;  // how it was started, to start it again where Wine couldn't
};
StartedProgram startProgram(const ProgramCase& c, const std::string& folder = std::string(),
                            ModuleSearch search = ModuleSearch::LibraryPath);
ProgramResult finishProgram(const ProgramCase& c, const StartedProgram& started);

// The calls the running case's program has made so far, oldest first.
std::vector<std::string> callsSoFar(const StartedProgram& running);

// Starts the cases' programs all at once, each in a folder of its own under
// `folder` with its files, all on the state file `stateFile` as it stands
// (their `state` is not written), and waits for every one. The results are in
// the order of the cases and hold no state or calls: the calls of all of them
// are logged together in togetherLog(folder), in the order they were made.
std::vector<ProgramResult> runTogether(const std::vector<ProgramCase>& cases, const std::string& folder,
                                       const std::string& stateFile);
std::string togetherLog(const std::string& folder);

// The lines of a call log; none when it is missing.
std::vector<std::string> loggedCalls(const std::string& logFile);

// --- Bridges plugged and unplugged while a program runs -----------------------

// The state of simulated bridges: `bridges({bridgeAt(2, "0001")})` is one
// CP2102 at /dev/bus/usb/001/002 carrying the serial "0001".
std::string bridgeAt(int address, const std::string& serial);
std::string bridges(const std::vector<std::string>& list);

// Makes the running case's bridges those of `state`, told apart by their
// paths, as the operator plugs and unplugs them: stelloprog-sim unplugs the
// bridges `state` lacks, then plugs its new ones at once, then sets or clears
// the faults for every bridge where they differ. A bridge kept by its path
// keeps what it holds.
void plugBridges(const StartedProgram& running, const std::string& state);

// What stelloprog-sim did, run as the platform under test runs it.
struct SimCommandResult {
    int code;
    std::string out;
    std::string err;
};
// stelloprog-sim --state `stateFile` `args`.
SimCommandResult runSimCommand(const std::string& stateFile, const std::vector<std::string>& args);

// How often `part` stands in `text`.
size_t occurrences(const std::string& text, const std::string& part);

// Waits until the running program's standard output holds `line` `times`
// times, for `seconds` at the most.
testing::AssertionResult printedTimes(const StartedProgram& running, const std::string& line, size_t times = 1,
                                      int seconds = 20);

// Runs `body` in a child process as the unprivileged user "nobody" when this
// process is root, else here as it is, and returns what `body` returns: its
// failures, "" for none; or "skip: <why>" when it couldn't become nobody.
std::string runUnprivileged(const std::function<std::string()>& body);

// The program the cases run, as its argument vector names it.
std::string programName(const std::string& program = std::string());

// The file of one of ProgramCase::program's names on this machine.
std::string programFile(const std::string& program);

// A path of this machine as the program under test names it: a Windows one
// under Wine.
std::string platformPath(const std::string& path);

// What runPiped saw.
struct PipedResult {
    std::string out;
    std::string err;
    bool closed = false;  // both streams closed in time: nothing the program started holds them any more
    int status = -1;      // the program's wait status; -1 when it had to be killed
};

// Runs `program` (one of ProgramCase::program's names) with `args`, in
// Windows-1252, natively or under Wine; its standard input empty, its two
// output streams read through pipes until every process that holds them has
// closed them or `seconds` have passed. `searchFolder`, when given, comes
// first where the program looks names up (PATH; WINEPATH under Wine).
PipedResult runPiped(const std::string& program, const std::vector<std::string>& args, int seconds,
                     const std::string& searchFolder = std::string());

// The exit code as the platform under test passes it on.
int32_t platformExitCode(int32_t code);

// Whether the cases run the Windows program under Wine (STELLOPROG_WINE).
bool underWine();

// Expected output, written in Windows-1252, as the platform under test writes
// it: on Linux as UTF-8; under Wine the bytes themselves, each line feed as
// CR LF.
std::string platformText(const std::string& text);

// How the system refuses to start the program without its bridge module: the
// exit code, and a text its message on standard error holds.
struct ModuleMissing {
    int32_t code;
    std::string notice;
};
ModuleMissing moduleMissing();

// A library that makes the program's load of the module by name fail, for LD_PRELOAD.
const char* refuseDlopenLibrary();

// Runs the case and checks output, exit code and calls.
void expectProgram(const ProgramCase& c);

// Lines concatenated, for building call logs.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts);

// gtest parameter names: letters, digits and '_' only.
std::string caseName(const testing::TestParamInfo<ProgramCase>& info);
std::string parameterName(const std::string& name);

class ProgramRun : public testing::TestWithParam<ProgramCase> {};

inline void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }
