// stelloprog-station: programs one CP210x bridge after another at the end of
// the line, each with the next serial number of its range in the ledger;
// reads every field back before it locks a bridge and records every event in
// the ledger's journal.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/station.h"
#include "ledger/ledger.h"
#include "ledger/spool.h"
#include "console.h"
#include "modules/extras.h"
#include "platform.h"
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
    std::string name;  // in every row
    std::string mode;  // production, or simulated on the simulated bridge
    Console console;
    StelloAnswersLikeClone answersLikeClone;  // the module's, where it has one
    Ledger* ledger;
};

// What came of one bridge.
struct BridgeRun {
    enum { pass, fail, refused, stop } result;  // stop: the station can't go on
    LedgerRow row;                               // the outcome row; for stop, the message in detail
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

// A row of this station, stamped now.
LedgerRow stationRow(const Station& station, const char* result, const std::string& detail,
                     const std::string& run = newRunId()) {
    LedgerRow row;
    row.time = utcTime();
    row.station = station.name;
    row.mode = station.mode;
    row.range = station.options.range;
    row.run = run;
    row.result = result;
    row.detail = detail;
    return row;
}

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
    run.row = stationRow(station, "", "");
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

    LedgerRow started = run.row;
    started.time = utcTime();
    started.result = resultStarted;
    const TakenSerial taken = station.ledger->take(started);
    if (taken.answer.what != LedgerAnswer::ok) {
        CP210x_Close(hDev);
        // A ledger out of reach refuses this bridge only; the next may find it back.
        if (taken.answer.what == LedgerAnswer::unavailable) {
            return ended(run, BridgeRun::refused,
                         {false, "serial", 0, "the ledger can't be reached: " + taken.answer.message +
                                                  "; nothing written"});
        }
        run.row.result = taken.answer.what == LedgerAnswer::usedUp ? resultUsedUp : "";
        run.row.detail = taken.answer.message + "; nothing written";
        return run;
    }
    char serial[CP210x_MAX_SERIAL_STRLEN] = {};
    run.row.serial = std::to_string(taken.serial);
    serialText(taken.serial, serial, sizeof serial);

