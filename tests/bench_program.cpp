// Times the full programming run of stelloprog and a bridge of
// stelloprog-station against the simulated bridge, the station's bridge on a
// file ledger with an empty and with a 1,000,000-row journal, the simulated
// bridge's count call at the start and after a shift's 100,000 calls, and
// counts the control transfers each sends through the USB module to an
// emulated CP2102:
//   bench_program STELLOPROG STATION MODULE_DIR RUNS [USB_MODULE_DIR FAKE_LIBUSB_DIR]
// Prints the median wall time per run and the peak memory of one run. A
// benchmark, not a test: it fails only when a run fails or sends what it
// must not.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vendor/cp210x.h"

namespace {

const char* const freshBridge = R"({"bridges": [{}]})";

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs argv in `dir` with its output thrown away; its exit status and peak
// memory in KiB.
int runIn(const std::string& dir, const std::vector<std::string>& argv, long* peak) {
    fflush(stdout);  // or the child's stdout would write it again
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) {
            _exit(125);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(126);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    if (peak != nullptr) *peak = std::max(*peak, static_cast<long>(usage.ru_maxrss));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The median time of `runs` runs of argv, each on a fresh simulated bridge.
double medianMs(const std::string& dir, const std::vector<std::string>& argv, int runs, long* peak,
                const std::string& state = freshBridge, int expected = 0) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        writeFile(dir + "/state.json", state);
        const auto start = std::chrono::steady_clock::now();
        const int status = runIn(dir, argv, peak);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (status != expected) {
            fprintf(stderr, "%s failed with status %d\n", argv[0].c_str(), status);
            exit(1);
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A file ledger in `folder` with the range default and a journal of `rows`
// rows: a started and a PASS row for each serial, as a year of a busy line
// leaves it.
void makeLedger(const std::string& folder, int rows) {
    std::filesystem::create_directories(folder);
    writeFile(folder + "/default.range", "first 1\nlast 2000000000\nnext " + std::to_string(rows / 2 + 1) + "\n");
    std::ofstream journal(folder + "/journal.csv", std::ios::binary | std::ios::trunc);
    journal << "time,station,mode,range,run,path,part,serial_before,serial,result,step,status,detail\n";
    char line[512];
    for (int i = 0; i < rows; ++i) {
        const int serial = i / 2 + 1;
        snprintf(line, sizeof line,
                 "2026-01-31T14:05:09Z,line-3,production,default,%032x,/dev/bus/usb/001/%03d,CP2102,0001,%d,%s\n",
                 serial, serial % 128, serial,
                 i % 2 == 0 ? "started,,," : "PASS,,,\"every field read back as written, locked\"");
        journal << line;
    }
}

// What one run sent through the USB module, from the fake libusb's log.
struct Transfers {
    int status = 0;
    int writes = 0;           // configuration writes (40 FF)
    int partReads = 0;        // part number (C0 FF 370B)
    int lockReads = 0;        // lock state (C0 FF 370A)
    int descriptorReads = 0;  // string descriptors (80 06): the listing's and the check's strings
    int other = 0;
    int resets = 0;
    double ms = 0;            // the run's wall time, a reset's wait for the bridge to settle included
    int total() const { return writes + partReads + lockReads + descriptorReads + other; }
};

Transfers countTransfers(const std::vector<std::string>& argv, const std::string& dir, const std::string& usbDir,
                         const std::string& fakeDir) {
    const std::string log = dir + "/fake-libusb.log";
    writeFile(dir + "/devices.json", R"({"devices": [{}]})");
    std::remove(log.c_str());
    unsetenv("CP210X_SIM_STATE");
    setenv("LD_LIBRARY_PATH", (usbDir + ":" + fakeDir).c_str(), 1);
    setenv("FAKE_LIBUSB_DEVICES", (dir + "/devices.json").c_str(), 1);
    setenv("FAKE_LIBUSB_LOG", log.c_str(), 1);
    Transfers t;
    const auto start = std::chrono::steady_clock::now();
    t.status = runIn(dir, argv, nullptr);
    t.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Log lines: "open ...", "close ...", "reset ...", "exit", or a transfer
    // "PORT TYPE REQUEST VALUE ...".
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string port, type, request, value;
        fields >> port >> type >> request >> value;
        if (port == "close" || port == "exit" || port == "open") continue;
        if (port == "reset") {
            ++t.resets;
        } else if (type == "40" && request == "FF") {
            ++t.writes;
        } else if (type == "C0" && request == "FF" && value == "370B") {
            ++t.partReads;
        } else if (type == "C0" && request == "FF" && value == "370A") {
            ++t.lockReads;
        } else if (type == "80" && request == "06") {
            ++t.descriptorReads;
        } else {
            ++t.other;
        }
    }
    std::remove(log.c_str());
    std::remove((dir + "/devices.json").c_str());
    return t;
}

// A gang's run: its total time, and each nest's time from its first line
// (the bridge seen and taken) to its outcome line, as the station prints
// them as plain lines.
struct GangRun {
    int status = 0;
    double ms = 0;
    std::vector<double> nestMs;  // sorted
};

GangRun runGang(const std::string& dir, const std::vector<std::string>& argv) {
    fflush(stdout);
    int out[2];
    GangRun run;
    if (pipe(out) != 0) return {1000, 0, {}};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || dup2(out[1], 1) < 0 || !freopen("/dev/null", "w", stderr)) _exit(125);
        close(out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(126);
    }
    close(out[1]);
    std::map<std::string, std::chrono::steady_clock::time_point> seen;
    std::string pending;
    char chunk[4096];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
        const auto now = std::chrono::steady_clock::now();
        pending.append(chunk, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            // "SIMULATED NAME: STATE" or "NAME: STATE"
            const size_t from = line.rfind("SIMULATED ", 0) == 0 ? 10 : 0;
            const size_t colon = line.find(": ", from);
            if (colon == std::string::npos) continue;
            const std::string nest = line.substr(from, colon - from);
            if (line.find(": programming", from) == colon) seen.emplace(nest, now);
            if (line.size() >= 8 && line.compare(line.size() - 8, 8, "; remove") == 0 && seen.count(nest) != 0) {
                run.nestMs.push_back(std::chrono::duration<double, std::milli>(now - seen[nest]).count());
            }
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    std::sort(run.nestMs.begin(), run.nestMs.end());
    return run;
}

// Eight bridges in one gang against one bridge alone: the total time, and
// per nest from its bridge taken to its outcome. False when a run failed.
bool printGang(const char* on, const std::string& dir, const std::vector<std::string>& one,
               const std::vector<std::string>& gang, const std::function<void(int bridges)>& attach) {
    attach(1);
    const GangRun alone = runGang(dir, one);
    attach(8);
    const GangRun eight = runGang(dir, gang);
    const bool ok = alone.status == 0 && eight.status == 0 && eight.nestMs.size() == 8;
    printf("  %s: one bridge %.0f ms, eight in a gang %.0f ms; ratio %.2f (goal: at most 1.5)\n", on, alone.ms,
           eight.ms, eight.ms / alone.ms);
    if (!eight.nestMs.empty()) {
        printf("    per nest, taken to outcome: median %.0f ms, maximum %.0f ms\n", eight.nestMs[eight.nestMs.size() / 2],
               eight.nestMs.back());
    }
    if (!ok) fprintf(stderr, "the gang's runs failed (%d, %d; %zu outcomes)\n", alone.status, eight.status, eight.nestMs.size());
    return ok;
}

long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A station polls the count ten times a second: the simulated module's count
// call on a fresh state, and again after 100,000 calls (polls, with a write
// to the bridge every hundred), with its call log on as the tests have it.
// Loaded from MODULE_DIR as a program loads it; false when it can't be.
bool benchPolls(const std::string& moduleDir, const std::string& dir) {
    void* module = dlopen((moduleDir + "/libcp210xmanufacturing.so.1").c_str(), RTLD_NOW);
    if (module == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    using Count = CP210x_STATUS (*)(uint32_t*);
    using Open = CP210x_STATUS (*)(uint32_t, CP210x_HANDLE*);
    using Close = CP210x_STATUS (*)(CP210x_HANDLE);
    using SetVid = CP210x_STATUS (*)(CP210x_HANDLE, uint16_t);
    const auto count = reinterpret_cast<Count>(dlsym(module, "CP210x_GetNumDevices"));
    const auto open = reinterpret_cast<Open>(dlsym(module, "CP210x_Open"));
    const auto close = reinterpret_cast<Close>(dlsym(module, "CP210x_Close"));
    const auto setVid = reinterpret_cast<SetVid>(dlsym(module, "CP210x_SetVid"));
    const std::string state = dir + "/state.json", log = dir + "/calls.log";
    writeFile(state, freshBridge);
    std::remove(log.c_str());
    setenv("CP210X_SIM_LOG", log.c_str(), 1);

    uint32_t n = 0;
    bool ok = true;
    const auto write = [&](uint16_t vid) {
        CP210x_HANDLE hDev = nullptr;
        ok = open(0, &hDev) == CP210x_SUCCESS && setVid(hDev, vid) == CP210x_SUCCESS && close(hDev) == CP210x_SUCCESS &&
             ok;
    };
    const auto medianOfCounts = [&] {
        std::vector<double> times;
        for (int i = 0; i < 1000; ++i) {
            const auto start = std::chrono::steady_clock::now();
            ok = count(&n) == CP210x_SUCCESS && n == 1 && ok;
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    // A first write saves the state as every later one does, so both
    // figures read the same bridge.
    write(0x10C4);
    const double startUs = medianOfCounts();
    const long startSize = fileSize(state);
    const int calls = 100000;
    for (int i = 1003; i < calls; ++i) {
        if (i % 100 == 0) {
            write(static_cast<uint16_t>(i));
            i += 2;
        } else {
            ok = count(&n) == CP210x_SUCCESS && ok;
        }
    }
    const double afterUs = medianOfCounts();
    printf("the simulated bridge's count call (the station's poll), median of 1000, with the call log on\n");
    printf("  at the start:                %7.1f us; state file %ld bytes\n", startUs, startSize);
    printf("  after %d calls:          %7.1f us; state file %ld bytes, call log %ld bytes; ratio %.2f\n",
           calls, afterUs, fileSize(state), fileSize(log), afterUs / startUs);
    unsetenv("CP210X_SIM_LOG");
    dlclose(module);
    if (!ok) fprintf(stderr, "a call of the simulated bridge failed\n");
    return ok;
}

void printTransfers(const char* what, const Transfers& t) {
    printf("  %-44s %3d = %d writes + %d part-number + %d lock-state + %d string-descriptor reads + %d other; "
           "resets: %d; %.0f ms\n",
           what, t.total(), t.writes, t.partReads, t.lockReads, t.descriptorReads, t.other, t.resets, t.ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7) {
        fprintf(stderr,
                "usage: bench_program STELLOPROG STATION MODULE_DIR RUNS [USB_MODULE_DIR FAKE_LIBUSB_DIR]\n");
        return 2;
    }
    const std::string stelloprog = argv[1], station = argv[2];
    const int runs = atoi(argv[4]);
    char pattern[] = "/tmp/stelloprog-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    writeFile(dir + "/serial.txt", "12345678\n");
    writeFile(dir + "/serials.txt", "1\n");
    setenv("LD_LIBRARY_PATH", argv[3], 1);
    setenv("CP210X_SIM_STATE", (dir + "/state.json").c_str(), 1);

    const std::vector<std::string> programRun = {stelloprog, "-v", "-p", "-l", "serial.txt"};
    const std::vector<std::string> stationRun = {station, "--ledger", "ledger", "--vid", "--pid", "--lock", "--once"};
    makeLedger(dir + "/ledger", 0);
    long programPeak = 0, stationPeak = 0;
    const double programMs = medianMs(dir, programRun, runs, &programPeak);
    const double stationMs = medianMs(dir, stationRun, runs, &stationPeak);
    printf("against the simulated bridge, %d runs each, a fresh bridge each time (process start to exit)\n", runs);
    printf("  stelloprog -v -p -l serial.txt:                      median %6.2f ms, peak memory %ld KiB\n",
           programMs, programPeak);
    printf("  stelloprog-station --vid --pid --lock --once:        median %6.2f ms, peak memory %ld KiB\n",
           stationMs, stationPeak);

    // The file ledger's cost per bridge against its journal's length: the
    // first bridge on a journal the ledger has never seen reads it whole
    // once to index it; every bridge after that reads only its end.
    const int journalRows = 1000000;
    makeLedger(dir + "/ledger", 0);
    makeLedger(dir + "/big", journalRows);
    const std::vector<std::string> bigRun = {station, "--ledger", "big", "--vid", "--pid", "--lock", "--once"};
    long indexPeak = 0, emptyPeak = 0, bigPeak = 0;
    const double indexMs = medianMs(dir, bigRun, 1, &indexPeak);
    const double emptyMs = medianMs(dir, stationRun, runs, &emptyPeak);
    const double bigMs = medianMs(dir, bigRun, runs, &bigPeak);
    printf("the station's bridge on a file ledger, %d runs each\n", runs);
    printf("  empty journal:                     median %6.2f ms, peak memory %ld KiB\n", emptyMs, emptyPeak);
    printf("  %d-row journal:              median %6.2f ms, peak memory %ld KiB; ratio %.2f\n", journalRows, bigMs,
           bigPeak, bigMs / emptyMs);
    printf("  the first bridge on it, indexing it: %6.2f ms, peak memory %ld KiB\n", indexMs, indexPeak);
    // A bridge that carries a serial of the ledger is looked up by it: a
    // station reads the journal whole for the first such bridge, and only
    // what was appended since for every later one; a run of --once is
    // always a first.
    long seenPeak = 0;
    const double seenMs = medianMs(dir, bigRun, std::max(1, runs / 5), &seenPeak,
                                   R"({"bridges": [{"serial": "00 000 001"}]})", 4);
    printf("  a bridge seen again (--once: its serial looked up in the whole journal): median %6.2f ms, peak "
           "memory %ld KiB\n",
           seenMs, seenPeak);

    bool ok = benchPolls(argv[3], dir);

    // --gang: the resets overlap, so eight bridges take little longer than one.
    printf("--gang --once --vid --pid --lock: eight bridges at once against one alone\n");
    const std::vector<std::string> gangRun = {station, "--ledger", "ledger", "--gang", "--vid", "--pid", "--lock",
                                              "--once", "--warn-left", "0"};
    // Simulated bridges that, as the real part, show their strings only
    // after a reset and are away for 20 of the station's counts (half a
    // second) after it: the resets overlap.
    ok = printGang("the simulated bridge (a reset of 20 counts)", dir, gangRun, gangRun,
                   [&](int bridges) {
                       std::string state = R"({"bridges": [)";
                       for (int i = 0; i < bridges; ++i) {
                           state += std::string(i > 0 ? ", " : "") + R"({"path": "nest-)" + std::to_string(i) +
                                    R"(", "stringsAtReset": true, "resetAway": 20})";
                       }
                       writeFile(dir + "/state.json", state + "]}");
                   }) &&
         ok;
    if (argc == 7) {
        printf("control transfers of one bridge through the USB module (emulated CP2102 that shows what was\n"
               "written after a reset)\n");
        const Transfers program = countTransfers(programRun, dir, argv[5], argv[6]);
        const Transfers stationT = countTransfers(stationRun, dir, argv[5], argv[6]);
        printTransfers("stelloprog -v -p -l serial.txt:", program);
        printTransfers("stelloprog-station (gate, write, check, lock):", stationT);
        // The station takes the bridge back as soon as it answers at its path
        // after the reset, so the reset costs a poll, not a fixed wait.
        printf("  the station's whole run over the USB module, its reset included: %.0f ms (goal: at most 300 ms)\n",
               stationT.ms);
        // stelloprog sends one transfer per write and the part-number read
        // and never resets; the station writes the same, resets once to see
        // the new IDs and passes.
        const bool expected = program.status == 0 && program.writes == 9 && program.partReads == 1 &&
                              program.other == 0 && program.resets == 0 && stationT.status == 0 &&
                              stationT.writes == 9 && stationT.resets == 1;
        if (!expected) fprintf(stderr, "expected both to pass with 9 writes; stelloprog without a reset, the station with one\n");
        ok = ok && expected;

        setenv("LD_LIBRARY_PATH", (std::string(argv[5]) + ":" + argv[6]).c_str(), 1);
        setenv("FAKE_LIBUSB_LOG", (dir + "/fake-libusb.log").c_str(), 1);
        setenv("FAKE_LIBUSB_DEVICES", (dir + "/devices.json").c_str(), 1);
        ok = printGang("the USB module on the fake bus", dir, gangRun, gangRun,
                       [&](int bridges) {
                           std::string devices = R"({"devices": [)";
                           for (int i = 0; i < bridges; ++i) {
                               devices += std::string(i > 0 ? ", " : "") + R"({"address": )" +
                                          std::to_string(2 + i) + R"(, "ports": [)" + std::to_string(1 + i) + "]}";
                           }
                           writeFile(dir + "/devices.json", devices + "]}");
                       }) &&
             ok;
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
