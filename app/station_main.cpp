// stelloprog-station: programs one CP210x bridge after another at the end of
// the line, each with the next serial number of its range in the ledger;
// reads every field back before it locks a bridge and records every event in
// the ledger's journal.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/station.h"
#include "bridge/status.h"
#include "ledger/files.h"
#include "ledger/ledger.h"
#include "ledger/report.h"
#include "ledger/spool.h"
#include "console.h"
#include "modules/extras.h"
#include "platform.h"
#include "vendor/cp1252.h"
#include "nests.h"
#include "place.h"
#include "station_options.h"
#include "station_report.h"

namespace {

enum ExitCode { exitPass = 0, exitFail = 1, exitRefused = 2, exitCantGoOn = 3, exitAlreadyProgrammed = 4 };

// Where the station's lines go and how they look.
struct Console {
    bool simulated;  // every line says so
    bool terminal;   // a terminal: the outcome in green or red, a bell on FAIL and REFUSED
};

// The operator's lines on standard output hold a bridge's strings and go
// through the console; the messages on standard error name the user's own
// files and arguments and are printed as given.
void say(const Console& console, FILE* stream, const std::string& line, const char* colour = nullptr) {
    std::string text = (console.simulated ? "SIMULATED " : "") + line;
    if (colour != nullptr && console.terminal && stream == stdout) text = colour + text + "\033[0m";
    if (stream == stdout) {
        consolePrint(stdout, "%s\n", text.c_str());
    } else {
        fprintf(stderr, "%s\n", text.c_str());
    }
}

const char green[] = "\033[32m";
const char red[] = "\033[31m";
const char yellow[] = "\033[33m";

// A bridge's bytes as the operator sees them: control bytes as \xNN, so a
// path or a string can't steer the terminal.
std::string shown(const std::string& bytes) {
    return escapedControls(bytes.data(), bytes.size());
}

std::string serialShown(int32_t serial) {
    char text[CP210x_MAX_SERIAL_STRLEN];
    serialText(serial, text, sizeof text);
    return text;
}

struct Station {
    StationOptions options;
    std::string name;  // in every row
    std::string mode;  // production, or simulated on the simulated bridge
    Console console;
    StelloAnswersLikeClone answersLikeClone;  // the module's, where it has one
    StelloGetPlace getPlace;                  // the module's, where it has one
    Ledger* ledger;
    std::vector<Nest> nests;  // with --gang --nests: the fixture's nests
};

// The outcomes of a bridge, as the operator and the ledger name them.
enum Outcome { pass, fail, refused, seen, outcomeCount };
const struct {
    const char* const* result;  // the ledger's word
    const char* word;           // the operator's
    const char* colour;
    bool bell;
    int exitCode;
} outcomes[outcomeCount] = {
    {&resultPass, "PASS", green, false, exitPass},
    {&resultFail, "FAIL", red, true, exitFail},
    {&resultRefused, "REFUSED", red, true, exitRefused},
    {&resultAlreadyProgrammed, "already programmed", yellow, false, exitAlreadyProgrammed},
};

// What the station has done since it started.
struct Session {
    int counts[outcomeCount] = {};
    bool stopSaid = false;  // "finishing this bridge" told once
    bool lowRecorded = false;
    std::string* stepLine = nullptr;  // where a step's line goes instead of a printed line: a nest's own line
};

// What came of one bridge.
struct BridgeRun {
    bool stop = false;  // the station can't go on; row.detail says why, row.result is empty or a row to record
    Outcome outcome = refused;
    LedgerRow row;              // the outcome row
    int64_t left = -1;          // numbers left in the range after this bridge's take; -1: none taken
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

// Ctrl-C, SIGTERM or a closed terminal during a bridge: told once, and the
// bridge goes on to its outcome.
void acknowledgeStop(const Station& station, Session& session) {
    if (!interrupted() || session.stopSaid) return;
    session.stopSaid = true;
    say(station.console, stdout, "finishing this bridge, then stopping");
}

// A line for a step of the bridge in hand.
void step(const Station& station, Session& session, const std::string& line) {
    acknowledgeStop(station, session);
    if (session.stepLine != nullptr) {
        *session.stepLine = line;
    } else {
        say(station.console, stdout, "  " + line);
    }
}

// A count that failed, said while it lasts.
void sayTrouble(const Console& console, CountTrouble& trouble, const Attached& attached) {
    const std::string told = trouble.see(attached);
    if (!told.empty()) say(console, stdout, told);
}

// Polls until a bridge is attached and gives its path; the first in the
// listing where several are, the others named. False when Ctrl-C came first.
bool waitForBridge(const Console& console, std::string* path) {
    CountTrouble trouble;
    bool waitSaid = false;
    for (;;) {
        if (interrupted()) return false;
        const Attached attached = attachedBridges();
        sayTrouble(console, trouble, attached);
        if (attached.ok && !attached.paths.empty()) {
            *path = attached.paths[0];
            for (size_t i = 1; i < attached.paths.size(); ++i) say(console, stdout, anotherBridgeLine(attached.paths[i]));
            return true;
        }
        if (attached.ok && !waitSaid) {
            say(console, stdout, "waiting for a bridge");
            waitSaid = true;
        }
        sleepMilliseconds(100);
    }
}

// Polls until no bridge is at `path`; a bridge plugged elsewhere meanwhile
// is told it waits. False when Ctrl-C came first.
bool waitForRemoval(const Console& console, const std::string& path) {
    say(console, stdout, "remove the bridge");
    CountTrouble trouble;
    std::set<std::string> told;
    for (;;) {
        if (interrupted()) return false;
        const Attached attached = attachedBridges();
        sayTrouble(console, trouble, attached);
        if (attached.ok) {
            if (!attached.has(path)) return true;
            for (const std::string& other : attached.paths) {
                if (other == path || !told.insert(other).second) continue;
                say(console, stdout, "next bridge at " + shown(other) + ": waiting until the bridge at " +
                                         shown(path) + " is removed");
            }
        }
        sleepMilliseconds(100);
    }
}

// The bridge's outcome, its row stamped with the time it came.
BridgeRun ended(BridgeRun run, Outcome outcome, const StepOutcome& how) {
    run.outcome = outcome;
    run.row.time = utcTime();
    run.row.result = *outcomes[outcome].result;
    if (how.step != nullptr) run.row.step = how.step;
    if (how.status != 0) run.row.status = std::to_string(how.status);
    run.row.detail = how.detail;
    return run;
}

BridgeRun nothingWritten(BridgeRun run, Outcome outcome, StepOutcome how) {
    how.detail += "; nothing written";
    return ended(run, outcome, how);
}

// What the ledger knows of a serial a bridge carries, as one phrase:
// "PASS at station H".
std::string knownAs(const LedgerRow& row) {
    return row.result + " at station " + shown(row.station);
}

// Writes the plan and checks it; *differs when a field reads otherwise,
// which a reset may settle.
StepOutcome writeAndCheck(const Station& station, Session& session, CP210x_HANDLE hDev, const WritePlan& plan,
                          bool* differs) {
    *differs = false;
    step(station, session, std::string("writing ") + plan.serial);
    const StepOutcome outcome = writeBridge(hDev, plan);
    if (!outcome.ok) return outcome;
    step(station, session, "checking");
    return checkBridge(hDev, plan, differs);
}

// The check once more, on the bridge back from its reset at `path`.
StepOutcome checkAfterReset(const Station& station, Session& session, CP210x_HANDLE hDev, const BridgeRun& run,
                            const std::string& path, const WritePlan& plan) {
    step(station, session, "checking after its reset");
    // Neither the serial written nor the one it came with: another
    // bridge took its place while it was away, and nothing of the plan
    // was written to it.
    std::string carried;
    if (readSerial(hDev, &carried) == CP210x_SUCCESS && carried != plan.serial && carried != run.row.serialBefore) {
        return {false, "check", CP210x_SUCCESS,
                "after its reset the bridge at " + shown(path) + " carries \"" + shown(carried) + "\", neither " +
                    plan.serial + " nor what it came with: not the bridge written"};
    }
    bool differs = false;
    StepOutcome outcome = checkBridge(hDev, plan, &differs);
    if (!outcome.ok) return {false, outcome.step, outcome.status, outcome.detail + " after a reset"};
    outcome.detail = "after a reset";
    return outcome;
}

// A check that passed, said so, and the lock where asked.
StepOutcome lockIfAsked(const Station& station, Session& session, CP210x_HANDLE hDev, StepOutcome outcome) {
    if (!outcome.ok) return outcome;
    outcome.detail = "every field read back as written" + (outcome.detail.empty() ? "" : " " + outcome.detail);
    if (station.options.lock) {
        step(station, session, "locking");
        const StepOutcome locked = lockBridge(hDev);
        outcome = locked.ok ? StepOutcome{true, nullptr, 0, outcome.detail + ", locked"} : locked;
    }
    return outcome;
}

// Writes the plan, checks it, resets and checks once more where a field
// shows only after the bridge enumerates again, and locks where asked. The
// bridge is open in *hDev and may come back under a new name (run->row.path).
StepOutcome writeCheckLock(const Station& station, Session& session, CP210x_HANDLE* hDev, BridgeRun* run,
                           const WritePlan& plan) {
    bool differs = false;
    StepOutcome outcome = writeAndCheck(station, session, *hDev, plan, &differs);
    if (differs) {
        step(station, session, "resetting: " + outcome.detail);
        Watch watch;
        watch.sleepMilliseconds = sleepMilliseconds;
        watch.note = [&](const std::string& line) { step(station, session, line); };
        watch.poll = [&] { acknowledgeStop(station, session); };
        const Comeback back = resetAndWait(*hDev, run->row.path, plan.serial, run->row.serialBefore, watch);
        *hDev = back.hDev;
        if (!back.outcome.ok) {
            StepOutcome failed = back.outcome;
            failed.detail = outcome.detail + "; " + back.outcome.detail;
            return failed;
        }
        if (back.path != run->row.path) step(station, session, "back at " + shown(back.path));
        run->row.path = back.path;
        outcome = checkAfterReset(station, session, *hDev, *run, back.path, plan);
    }
    return lockIfAsked(station, session, *hDev, outcome);
}

// The serial for the bridge at hand: one it already carries and the ledger
// knows (seen again, or reworked), or the next of the range.
struct SerialChoice {
    bool decided = false;  // the bridge's run ends here: `run` holds its outcome
    BridgeRun run;
    int32_t serial = 0;
    bool rework = false;  // the serial it carries, again
};

SerialChoice chooseSerial(const Station& station, Session& session, BridgeRun run) {
    SerialChoice choice;
    int32_t known = 0;
    if (serialNumberOf(run.row.serialBefore, &known)) {
        LedgerRow last;
        bool found = false;
        const LedgerAnswer asked = station.ledger->lastRowFor(known, &last, &found);
        if (asked.what != LedgerAnswer::ok) {
            choice.decided = true;
            choice.run = nothingWritten(run, refused,
                                        {false, "serial", 0,
                                         "it carries " + serialShown(known) +
                                             ", and the ledger can't say whose it is: " + asked.message});
            return choice;
        }
        if (found && (last.result == resultPass || last.result == resultAlreadyProgrammed)) {
            choice.decided = true;
            run.row.serial = std::to_string(known);
            choice.run = nothingWritten(run, seen, {false, nullptr, 0, "PASS recorded by station " + shown(last.station)});
            return choice;
        }
        if (found) {
            // The number belongs to this unit: a new one would leave it a
            // serial the ledger can't account for.
            if (!station.options.rework) {
                choice.decided = true;
                run.row.serial = std::to_string(known);
                choice.run = nothingWritten(
                    run, refused,
                    {false, "serial", 0,
                     "it carries " + serialShown(known) + ", " + knownAs(last) +
                         " in the ledger: --rework programs it again with that serial"});
                return choice;
            }
            step(station, session, "rework: it carries " + serialShown(known) + ", " + knownAs(last));
            choice.serial = known;
            choice.rework = true;
            choice.run = run;
            return choice;
        }
    }
    step(station, session, "taking a serial from range " + station.options.range);
    LedgerRow started = run.row;
    started.time = utcTime();
    started.result = resultStarted;
    const TakenSerial taken = station.ledger->take(started);
    if (taken.answer.what != LedgerAnswer::ok) {
        choice.decided = true;
        // A ledger out of reach refuses this bridge only; the next may find it back.
        if (taken.answer.what == LedgerAnswer::unavailable) {
            choice.run = nothingWritten(run, refused,
                                        {false, "serial", 0, "the ledger can't be reached: " + taken.answer.message});
            return choice;
        }
        run.stop = true;
        run.row.result = taken.answer.what == LedgerAnswer::usedUp ? resultUsedUp : "";
        run.row.detail = taken.answer.message + "; nothing written";
        choice.run = run;
        return choice;
    }
    choice.run = run;
    choice.run.left = taken.range.left();
    choice.serial = taken.serial;
    return choice;
}

// The run of a bridge written: PASS or FAIL by the outcome, a rework said
// in its detail.
BridgeRun written(const BridgeRun& run, StepOutcome outcome, bool rework) {
    if (rework) outcome.detail = "rework: " + outcome.detail;
    return ended(run, outcome.ok ? pass : fail, outcome);
}

// Opens the bridge at `path` into *hDev, reads the serial it carries and
// gates it, its serial and part in run->row; an outcome not ok leaves
// nothing open.
StepOutcome openAndGate(const Station& station, const std::string& path, CP210x_HANDLE* hDev, BridgeRun* run) {
    const OpenedBridge opened = openBridgeAt(path, hDev);
    if (opened.status != CP210x_SUCCESS) {
        return {false, "open", opened.status, std::string("cannot be opened (") + statusText(opened.status) + ")"};
    }
    // The serial first: the outcome line names it whatever the gate says.
    run->row.serialBefore = opened.serial;
    StepOutcome outcome = {false, "serial", opened.serialRead,
                           std::string("its serial can't be read (") + statusText(opened.serialRead) + ")"};
    if (opened.serialRead == CP210x_SUCCESS) outcome = gateBridge(*hDev, station.answersLikeClone, &run->row.part);
    if (!outcome.ok) {
        CP210x_Close(*hDev);
        *hDev = nullptr;
    }
    return outcome;
}

// Open, gate, serial, write, check and lock for the bridge at `path`.
BridgeRun programBridge(const Station& station, Session& session, const std::string& path) {
    BridgeRun run;
    run.row = stationRow(station, "", "");
    run.row.path = path;
    say(station.console, stdout, "bridge at " + shown(path));

    CP210x_HANDLE hDev = nullptr;
    const StepOutcome gated = openAndGate(station, path, &hDev, &run);
    if (!gated.ok) return nothingWritten(run, refused, gated);
    step(station, session, shown(run.row.part) + ", carries \"" + shown(run.row.serialBefore) + "\"");

    SerialChoice choice = chooseSerial(station, session, run);
    if (choice.decided) {
        CP210x_Close(hDev);
        return choice.run;
    }
    run = choice.run;
    run.row.serial = std::to_string(choice.serial);
    const std::string serial = serialShown(choice.serial);

    const StationOptions& o = station.options;
    const WritePlan plan = {o.vid, o.pid, o.resetPid, false, serial.c_str()};
    StepOutcome outcome = writeCheckLock(station, session, &hDev, &run, plan);
    if (hDev != nullptr) CP210x_Close(hDev);
    return written(run, outcome, choice.rework);
}

// The operator's line: outcome, serial, part, path and reason.
std::string outcomeLine(const BridgeRun& run) {
    const LedgerRow& r = run.row;
    const std::string part = r.part.empty() ? "part not known" : shown(r.part);
    std::string what;
    if (run.outcome == seen) {
        what = "already programmed as " + serialShown(std::stoi(r.serial));
    } else {
        // A bridge that couldn't be opened or read shows no serial at all.
        what = outcomes[run.outcome].word;
        if (!r.serial.empty()) {
            what += " serial " + serialShown(std::stoi(r.serial));
        } else if (!r.serialBefore.empty()) {
            what += " serial \"" + shown(r.serialBefore) + "\" kept";
        }
    }
    return what + ", " + part + " at " + shown(r.path) + ": " + r.detail;
}

std::string countsLine(const Session& session) {
    std::string line = "this session:";
    for (int i = 0; i < outcomeCount; ++i) {
        line += std::string(i == 0 ? " " : ", ") + std::to_string(session.counts[i]) + " " + outcomes[i].word;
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

// --report: the figures of the span asked, as text and, with --html, as a
// page too. A bound or a shift that can't be read, or a page that can't be
// written, ends it with the reason.
int printReport(const Console& console, Ledger& ledger, const StationOptions& o) {
    ReportQuery query;
    const struct {
        const char* option;
        const std::string& text;
        int64_t* time;
    } bounds[] = {{"--from", o.from, &query.from}, {"--to", o.to, &query.to}};
    for (const auto& bound : bounds) {
        if (!bound.text.empty() && !readReportTime(bound.text, bound.time)) {
            say(console, stderr, std::string("stelloprog-station: ") + bound.option + " \"" + bound.text +
                                     "\" is no time: give it in UTC as 2026-01-31, 2026-01-31 14:00 or "
                                     "2026-01-31T14:00:00Z");
            return exitCantGoOn;
        }
    }
    if (!o.from.empty() && !o.to.empty() && query.from >= query.to) {
        say(console, stderr, "stelloprog-station: --from " + o.from + " is not before --to " + o.to +
                                 ": the report would cover nothing");
        return exitCantGoOn;
    }
    if (!o.shifts.empty() && !readShifts(o.shifts, &query.shifts)) {
        say(console, stderr, "stelloprog-station: --shift \"" + o.shifts + "\" names no shifts: give when each starts, "
                             "UTC, in order, as 06:00,14:00,22:00, or day");
        return exitCantGoOn;
    }
    ReportFigures figures;
    const LedgerAnswer answer = ledger.report(query, &figures);
    if (answer.what != LedgerAnswer::ok) {
        say(console, stderr, "stelloprog-station: cannot read " + ledger.describe() + ": " + answer.message);
        return exitCantGoOn;
    }
    std::string error;
    if (!o.html.empty() && !replaceDurably(o.html, reportPage(ledger.describe(), query, figures), &error)) {
        say(console, stderr, "stelloprog-station: cannot write the page " + o.html + ": " + error);
        return exitCantGoOn;
    }
    // Not a bridge's line: no SIMULATED before each, whatever the module.
    consolePrint(stdout, "%s", reportText(ledger.describe(), query, figures).c_str());
    return exitPass;
}

// --after-pass: the program run after a PASS with the serial as the bridge
// carries it, its path and the run id; what came of it is told and recorded
// under the bridge's run, and never changes the bridge's PASS.
void afterPass(const Station& station, const BridgeRun& run) {
    const StationOptions& o = station.options;
    const ProgramOutcome ran = runExternalProgram({o.afterPass, serialShown(std::stoi(run.row.serial)), run.row.path,
                                                   run.row.run},
                                                  o.afterPassSeconds * 1000);
    const std::string name = shown(o.afterPass);
    const bool ok = ran.started && !ran.timedOut && ran.exitCode == 0;
    const std::string what = !ran.started  ? name + " couldn't be started: " + ran.reason
                             : ran.timedOut ? name + " took longer than " + std::to_string(o.afterPassSeconds) +
                                                  " s and was ended"
                             : !ran.reason.empty() ? name + " " + ran.reason
                                                   : name + " exited with " + std::to_string(ran.exitCode);
    LedgerRow row = run.row;
    row.time = utcTime();
    row.result = resultAfterPass;
    row.step.clear();
    row.status = ran.started && !ran.timedOut ? std::to_string(ran.exitCode) : "";
    row.detail = what;
    recorded(station, row);
    say(station.console, stdout,
        "after pass: " + what + (ok ? "" : "; the bridge's PASS stands") + (!ok && station.console.terminal ? "\a" : ""),
        ok ? nullptr : red);
}

// After a bridge that took a number: the range used up, or down to its
// last numbers, said and recorded. False when none is left.
bool rangeAfterBridge(const Station& station, Session& session, const BridgeRun& run) {
    const std::string& range = station.options.range;
    if (run.left < 0 || run.left > station.options.warnLeft) return true;
    if (run.left == 0) {
        const std::string line = "range " + range + " is used up: its last number went to this bridge";
        say(station.console, stdout, line);
        recorded(station, stationRow(station, resultUsedUp, line));
        return false;
    }
    const std::string line = "range " + range + ": " + std::to_string(run.left) + (run.left == 1 ? " number left" : " numbers left");
    say(station.console, stdout, line);
    // Recorded once a session; the operator hears it after every bridge.
    if (!session.lowRecorded) session.lowRecorded = recorded(station, stationRow(station, resultRangeLow, line));
    return true;
}

// --- --gang: every attached bridge at once ---------------------------------

// A nest of the fixture and the bridge in it. One thread steps every nest,
// one step a turn, so the vendor library is called from that thread alone
// and one bridge's writes go on while another is away for its reset.
struct NestRun {
    enum State { waiting, opening, writing, away, remove };
    std::string place;  // where its bridge is plugged in: its path where the module can't tell
    std::string path;   // where its bridge is listed now
    std::string name;   // on the fixture; the place where no nests file names it
    bool named = false;  // from the nests file: its rows say the nest
    State state = waiting;
    std::string line = "waiting";  // what the operator reads after its name
    BridgeRun run;
    CP210x_HANDLE hDev = nullptr;
    std::string serial;  // the serial being written, as the bridge carries it
    bool rework = false;
    std::string differs;  // what read otherwise before its reset
    int awayMilliseconds = 0;
};

// The reset wait's poll and patience: the gang takes a turn at each poll.
const Watch resetWatch{};

WritePlan planFor(const Station& station, const NestRun& nest) {
    const StationOptions& o = station.options;
    return {o.vid, o.pid, o.resetPid, false, nest.serial.c_str()};
}

// How bad an outcome is for --once --gang's exit code: 3 > 2 > 1 > 4 > 0.
int severity(int exitCode) {
    static const int order[] = {exitPass, exitAlreadyProgrammed, exitFail, exitRefused, exitCantGoOn};
    int rank = 0;
    while (order[rank] != exitCode) ++rank;
    return rank;
}

// The first `columns` characters a terminal shows of a line, colour
// escapes kept and not counted; the colour ended where it was cut.
std::string cutToWidth(const std::string& line, size_t columns) {
    size_t shownCount = 0;
    for (size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '\033') {
            at = line.find('m', at);
            if (at == std::string::npos) break;
            continue;
        }
        if (++shownCount > columns) return line.substr(0, at) + "\033[0m";
    }
    return line;
}

// The nests' lines. On a terminal a block redrawn in place, each line cut
// to the terminal's width so that the block's height is its count of lines,
// messages printed above it; else a plain line whenever a nest's line
// changes.
struct Board {
    const Console& console;
    std::vector<std::string> printed;  // the lines as last printed, one per nest
    size_t drawn = 0;                // lines of the block on the terminal

    // Erases the block from the terminal, so that lines printed next stand
    // where it stood; the next update draws it again below them.
    void clear() {
        if (console.terminal && drawn > 0) consolePrint(stdout, "\033[%uA\r\033[J", static_cast<unsigned>(drawn));
        drawn = 0;
    }
    void message(const std::string& line, const char* colour = nullptr) {
        clear();
        say(console, stdout, line, colour);
    }
    void update(const std::vector<NestRun>& nests) {
        std::vector<std::string> now;
        for (const NestRun& nest : nests) now.push_back(shownName(nest) + ": " + nest.line);
        if (!console.terminal) {
            for (size_t i = 0; i < now.size(); ++i) {
                if (i >= printed.size() || printed[i] != now[i]) say(console, stdout, now[i]);
            }
        } else if (now != printed || drawn != now.size()) {
            if (drawn > 0) consolePrint(stdout, "\033[%uA", static_cast<unsigned>(drawn));
            const size_t prefix = console.simulated ? strlen("SIMULATED ") : 0;
            const size_t columns = static_cast<size_t>(terminalColumns());
            for (const std::string& line : now) {
                consolePrint(stdout, "\r\033[K");
                say(console, stdout, cutToWidth(line, columns > prefix + 1 ? columns - prefix - 1 : 1));
            }
            // Below the block: what a block with more lines left there.
            consolePrint(stdout, "\033[J");
            drawn = now.size();
        }
        printed = now;
    }
    static std::string shownName(const NestRun& nest) { return nest.named ? nest.name : shown(nest.name); }
};

// What the gang has come to: the worst outcome so far, and whether it takes
// no more bridges (Ctrl-C, --once, a range used up, a ledger it can't go on with).
struct Gang {
    int worst = exitPass;
    bool takesNoMore = false;
    bool cantGoOn = false;
};

// The bridge's run ended: its row, its outcome in its line, what follows a
// PASS, the range's numbers.
void nestEnded(Station& station, Session& session, Board& board, Gang& gang, NestRun& nest, BridgeRun run) {
    // The ledger, the range and --after-pass may print lines of their own.
    board.clear();
    if (nest.hDev != nullptr) CP210x_Close(nest.hDev);
    nest.hDev = nullptr;
    nest.state = NestRun::remove;
    if (nest.named) run.row.detail = "nest " + nest.name + ": " + run.row.detail;
    nest.run = run;
    if (run.stop) {
        if (!run.row.result.empty()) recorded(station, run.row);
        board.message("stelloprog-station: " + run.row.detail);
        nest.line = "not programmed: " + run.row.detail + "; remove";
        gang.takesNoMore = gang.cantGoOn = true;
        gang.worst = exitCantGoOn;
        return;
    }
    ++session.counts[run.outcome];
    if (!recorded(station, run.row)) gang.takesNoMore = gang.cantGoOn = true;
    const Console& console = station.console;
    nest.line = outcomeLine(run) + "; remove";
    if (console.terminal) {
        nest.line = outcomes[run.outcome].colour + nest.line + "\033[0m";
        // In full above the block, where its line may be cut.
        board.message(Board::shownName(nest) + ": " + nest.line);
        // Rung once here: the line itself is drawn again whenever a nest changes.
        if (outcomes[run.outcome].bell) consolePrint(stdout, "\a");
    }
    if (severity(outcomes[run.outcome].exitCode) > severity(gang.worst)) gang.worst = outcomes[run.outcome].exitCode;
    if (run.outcome == pass && !station.options.afterPass.empty()) afterPass(station, run);
    if (!rangeAfterBridge(station, session, run)) gang.takesNoMore = true;
}

// The nest for a place: the one it already has, or nullptr.
NestRun* nestFor(std::vector<NestRun>& nests, const std::string& place) {
    for (NestRun& nest : nests) {
        if (nest.place == place) return &nest;
    }
    return nullptr;
}

bool placeListed(const Attached& attached, const std::string& place) {
    return std::find(attached.places.begin(), attached.places.end(), place) != attached.places.end();
}

// Where the module can't tell a bridge's place and the system names it anew
// after its reset (a path that holds the serial, as a Windows device path
// does), the nest away finds it at a path no nest has begun on (--once
// takes no more, so one waiting), carrying the serial just written; that
// path becomes the nest's, and the nest the listing made for it meanwhile
// is dropped (its place emptied).
void comeBackAnew(std::vector<NestRun>& nests, NestRun& nest, const Attached& attached) {
    for (const std::string& candidate : attached.paths) {
        NestRun* other = nestFor(nests, candidate);
        const bool begun = other != nullptr && other->state != NestRun::waiting && other->state != NestRun::opening;
        if (begun || (other != nullptr && other->named)) continue;
        CP210x_HANDLE hDev = nullptr;
        OpenedBridge carried;
        if (!answersAt(candidate, &hDev, &carried)) continue;
        const bool ours = carried.serialRead == CP210x_SUCCESS && carried.serial == nest.serial;
        CP210x_Close(hDev);
        if (!ours) continue;
        if (other != nullptr) {
            other->place.clear();
            other->state = NestRun::waiting;
        }
        nest.place = nest.path = candidate;
        nest.run.row.path = candidate;
        return;
    }
}

// One step of a nest's run.
void stepNest(Station& station, Session& session, Board& board, Gang& gang, std::vector<NestRun>& nests,
              NestRun& nest, const Attached& attached) {
    std::string stepped;
    session.stepLine = &stepped;
    switch (nest.state) {
        case NestRun::waiting:
        case NestRun::remove:
            break;
        case NestRun::opening: {
            BridgeRun run;
            // The nest named in its started row too; its outcome row gets it in nestEnded.
            run.row = stationRow(station, "", nest.named ? "nest " + nest.name : "");
            run.row.path = nest.path;
            const StepOutcome gated = openAndGate(station, nest.path, &nest.hDev, &run);
            if (!gated.ok) {
                nestEnded(station, session, board, gang, nest, nothingWritten(run, refused, gated));
                break;
            }
            SerialChoice choice = chooseSerial(station, session, run);
            if (choice.decided) {
                nestEnded(station, session, board, gang, nest, choice.run);
                break;
            }
            nest.run = choice.run;
            nest.run.row.serial = std::to_string(choice.serial);
            nest.serial = serialShown(choice.serial);
            nest.rework = choice.rework;
            nest.state = NestRun::writing;
            break;
        }
        case NestRun::writing: {
            const WritePlan plan = planFor(station, nest);
            bool differs = false;
            StepOutcome outcome = writeAndCheck(station, session, nest.hDev, plan, &differs);
            if (differs) {
                nest.differs = outcome.detail;
                const StepOutcome reset = resetBridge(nest.hDev);
                nest.hDev = nullptr;
                if (reset.ok) {
                    step(station, session, "resetting: " + outcome.detail);
                    nest.state = NestRun::away;
                    nest.awayMilliseconds = 0;
                    break;
                }
                outcome = reset;
                outcome.detail = nest.differs + "; " + reset.detail;
            } else {
                outcome = lockIfAsked(station, session, nest.hDev, outcome);
            }
            nestEnded(station, session, board, gang, nest, written(nest.run, outcome, nest.rework));
            break;
        }
        case NestRun::away: {
            nest.awayMilliseconds += resetWatch.pollMilliseconds;
            StepOutcome outcome;
            if (attached.ok && nest.place == nest.path && !attached.has(nest.path)) comeBackAnew(nests, nest, attached);
            if (attached.ok && attached.has(nest.path) && answersAt(nest.path, &nest.hDev)) {
                if (nest.path != nest.run.row.path) step(station, session, "back at " + shown(nest.path));
                nest.run.row.path = nest.path;
                outcome = checkAfterReset(station, session, nest.hDev, nest.run, nest.path, planFor(station, nest));
                outcome = lockIfAsked(station, session, nest.hDev, outcome);
            } else if (nest.awayMilliseconds > resetWatch.patienceMilliseconds) {
                outcome = notBack(nest.path, resetWatch);
                outcome.detail = nest.differs + "; " + outcome.detail;
            } else {
                break;
            }
            nestEnded(station, session, board, gang, nest, written(nest.run, outcome, nest.rework));
            break;
        }
    }
    session.stepLine = nullptr;
    if (nest.state == NestRun::away) {
        nest.line = "checking: away for its reset (" + nest.differs + ")";
    } else if (!stepped.empty() && nest.state != NestRun::remove) {
        nest.line = "programming: " + stepped;
    }
}

// The gang's loop: every attached bridge programmed at once, each in its own
// nest, until Ctrl-C (the bridges in hand finished), --once's bridges all
// ended, or a range used up. The exit code.
int runGang(Station& station, Session& session) {
    const StationOptions& o = station.options;
    Board board{station.console, {}, 0};
    Gang gang;
    std::vector<NestRun> nests;
    for (const Nest& fixture : station.nests) {
        NestRun nest;
        nest.place = fixture.place;
        nest.name = fixture.name;
        nest.named = true;
        nests.push_back(nest);
    }
    // The gang tells of a stop itself, at the top of a turn, for every bridge in hand.
    session.stopSaid = true;
    CountTrouble trouble;
    std::set<std::string> strangers;  // bridges in no nest, told to be removed
    bool taken = false;               // --once: the bridges attached were taken
    bool waitSaid = false;
    bool stopTold = false;
    for (;;) {
        if (interrupted() && !stopTold) {
            stopTold = true;
            gang.takesNoMore = true;
            board.message("finishing the bridges in hand, then stopping");
        }
        const Attached attached = attachedBridges(station.getPlace);
        const std::string told = trouble.see(attached);
        if (!told.empty()) board.message(told);
        if (attached.ok) {
            for (size_t i = 0; i < attached.paths.size(); ++i) {
                const std::string& path = attached.paths[i];
                const std::string& place = attached.places[i];
                NestRun* nest = nestFor(nests, place);
                if (nest == nullptr && !station.nests.empty()) {
                    if (strangers.insert(place).second) {
                        board.message("bridge at " + shown(path) + (place != path ? " in " + shown(place) : "") +
                                      " is in no nest of " + shown(o.nests) + ": remove it");
                    }
                    continue;
                }
                if (nest == nullptr) {
                    nests.push_back(NestRun());
                    nest = &nests.back();
                    nest->place = nest->name = place;
                }
                // The same place may list the bridge at a new path after
                // its reset (the USB address changes).
                nest->path = path;
                if (nest->state == NestRun::waiting && !gang.takesNoMore) {
                    nest->state = NestRun::opening;
                    nest->line = "programming";
                }
            }
            for (NestRun& nest : nests) {
                if (nest.state == NestRun::remove && !placeListed(attached, nest.place)) {
                    nest.state = NestRun::waiting;
                    nest.line = "waiting";
                }
            }
            for (auto it = strangers.begin(); it != strangers.end();) {
                it = placeListed(attached, *it) ? std::next(it) : strangers.erase(it);
            }
            if (o.once && !taken && !attached.paths.empty()) {
                taken = true;
                gang.takesNoMore = true;
            }
            if (!waitSaid && attached.paths.empty() && nests.empty()) {
                board.message("waiting for bridges");
                waitSaid = true;
            }
        }
        for (NestRun& nest : nests) stepNest(station, session, board, gang, nests, nest, attached);
        nests.erase(std::remove_if(nests.begin(), nests.end(), [](const NestRun& n) { return n.place.empty(); }),
                    nests.end());
        board.update(nests);
        bool inHand = false;
        for (const NestRun& nest : nests) inHand |= nest.state != NestRun::waiting && nest.state != NestRun::remove;
        if (!inHand && gang.takesNoMore && (taken || interrupted() || gang.cantGoOn || !o.once)) break;
        sleepMilliseconds(resetWatch.pollMilliseconds);
    }
    if (gang.cantGoOn) return exitCantGoOn;
    if (o.once) return taken ? gang.worst : exitCantGoOn;
    // A range used up ends the station as the single bridge's loop does.
    if (!interrupted() && gang.takesNoMore) {
        say(station.console, stderr, "stelloprog-station: range " + o.range + " is used up: make the next one with "
                                     "--create-range");
        return exitCantGoOn;
    }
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
    // out of reach refuses a bridge at a time (chooseSerial).
    if (ready.what != LedgerAnswer::ok) {
        if (ready.what == LedgerAnswer::usedUp) recorded(station, stationRow(station, resultUsedUp, ready.message));
        say(console, stderr, "stelloprog-station: " + ready.message);
        return exitCantGoOn;
    }
    const StationOptions& o = station.options;
    std::string options = std::string(o.vid ? " --vid" : "") + (o.pid ? " --pid" : "") +
                          (o.resetPid ? " --reset-pid" : "") + (o.lock ? " --lock" : "") + (o.once ? " --once" : "") +
                          (o.gang ? " --gang" : "") + (o.nests.empty() ? "" : " --nests " + o.nests) +
                          (o.rework ? " --rework" : "") + (o.afterPass.empty() ? "" : " --after-pass " + o.afterPass);
    if (!recorded(station, stationRow(station, resultStationStart, "options:" + (options.empty() ? " none" : options)))) {
        return exitCantGoOn;
    }

    Session session;
    int code = o.once ? exitCantGoOn : exitPass;  // a single bridge that never came
    std::string path;
    if (o.gang) code = runGang(station, session);
    while (!o.gang && waitForBridge(console, &path)) {
        const BridgeRun run = programBridge(station, session, path);
        if (run.stop) {
            if (!run.row.result.empty()) recorded(station, run.row);
            say(console, stderr, "stelloprog-station: " + run.row.detail);
            code = exitCantGoOn;
            break;
        }
        ++session.counts[run.outcome];
        const bool kept = recorded(station, run.row);
        say(console, stdout, outcomeLine(run) + (outcomes[run.outcome].bell && console.terminal ? "\a" : ""),
            outcomes[run.outcome].colour);
        if (!o.once) say(console, stdout, countsLine(session));
        if (!kept) return exitCantGoOn;
        if (run.outcome == pass && !o.afterPass.empty()) afterPass(station, run);
        const bool numbersLeft = rangeAfterBridge(station, session, run);
        if (o.once) {
            code = outcomes[run.outcome].exitCode;
            break;
        }
        if (!numbersLeft) {
            say(console, stderr, "stelloprog-station: range " + o.range + " is used up: make the next one with "
                                 "--create-range");
            code = exitCantGoOn;
            break;
        }
        if (!waitForRemoval(console, run.row.path)) break;
    }
    say(console, stdout, "stopped; " + countsLine(session));
    recorded(station, stationRow(station, resultStationStop, countsLine(session)));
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
    NestsResult nests;
    if (!o.nests.empty()) {
        nests = readNests(o.nests);
        if (!nests.ok) {
            say(console, stderr, "stelloprog-station: --nests " + o.nests + ": " + nests.reason);
            return exitCantGoOn;
        }
    }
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
    if (o.report) return printReport(console, *ledger, o);

    catchInterrupt();
    const auto answersLikeClone =
        reinterpret_cast<StelloAnswersLikeClone>(manufacturingLibraryOperation(STELLO_ANSWERS_LIKE_CLONE));
    // The module's own places where it has them (ours), else the system's.
    auto getPlace = reinterpret_cast<StelloGetPlace>(manufacturingLibraryOperation(STELLO_GET_PLACE));
    if (getPlace == nullptr) getPlace = systemPlaceOperation();
    Station station = {o, name, console.simulated ? modeSimulated : modeProduction, console, answersLikeClone,
                       getPlace, ledger.get(), nests.nests};
    return runBridges(station);
}

}  // namespace

int main(int argc, char** argv) {
    setUpConsole();
    loadManufacturingLibrary();
    const Console console = {simulatedBridge(), colourOutput()};
    const int code = runStation(console, parseStationOptions(argc, argv));
    unloadManufacturingLibrary();
    // A closed console, a logoff or a shutdown waits for this on Windows:
    // the bridge in hand is finished and every row written.
    readyToEnd();
    return code;
}
