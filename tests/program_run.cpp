#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include "tests/test_support.h"

#include "vendor/cp1252.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string setting(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The binary a case runs: stelloprog unless it names the companion.
std::string binaryOf(const std::string& program) {
    if (program == showProgram) return setting("STELLOPROG_SHOW_BIN", STELLOPROG_DEFAULT_SHOW_BIN);
    if (program == stationProgram) return setting("STELLOPROG_STATION_BIN", STELLOPROG_DEFAULT_STATION_BIN);
    if (program == simProgram) return setting("STELLOPROG_SIM_BIN", STELLOPROG_DEFAULT_SIM_BIN);
    if (program == holdfileProgram) return setting("STELLOPROG_HOLDFILE_BIN", "");
    if (program == probeProgram) return setting("STELLOPROG_PROBE_BIN", STELLOPROG_DEFAULT_PROBE_BIN);
    if (program == consoleCloseProgram) return setting("STELLOPROG_CONSOLE_CLOSE_BIN", "");
    return setting("STELLOPROG_BIN", STELLOPROG_DEFAULT_BIN);
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// This process's environment without the variables in `replaced`.
std::vector<std::string> environmentWithout(std::initializer_list<const char*> replaced) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool keep = true;
        for (const char* r : replaced) keep = keep && strncmp(*e, r, strlen(r)) != 0;
        if (keep) env.push_back(*e);
    }
    return env;
}

// The variables a case sets itself, each "NAME=".
const std::initializer_list<const char*> caseVariables = {"CP210X_SIM_STATE=", "CP210X_SIM_LOG=",
                                                          "LD_LIBRARY_PATH="};

// This process's environment without what the case sets itself; no
// LD_LIBRARY_PATH at all for an empty moduleDir, no state or log for an empty
// stateFile.
std::vector<std::string> caseEnvironment(const std::string& moduleDir, const std::string& stateFile,
                                         const std::string& logFile) {
    std::vector<std::string> env = environmentWithout(caseVariables);
    if (!moduleDir.empty()) env.push_back("LD_LIBRARY_PATH=" + moduleDir);
    if (!stateFile.empty()) {
        env.push_back("CP210X_SIM_STATE=" + stateFile);
        env.push_back("CP210X_SIM_LOG=" + logFile);
    }
    return env;
}

// --- Wine mode ---------------------------------------------------------------
// With STELLOPROG_WINE naming Wine's loader, the cases run the Windows program
// (STELLOPROG_BIN, an .exe) under Wine instead: through the runner
// STELLOPROG_WINE_RUNNER, which reads the whole 32-bit exit code, with the
// DLL from STELLOPROG_MODULE_DIR copied beside the program.

std::string wineLoader() {
    return setting("STELLOPROG_WINE", "");
}

// Wine's drive Z: is the root of the Linux file system.
std::string windowsPath(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& ch : text) {
        if (ch == '/') ch = '\\';
    }
    return text;
}

// An argument or a file name of the case, written in Windows-1252 as the
// Windows program gets it, as the Linux side spells it: in UTF-8, as a user
// types it on Linux and as Wine turns it back into those bytes.
std::string hostText(const std::string& text) {
    return utf8FromCp1252(text);
}

// What a case runs: the program, or Wine with the runner and the program.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;
};

Launch nativeLaunch(const ProgramCase& c, const std::string& stateFile, const std::string& logFile,
                    ModuleSearch search) {
    Launch launch;
    launch.args = {binaryOf(c.program)};
    for (const std::string& a : c.args) launch.args.push_back(hostText(a));
    const std::string moduleDir = search == ModuleSearch::LibraryPath
                                      ? setting("STELLOPROG_MODULE_DIR", STELLOPROG_DEFAULT_MODULE_DIR)
                                      : "";
    launch.env = caseEnvironment(moduleDir, stateFile, logFile);
    return launch;
}

// This process's environment for a Windows program under Wine, without a
// state file or a search folder of its own: Wine's own
// notes would mix with the program's standard error; a UTF-8 locale makes it
// read the arguments as UTF-8.
std::vector<std::string> wineEnvironment() {
    std::vector<std::string> env = environmentWithout({"CP210X_SIM_STATE=", "CP210X_SIM_LOG=", "WINEDEBUG=", "LC_ALL=", "WINEPATH="});
    env.push_back("WINEDEBUG=-all");
    env.push_back("LC_ALL=C.UTF-8");
    return env;
}

