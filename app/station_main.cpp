// stelloprog-station: programs one CP210x bridge after another at the end of
// the line, each with the next serial number of the station's range; reads
// every field back before it locks a bridge and records every event in the
// journal.
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/station.h"
#include "console.h"
#include "modules/extras.h"
#include "platform.h"
#include "station_files.h"
#include "station_options.h"

namespace {

enum ExitCode { exitPass = 0, exitFail = 1, exitRefused = 2, exitCantGoOn = 3 };

// Where the station's lines go and how they look.
struct Console {
    bool simulated;  // every line says so
    bool colour;     // a terminal: the outcome in green or red
};

// The operator's lines on standard output hold a bridge's strings and go
// through the console; the messages on standard error name the user's own
// files and arguments and are printed as given.
void say(const Console& console, FILE* stream, const std::string& line, const char* colour = nullptr) {
    std::string text = (console.simulated ? "SIMULATED " : "") + line;
    if (colour != nullptr && console.colour && stream == stdout) text = colour + text + "\033[0m";
    if (stream == stdout) {
        consolePrint(stdout, "%s\n", text.c_str());
    } else {
        fprintf(stderr, "%s\n", text.c_str());
    }
}

const char green[] = "\033[32m";
const char red[] = "\033[31m";

struct Station {
    StationOptions options;
    std::string host;
    Console console;
    StelloAnswersLikeClone answersLikeClone;  // the module's, where it has one
};

// What came of one bridge.
struct BridgeRun {
    enum { pass, fail, refused, stop } result;  // stop: the station can't go on
    JournalRow row;                              // the outcome row; for stop, the message in detail
};

const struct {
    const char* word;
    const char* colour;
    int exitCode;
} results[] = {
    {"PASS", green, exitPass},
    {"FAIL", red, exitFail},
    {"REFUSED", red, exitRefused},
};

struct Counts {
    int of[3] = {};
};

// Polls the count until exactly one bridge is attached, saying what it
// waits for whenever that changes; false when Ctrl-C came first.
bool waitForOneBridge(const Console& console) {
    uint32_t shown = 1;
    for (;;) {
        if (interrupted()) return false;
        const uint32_t count = countBridges();
        if (count == 1) return true;
        if (count != shown) {
            say(console, stdout, count == 0 ? std::string("waiting for a bridge")
                                            : std::to_string(count) +
                                                  " bridges attached: waiting until exactly one is");
            shown = count;
        }
        sleepMilliseconds(100);
    }
}

// Polls the count until no bridge is attached; false when Ctrl-C came first.
bool waitForRemoval(const Console& console) {
    say(console, stdout, "remove the bridge");
    while (countBridges() != 0) {
        if (interrupted()) return false;
        sleepMilliseconds(100);
    }
    return !interrupted();
}

// The bridge's outcome, its row stamped with the time it came.
BridgeRun ended(BridgeRun run, int result, const StepOutcome& outcome) {
    run.result = static_cast<decltype(run.result)>(result);
    run.row.time = utcTime();
    run.row.result = results[result].word;
    if (outcome.step != nullptr) run.row.step = outcome.step;
    if (outcome.status != 0) run.row.status = std::to_string(outcome.status);
    run.row.detail = outcome.detail;
    return run;
}

// Gate, serial, write, check and lock for the single attached bridge.
BridgeRun programBridge(const Station& station) {
    const Listing listing = listBridge();
    BridgeRun run;
    run.result = BridgeRun::stop;
    run.row.station = station.host;
    run.row.path = listing.path;
    run.row.serialBefore = listing.serial;

    CP210x_HANDLE hDev = nullptr;
    const StepOutcome gate = gateBridge(&hDev, station.answersLikeClone, &run.row.part);
    if (!gate.ok) {
        if (hDev != nullptr) CP210x_Close(hDev);
        StepOutcome refusal = gate;
        refusal.detail += "; nothing written";
        return ended(run, BridgeRun::refused, refusal);
    }

    char serial[CP210x_MAX_SERIAL_STRLEN] = {};
    if (!station.options.serials.empty()) {
        JournalRow started = run.row;
        started.time = utcTime();
        started.result = "started";
        const TakenSerial taken = takeSerial(station.options.serials, station.options.journal, started);
        if (taken.what != TakenSerial::taken) {
            CP210x_Close(hDev);
            run.row.detail = taken.message + "; nothing written";
            return run;
        }
        run.row.serial = std::to_string(taken.serial);
        serialText(taken.serial, serial, sizeof serial);
    }

    const StationOptions& o = station.options;
    const WritePlan plan = {o.vid, o.pid, o.resetPid, false, serial[0] != '\0' ? serial : nullptr};
    StepOutcome outcome = writeBridge(hDev, plan);
    if (outcome.ok) outcome = checkBridge(&hDev, plan, sleepMilliseconds);
    if (outcome.ok) {
        outcome.detail = "every field read back as written" +
                         (outcome.detail.empty() ? std::string() : " " + outcome.detail);
        if (o.lock) {
            const StepOutcome locked = lockBridge(hDev);
            outcome = locked.ok ? StepOutcome{true, nullptr, 0, outcome.detail + ", locked"} : locked;
        }
    }
    if (hDev != nullptr) CP210x_Close(hDev);
    return ended(run, outcome.ok ? BridgeRun::pass : BridgeRun::fail, outcome);
}

// The operator's line: result, serial, part, path and reason.
std::string outcomeLine(const BridgeRun& run) {
    const JournalRow& r = run.row;
    std::string serial;
    if (!r.serial.empty()) {
        char text[CP210x_MAX_SERIAL_STRLEN];
        serialText(std::stoi(r.serial), text, sizeof text);
        serial = std::string("serial ") + text;
    } else {
        serial = "serial \"" + escapedControls(r.serialBefore.data(), r.serialBefore.size()) + "\" kept";
    }
    const std::string part = r.part.empty() ? "part not known" : r.part;
    return r.result + " " + serial + ", " + part + " at " + r.path + ": " + r.detail;
}

std::string countsLine(const Counts& counts) {
    std::string line = "this session:";
    for (int i = 0; i < 3; ++i) {
        line += std::string(i == 0 ? " " : ", ") + std::to_string(counts.of[i]) + " " + results[i].word;
    }
    return line;
}

int refuseOptions(const Console& console, const std::string& reason) {
    say(console, stderr, "stelloprog-station: " + reason);
    say(console, stderr, stationSynopsis);
    return exitCantGoOn;
}

// Whether the module is the simulated bridge: ours say what they are when
// asked; the vendor's DLL can't be asked.
bool simulatedBridge() {
    const auto describe =
        reinterpret_cast<StelloDescribeModule>(manufacturingLibraryOperation(STELLO_DESCRIBE_MODULE));
    char what[256] = {};
    return describe != nullptr && describe(what, sizeof what) == CP210x_SUCCESS &&
           strncmp(what, "simulated bridge", strlen("simulated bridge")) == 0;
}

// What the command line asks for: the help, the version, a refusal, or the
// station's loop; the exit code.
int runStation(const Console& console, const OptionsResult& parsed) {
    switch (parsed.what) {
        case OptionsResult::help: {
            const std::string help = stationHelp();
            for (size_t at = 0, end; at < help.size(); at = end + 1) {
                end = help.find('\n', at);
                say(console, stdout, help.substr(at, end - at));
            }
            return exitPass;
        }
        case OptionsResult::version:
            say(console, stdout, "stelloprog-station " STELLO_VERSION);
            return exitPass;
        case OptionsResult::refused:
            return refuseOptions(console, parsed.reason);
        case OptionsResult::run:
            break;
    }

    catchInterrupt();
    const auto answersLikeClone =
        reinterpret_cast<StelloAnswersLikeClone>(manufacturingLibraryOperation(STELLO_ANSWERS_LIKE_CLONE));
    const Station station = {parsed.options, hostName(), console, answersLikeClone};
    std::string error;
    if (!checkStationFiles(station.options.journal, station.options.serials, &error)) {
        say(console, stderr, "stelloprog-station: " + error);
        return exitCantGoOn;
    }

    Counts counts;
    while (waitForOneBridge(console)) {
        const BridgeRun run = programBridge(station);
        if (run.result == BridgeRun::stop) {
            say(console, stderr, "stelloprog-station: " + run.row.detail);
            return exitCantGoOn;
        }
        ++counts.of[run.result];
        const bool journaled = appendJournal(station.options.journal, run.row, &error);
        say(console, stdout, outcomeLine(run), results[run.result].colour);
        say(console, stdout, countsLine(counts));
        if (!journaled) {
            say(console, stderr, "stelloprog-station: " + error);
            return exitCantGoOn;
        }
        if (station.options.once) return results[run.result].exitCode;
        if (!waitForRemoval(console)) break;
    }
    // Ctrl-C: the loop ends well; a single bridge never came.
    return station.options.once ? exitCantGoOn : exitPass;
}

}  // namespace

int main(int argc, char** argv) {
    setUpConsole();
    loadManufacturingLibrary();
    const Console console = {simulatedBridge(), colourOutput()};
    const int code = runStation(console, parseStationOptions(argc, argv));
    unloadManufacturingLibrary();
    return code;
}