    const StationOptions& o = station.options;
    const WritePlan plan = {o.vid, o.pid, o.resetPid, false, serial};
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
    const LedgerRow& r = run.row;
    std::string serial;
    if (!r.serial.empty()) {
        char text[CP210x_MAX_SERIAL_STRLEN];
        serialText(std::stoi(r.serial), text, sizeof text);
        serial = std::string("serial ") + text;
    } else {
        serial = "serial \"" + escapedControls(r.serialBefore.data(), r.serialBefore.size()) + "\" kept";
    }
    // The bridge's own bytes can't steer the operator's terminal.
    const std::string part = r.part.empty() ? "part not known" : escapedControls(r.part.data(), r.part.size());
    return r.result + " " + serial + ", " + part + " at " + escapedControls(r.path.data(), r.path.size()) + ": " +
           r.detail;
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

// Records a row; says so when it went to the spool instead, and tells the
// caller whether the station can go on (false: the row is lost to both).
bool recorded(const Station& station, const LedgerRow& row) {
    const Delivery delivery = station.ledger->record(row);
    if (delivery.delivered) return true;
    say(station.console, stderr, "stelloprog-station: " + delivery.message);
    return delivery.waiting > 0;
}

// --create-range: the range made, or why not.
int createRange(const Console& console, Ledger& ledger, const StationOptions& o) {
    int64_t first = 0, last = 0;
    const char* bad = !wholeNumber(o.createFirst, 1, 2147483647, &first) ? o.createFirst.c_str()
                      : !wholeNumber(o.createLast, 1, 2147483647, &last) ? o.createLast.c_str()
                                                                         : nullptr;
    if (bad != nullptr) {
        say(console, stderr, std::string("stelloprog-station: '") + bad +
                                 "' is not a serial number: a whole number from 1 to 2147483647");
        return exitCantGoOn;
    }
    RangeState range;
    range.name = o.createName;
    range.first = static_cast<int32_t>(first);
    range.last = static_cast<int32_t>(last);
    range.next = first;
    range.rehearsal = o.rehearsal;
    const LedgerAnswer made = ledger.createRange(range);
    if (made.what != LedgerAnswer::ok) {
        say(console, stderr, "stelloprog-station: cannot create the range " + o.createName + ": " + made.message);
        return exitCantGoOn;
    }
    say(console, stdout, "range " + o.createName + " created in " + ledger.describe() + ": " +
                             std::to_string(first) + " to " + std::to_string(last) +
                             (o.rehearsal ? ", for rehearsals" : ""));
    return exitPass;
}

// --status: each range and the rows waiting to be delivered.
int printStatus(const Console& console, Ledger& ledger) {
    std::vector<RangeState> ranges;
    const LedgerAnswer answer = ledger.ranges(&ranges);
    if (answer.what != LedgerAnswer::ok) {
        say(console, stderr, "stelloprog-station: cannot read " + ledger.describe() + ": " + answer.message);
        return exitCantGoOn;
    }
    say(console, stdout, "ledger: " + ledger.describe());
    if (ranges.empty()) say(console, stdout, "no range yet: make one with --create-range NAME FIRST LAST");
    for (const RangeState& r : ranges) {
        const std::string next = r.left() == 0 ? std::string("used up") : "next " + std::to_string(r.next);
        say(console, stdout, "range " + r.name + ": " + std::to_string(r.first) + " to " + std::to_string(r.last) +
                                 ", " + next + ", " + std::to_string(r.left()) + " left" +
                                 (r.rehearsal ? ", for rehearsals" : ""));
    }
    say(console, stdout, std::to_string(ledger.waitingRows()) + " rows waiting in the spool " + ledger.spoolFile());
    return exitPass;
}

// The station's loop: one bridge after another until Ctrl-C, --once, or a
// range used up.
int runBridges(Station& station) {
    const Console& console = station.console;
    std::vector<std::string> notes;
    const LedgerAnswer ready = station.ledger->check(station.options.range, station.mode, &notes);
    for (const std::string& note : notes) {
        say(console, stdout, note);
        if (!recorded(station, stationRow(station, resultRangeLowered, note))) return exitCantGoOn;
    }
    // A station starts only on a ledger that answers; once it runs, a ledger
    // out of reach refuses a bridge at a time (programBridge).
    if (ready.what != LedgerAnswer::ok) {
        if (ready.what == LedgerAnswer::usedUp) recorded(station, stationRow(station, resultUsedUp, ready.message));
        say(console, stderr, "stelloprog-station: " + ready.message);
        return exitCantGoOn;
    }
    const StationOptions& o = station.options;
    std::string options = std::string(o.vid ? " --vid" : "") + (o.pid ? " --pid" : "") +
                          (o.resetPid ? " --reset-pid" : "") + (o.lock ? " --lock" : "") + (o.once ? " --once" : "");
    if (!recorded(station, stationRow(station, resultStationStart, "options:" + (options.empty() ? " none" : options)))) {
        return exitCantGoOn;
    }

    Counts counts;
    int code = o.once ? exitCantGoOn : exitPass;  // a single bridge that never came
    while (waitForOneBridge(console)) {
        const BridgeRun run = programBridge(station);
        if (run.result == BridgeRun::stop) {
            if (!run.row.result.empty()) recorded(station, run.row);
            say(console, stderr, "stelloprog-station: " + run.row.detail);
            code = exitCantGoOn;
            break;
        }
        ++counts.of[run.result];
        const bool kept = recorded(station, run.row);
        say(console, stdout, outcomeLine(run), results[run.result].colour);
        say(console, stdout, countsLine(counts));
        if (!kept) return exitCantGoOn;
        if (o.once) {
            code = results[run.result].exitCode;
            break;
        }
        if (!waitForRemoval(console)) break;
    }
    recorded(station, stationRow(station, resultStationStop, countsLine(counts)));
    return code;
}

// What the command line asks for: the help, the version, a refusal, a
// range made, the status, or the station's loop; the exit code.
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

    const StationOptions& o = parsed.options;
    const std::string name = o.station.empty() ? hostName() : o.station;
    const std::string spool = o.spool.empty() ? defaultSpoolFile(o.ledger, name) : o.spool;
    std::string error;
    const std::unique_ptr<Ledger> ledger = openLedger(o.ledger, spool, &error);
    if (!ledger) {
        say(console, stderr, "stelloprog-station: cannot open the ledger " + withoutPassword(o.ledger) + ": " + error);
        return exitCantGoOn;
    }
    if (o.createRange) return createRange(console, *ledger, o);
    if (o.status) return printStatus(console, *ledger);

    catchInterrupt();
    const auto answersLikeClone =
        reinterpret_cast<StelloAnswersLikeClone>(manufacturingLibraryOperation(STELLO_ANSWERS_LIKE_CLONE));
    Station station = {o, name, console.simulated ? modeSimulated : modeProduction, console, answersLikeClone,
                       ledger.get()};
    return runBridges(station);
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