// The program and its DLL go into a folder of the case, as a user puts them
// side by side; without a DLL in STELLOPROG_MODULE_DIR the program is alone.
Launch wineLaunch(const ProgramCase& c, const fs::path& dir, const std::string& stateFile,
                  const std::string& logFile, const fs::path& codeFile) {
    const fs::path binary = binaryOf(c.program);
    const fs::path module = fs::path(setting("STELLOPROG_MODULE_DIR", "")) / "CP210xManufacturing.dll";
    const fs::path folder = dir / ".program";
    fs::create_directories(folder);
    fs::copy_file(binary, folder / binary.filename(), fs::copy_options::overwrite_existing);
    if (fs::exists(module)) {
        fs::copy_file(module, folder / module.filename(), fs::copy_options::overwrite_existing);
    } else {
        fs::remove(folder / module.filename());
    }

    Launch launch;
    launch.args = {wineLoader(), setting("STELLOPROG_WINE_RUNNER", ""), windowsPath(codeFile),
                   windowsPath(folder / binary.filename()), programName(c.program)};
    for (const std::string& a : c.args) launch.args.push_back(hostText(a));
    launch.env = wineEnvironment();
    if (!stateFile.empty()) {
        launch.env.push_back("CP210X_SIM_STATE=" + windowsPath(stateFile));
        launch.env.push_back("CP210X_SIM_LOG=" + windowsPath(logFile));
    }
    return launch;
}

// The runner's record of the exit code, eight hex digits; without one the
// code says how Wine or the runner failed.
int32_t recordedExitCode(const fs::path& codeFile, int status) {
    const std::string text = readFile(codeFile);
    char* end = nullptr;
    const unsigned long code = strtoul(text.c_str(), &end, 16);
    if (text.empty() || end == text.c_str()) {
        ADD_FAILURE() << "the runner recorded no exit code; wine ended with status " << status;
        return 2000 + status;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(code));
}

// The module file a case's program runs on, as the program names it: the
// real file behind the first module folder it is given (none through its
// RUNPATH alone), or the DLL copied beside it under Wine.
std::string moduleFileName(const fs::path& dir, ModuleSearch search) {
    if (underWine()) return windowsPath(dir / ".program" / "CP210xManufacturing.dll");
    if (search != ModuleSearch::LibraryPath) return std::string();
    const std::string folders = setting("STELLOPROG_MODULE_DIR", STELLOPROG_DEFAULT_MODULE_DIR);
    std::error_code error;
    const fs::path module =
        fs::canonical(fs::path(folders.substr(0, folders.find(':'))) / "libcp210xmanufacturing.so.1", error);
    return error ? std::string() : module.string();
}

// The writing end of a pipe whose reading end is closed already.
int pipeWithoutReader() {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    return ends[1];
}

}  // namespace

const char* const stateFileMark = "<state file>";
const char* const moduleFileMark = "<module file>";

bool underWine() {
    return !wineLoader().empty();
}

std::string platformText(const std::string& text) {
    if (!underWine()) return utf8FromCp1252(text);
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return crlf;
}

ModuleMissing moduleMissing() {
    // Linux: the dynamic loader names the soname and exits with 127.
    // Windows: the process ends with STATUS_DLL_NOT_FOUND; Wine's note on it
    // is among those the cases switch off.
    if (underWine()) return {static_cast<int32_t>(0xC0000135u), ""};
    return {127, "libcp210xmanufacturing.so.1"};
}

const char* refuseDlopenLibrary() {
    return REFUSE_DLOPEN;
}

const char* const showProgram = "stelloprog-show";
const char* const stationProgram = "stelloprog-station";
const char* const simProgram = "stelloprog-sim";
const char* const holdfileProgram = "holdfile";
const char* const probeProgram = "run_probe";
const char* const consoleCloseProgram = "console_close";

std::string programName(const std::string& program) {
    if (underWine()) return windowsPath(binaryOf(program));
    return binaryOf(program);
}

std::string programFile(const std::string& program) {
    return binaryOf(program);
}

std::string platformPath(const std::string& path) {
    return underWine() ? windowsPath(path) : path;
}

int32_t platformExitCode(int32_t code) {
    // Windows passes on the whole 32-bit result.
    if (underWine()) return code;
    // Linux keeps the low eight bits; the program turns a failure whose low
    // bits are 0 into 255.
    return (code != 0 && (code & 0xFF) == 0) ? 255 : (code & 0xFF);
}

