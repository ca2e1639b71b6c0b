// stelloprog-station's steps for one bridge: gate, write, check, lock. Each
// takes the open bridge and returns what came of it; none prints.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/extras.h"
#include "programming.h"
#include "vendor/cp210x.h"

// How a step ended; `step` and `status` say where and with what it stopped.
struct StepOutcome {
    bool ok;
    const char* step;       // nullptr when ok
    CP210x_STATUS status;   // the library's status where one stopped it, else 0
    std::string detail;     // one line for the operator and the journal
};

// The attached bridges' device paths, in the listing's order. A count or a
// path that can't be read (a path, again after listing anew twice) leaves
// `ok` false with its status: that says nothing about which bridges are
// attached, least of all that one left.
// With `getPlace` (the module's, where it has one) each bridge's place too,
// in `places` beside its path: where it is plugged in, or its path where the
// module can't tell.
struct Attached {
    bool ok = true;
    CP210x_STATUS status = CP210x_SUCCESS;
    std::vector<std::string> paths;
    std::vector<std::string> places;
    bool has(const std::string& path) const;
};
Attached attachedBridges(StelloGetPlace getPlace = nullptr);

// A count that fails, told once while it lasts: see() gives the line to say,
// or "" when there is nothing new to tell.
struct CountTrouble {
    bool told = false;
    std::string see(const Attached& attached);
};

// The operator's line for a bridge attached besides the one in hand.
std::string anotherBridgeLine(const std::string& path);

// Opens the bridge at `path` into *hDev and reads the serial it holds. The
// library opens by index, and a bridge plugged or pulled between the
// listing and the open shifts the indexes, so after the open the index must
// still name `path` and the bridge opened read the serial the listing gave
// at that index; otherwise it is closed and opened again. `status`
// CP210x_DEVICE_NOT_FOUND when no bridge is (still) at `path`; a serial that
// can't be read through the handle leaves the bridge open, `serialRead`
// saying why.
struct OpenedBridge {
    CP210x_STATUS status = CP210x_DEVICE_NOT_FOUND;
    CP210x_STATUS serialRead = CP210x_SUCCESS;
    std::string serial;
};
OpenedBridge openBridgeAt(const std::string& path, CP210x_HANDLE* hDev);

// The serial string an open bridge holds (the chip's bytes).
CP210x_STATUS readSerial(CP210x_HANDLE hDev, std::string* serial);

// Decides, on the open bridge, whether it can take the whole configuration,
// by stelloprog-show's verdict: its part number read and known, a part that
// takes every write, not locked, and no clone where the module can tell
// (`answersLikeClone`, nullptr where it has no such operation). *part gets
// the part's name as far as it is known.
StepOutcome gateBridge(CP210x_HANDLE hDev, StelloAnswersLikeClone answersLikeClone, std::string* part);

// Every write of the plan but the lock, in stelloprog's order.
StepOutcome writeBridge(CP210x_HANDLE hDev, const WritePlan& plan);

// Reads back every field the plan wrote, the serial first, and the lock
// state, and compares them; *differs when one reads otherwise than written
// (a read refused is no difference: it stops the check with its status).
StepOutcome checkBridge(CP210x_HANDLE hDev, const WritePlan& plan, bool* differs);

// A bridge shows some fields only once it enumerates again: resets it and
// waits until it answers again (opened and its part number read), at its
// path or, where the system names it anew (a path holding the serial or the
// address), at a new path that reads back `serial`, or `before` (what it
// carried: a serial write not kept) where it is the only new one. Polls every `pollMilliseconds` for at
// most `patienceMilliseconds`. On the way `note` gets a line for the
// operator: another bridge that turned up, a count that failed.
struct Comeback {
    StepOutcome outcome;                 // ok: back, open in hDev
    CP210x_HANDLE hDev = nullptr;
    std::string path;                    // where it came back
};
struct Watch {
    void (*sleepMilliseconds)(int) = nullptr;
    std::function<void(const std::string& line)> note;
    std::function<void()> poll;  // at each poll, e.g. to acknowledge Ctrl-C at once
    int pollMilliseconds = 25;
    int patienceMilliseconds = 10000;
};
Comeback resetAndWait(CP210x_HANDLE hDev, const std::string& path, const std::string& serial,
                      const std::string& before, const Watch& watch);

// Resets the bridge and closes it: it leaves the listing and enumerates
// again. Once this returns the handle is gone either way.
StepOutcome resetBridge(CP210x_HANDLE hDev);

// Whether the bridge at `path` answers (opened and its part number read);
// open in *hDev when it does, and in *carried what openBridgeAt read of its
// serial.
bool answersAt(const std::string& path, CP210x_HANDLE* hDev, OpenedBridge* carried = nullptr);

// The outcome of a bridge that did not answer at `path` within the watch's
// patience after its reset.
StepOutcome notBack(const std::string& path, const Watch& watch);

// Locks the bridge and reads the lock state back.
StepOutcome lockBridge(CP210x_HANDLE hDev);