namespace {

// Long enough for a hundred runs at once under the sanitizers on a busy
// machine; a program still running then waits for what never comes.
const int caseTimeLimitMs = 300000;

// The module's call log in a case's folder.
const char* const callLogName = ".calls";

// The case's files in `dir`, which is made if needed.
void writeCaseFiles(const ProgramCase& c, const fs::path& dir) {
    fs::create_directories(dir);
    for (const CaseFile& f : c.files) {
        if (!f.name.empty() && f.name.back() == '/') {
            fs::create_directories(dir / hostText(f.name));
        } else {
            writeFile(dir / hostText(f.name), f.content);
        }
    }
}

// A case's program started in `dir`, its streams and exit code kept there,
// with how it was started.
struct Started {
    pid_t pid;
    fs::path dir;
    Launch launch;
};

// Starts the launch in `dir`, the case's streams in files there.
pid_t spawn(Launch& launch, const ProgramCase& c, const fs::path& dir) {
    std::vector<char*> argv, envp;
    for (std::string& a : launch.args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : launch.env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    const fs::path outFile = dir / ".stdout", errFile = dir / ".stderr";
    fs::remove(outFile);
    pid_t pid = fork();
    if (pid == 0) {
        int out = c.outputGone ? pipeWithoutReader() : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = c.oneFile ? dup(out) : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    return pid;
}

// The case's program started in `dir`; on `stateFile`, if given, its calls
// appended to `logFile`.
Started launchCase(const ProgramCase& c, const fs::path& dir, const std::string& stateFile, const std::string& logFile,
                   ModuleSearch search) {
    const fs::path codeFile = dir / ".exitcode";
    fs::remove(codeFile);
    Started started{-1, dir, underWine() ? wineLaunch(c, dir, stateFile, logFile, codeFile)
                                         : nativeLaunch(c, stateFile, logFile, search)};
    started.pid = spawn(started.launch, c, dir);
    return started;
}

// Wine under a load of many processes at once now and then fails to start
// the runner itself ("Application could not be started"): nothing of the
// case ran, no exit code was recorded, and it is started again.
bool wineStartFailed(const fs::path& dir) {
    return underWine() && !fs::exists(dir / ".exitcode") &&
           readFile(dir / ".stdout").rfind("Application could not be started", 0) == 0;
}

// Waits for the program, killing one that runs past the time limit (one
// that waits for a bridge that never comes); its output and exit code.
ProgramResult waitForCase(const ProgramCase& c, Started started) {
    ProgramResult result;
    int status = 0;
    for (int starts = 1;; ++starts) {
        for (int waited = 0; waitpid(started.pid, &status, WNOHANG) == 0; waited += 10) {
            if (waited >= caseTimeLimitMs) {
                ADD_FAILURE() << c.name << " still ran after " << caseTimeLimitMs << " ms and was killed";
                kill(started.pid, SIGKILL);
                waitpid(started.pid, &status, 0);
                break;
            }
            usleep(10000);
        }
        if (starts == 3 || !wineStartFailed(started.dir)) break;
        started.pid = spawn(started.launch, c, started.dir);
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    if (underWine()) result.code = recordedExitCode(started.dir / ".exitcode", status);
    result.out = readFile(started.dir / ".stdout");
    if (!c.oneFile) result.err = readFile(started.dir / ".stderr");
    return result;
}

}  // namespace

StartedProgram startProgram(const ProgramCase& c, const std::string& folder, ModuleSearch search) {
    StartedProgram started;
    fs::path dir = folder;
    if (dir.empty()) {
        char pattern[] = "/tmp/stelloprog-case-XXXXXX";
        dir = mkdtemp(pattern);
        started.temporary = true;
    }
    started.dir = dir.string();
    started.search = search;
    writeCaseFiles(c, dir);
    const fs::path stateFile = dir / "state.json";
    if (!c.state.empty()) writeFile(stateFile, c.state);
    const std::string stateSetting = c.state.empty() ? "" : stateFile.string();
    fs::remove(dir / callLogName);
    const Started launched = launchCase(c, dir, stateSetting, (dir / callLogName).string(), search);
    started.pid = launched.pid;
    started.launch = {launched.launch.args, launched.launch.env};
    return started;
}

std::vector<std::string> callsSoFar(const StartedProgram& running) {
    return loggedCalls(running.dir + "/" + callLogName);
}

std::vector<std::string> loggedCalls(const std::string& logFile) {
    std::vector<std::string> calls;
    std::istringstream lines(readFile(logFile));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    return calls;
}

ProgramResult finishProgram(const ProgramCase& c, const StartedProgram& started) {
    const fs::path dir = started.dir;
    ProgramResult result = waitForCase(c, {started.pid, dir, {started.launch.args, started.launch.env}});
    result.moduleName = moduleFileName(dir, started.search);
    for (const CaseFile& f : c.after) {
        const fs::path file = dir / hostText(f.name);
        result.after.push_back({f.name, fs::exists(file) ? readFile(file) : std::string()});
    }
    const fs::path stateFile = dir / "state.json";
    if (!c.state.empty()) {
        result.stateName = platformPath(stateFile.string());
        result.state = readFile(stateFile);
        result.calls = loggedCalls((dir / callLogName).string());
        if (!nlohmann::json::accept(result.state)) ADD_FAILURE() << "state after the run is no JSON:\n" << result.state;
    }
    if (started.temporary) fs::remove_all(dir);
    return result;
}

ProgramResult runProgram(const ProgramCase& c, const std::string& folder, ModuleSearch search) {
    return finishProgram(c, startProgram(c, folder, search));
}

std::string togetherLog(const std::string& folder) {
    return folder + "/calls.log";
}

std::vector<ProgramResult> runTogether(const std::vector<ProgramCase>& cases, const std::string& folder,
                                       const std::string& stateFile) {
    std::vector<Started> started;
    fs::remove(togetherLog(folder));
    for (size_t i = 0; i < cases.size(); ++i) {
        const fs::path dir = fs::path(folder) / ("run-" + std::to_string(i));
        writeCaseFiles(cases[i], dir);
        started.push_back(launchCase(cases[i], dir, stateFile, togetherLog(folder), ModuleSearch::LibraryPath));
    }
    std::vector<ProgramResult> results;
    for (size_t i = 0; i < cases.size(); ++i) {
        results.push_back(waitForCase(cases[i], started[i]));
        results.back().stateName = platformPath(stateFile);
        results.back().moduleName = moduleFileName(fs::path(folder) / ("run-" + std::to_string(i)),
                                                   ModuleSearch::LibraryPath);
    }
    return results;
}

std::string runUnprivileged(const std::function<std::string()>& body) {
    if (geteuid() != 0) return body();
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    int report[2];
    if (pipe(report) != 0) return "skip: no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "skip: no child process";
    if (pid == 0) {
        close(report[0]);
        std::string failures;
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            failures = "skip: can't become nobody";
        } else {
            failures = body();
        }
        const ssize_t written = write(report[1], failures.data(), failures.size());
        _exit(written == static_cast<ssize_t>(failures.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string failures;
    char buf[4096];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) failures.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failures + "\nthe unprivileged run broke off";
    return failures;
}

void expectProgram(const ProgramCase& c) {
    const ProgramResult r = runProgram(c);
    EXPECT_EQ(r.out, platformText(marksReplaced(c.out, r))) << "standard output";
    EXPECT_EQ(r.err, platformText(marksReplaced(c.err, r))) << "standard error";
    EXPECT_EQ(r.code, platformExitCode(c.code)) << "exit code";
    if (!c.state.empty()) {
        EXPECT_EQ(r.calls, c.calls) << "calls";
    }
    for (size_t i = 0; i < c.after.size(); ++i) {
        const std::string& content = r.after[i].content;
        EXPECT_EQ(c.afterFilter != nullptr ? c.afterFilter(content) : content, c.after[i].content)
            << c.after[i].name << " after the run";
    }
}

std::string marksReplaced(std::string text, const ProgramResult& r) {
    const std::pair<std::string, std::string> marks[] = {{stateFileMark, r.stateName},
                                                         {moduleFileMark, r.moduleName}};
    for (const auto& mark : marks) {
        for (size_t at = text.find(mark.first); at != std::string::npos;
             at = text.find(mark.first, at + mark.second.size())) {
            text.replace(at, mark.first.size(), mark.second);
        }
    }
    return text;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string caseName(const testing::TestParamInfo<ProgramCase>& info) {
    return parameterName(info.param.name);
}

std::string parameterName(const std::string& name) {
    std::string out;
    for (char ch : name) out += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
}

namespace {

// The bridges of a state as JSON, each keyed by its path (the module's own
// for a bridge that names none).
std::map<std::string, nlohmann::json> bridgesByPath(const std::string& state) {
    std::map<std::string, nlohmann::json> bridges;
    const nlohmann::json list = nlohmann::json::parse(state).at("bridges");
    for (size_t i = 0; i < list.size(); ++i) {
        bridges[list[i].value("path", "simulated-bridge-" + std::to_string(i))] = list[i];
    }
    return bridges;
}

}  // namespace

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

void plugBridges(const StartedProgram& running, const std::string& state) {
    const std::string file = running.dir + "/state.json";
    const auto attached = bridgesByPath(readFile(file));
    const auto wanted = bridgesByPath(state);
    std::vector<std::string> unplugged = {"unplug"}, plugged = {"plug"};
    for (const auto& b : attached) {
        if (wanted.count(b.first) == 0) unplugged.push_back(b.first);
    }
    for (const auto& b : wanted) {
        if (attached.count(b.first) == 0) plugged.push_back(b.second.dump());
    }
    // The faults for every bridge: each one that differs set, or cleared with 0.
    const auto faultsOf = [](const std::string& text) {
        const nlohmann::json doc = nlohmann::json::parse(text);
        return doc.contains("faults") ? doc.at("faults") : nlohmann::json::object();
    };
    const nlohmann::json had = faultsOf(readFile(file)), wants = faultsOf(state);
    std::vector<std::vector<std::string>> faults;
    for (const auto& f : wants.items()) {
        if (!had.contains(f.key()) || had.at(f.key()) != f.value()) faults.push_back({"fault", f.key(), f.value().dump()});
    }
    for (const auto& f : had.items()) {
        if (!wants.contains(f.key())) faults.push_back({"fault", f.key(), "0"});
    }
    std::vector<std::vector<std::string>> commands = {unplugged, plugged};
    commands.insert(commands.end(), faults.begin(), faults.end());
    for (const auto& args : commands) {
        if (args.size() == 1) continue;
        const SimCommandResult r = runSimCommand(file, args);
        EXPECT_EQ(r.code, 0) << "stelloprog-sim " << args[0] << ": " << r.err;
    }
}

SimCommandResult runSimCommand(const std::string& stateFile, const std::vector<std::string>& args) {
    const std::string bin = binaryOf(simProgram);
    std::vector<std::string> argv;
    std::vector<std::string> env;
    if (underWine()) {
        argv = {wineLoader(), bin, "--state", windowsPath(stateFile)};
        env = wineEnvironment();
    } else {
        argv = {bin, "--state", stateFile};
        env = environmentWithout(caseVariables);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(&a[0]);
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    char pattern[] = "/tmp/stelloprog-sim-command-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path outFile = dir / "out", errFile = dir / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argp[0], argp.data(), envp.data());
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    SimCommandResult r = {WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status), readFile(outFile),
                          readFile(errFile)};
    fs::remove_all(dir);
    return r;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

testing::AssertionResult printedTimes(const StartedProgram& running, const std::string& line, size_t times,
                                      int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string out;
    while (std::chrono::steady_clock::now() < end) {
        out = readFile(running.dir + "/.stdout");
        if (occurrences(out, line) >= times) return testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return testing::AssertionFailure() << "no " << times << " x \"" << line << "\" in:\n" << out;
}

PipedResult runPiped(const std::string& program, const std::vector<std::string>& args, int seconds,
                     const std::string& searchFolder) {
    std::vector<std::string> argv = {binaryOf(program)};
    std::vector<std::string> env;
    if (underWine()) {
        argv.insert(argv.begin(), wineLoader());
        env = wineEnvironment();
        if (!searchFolder.empty()) env.push_back("WINEPATH=" + windowsPath(searchFolder));
    } else {
        env = caseEnvironment("", "", "");
        if (!searchFolder.empty()) {
            const auto isPath = [](const std::string& e) { return e.rfind("PATH=", 0) == 0; };
            env.erase(std::remove_if(env.begin(), env.end(), isPath), env.end());
            env.push_back("PATH=" + searchFolder + ":" + setting("PATH", "/usr/bin:/bin"));
        }
    }
    for (const std::string& a : args) argv.push_back(hostText(a));
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(&a[0]);
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    PipedResult result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(125);
        execve(argp[0], argp.data(), envp.data());
        _exit(126);
    }
    close(out[1]);
    close(err[1]);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int stillOpen = pid > 0 ? 2 : 0;
    while (stillOpen > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (poll(streams, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(streams[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                streams[i].fd = -1;
                --stillOpen;
            }
        }
    }
    result.closed = pid > 0 && stillOpen == 0;
    close(out[0]);
    close(err[0]);

    for (int waited = 0; pid > 0 && waitpid(pid, &result.status, WNOHANG) == 0; waited += 10) {
        if (waited >= 1000 * seconds) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            result.status = -1;
            break;
        }
        usleep(10000);
    }
    return result;
}
