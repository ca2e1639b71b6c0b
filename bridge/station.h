// stelloprog-station's steps for one bridge: gate, write, check, lock. Each
// takes the open bridge and returns what came of it; none prints.
#pragma once

#include <cstdint>
#include <string>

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

// The number of attached bridges; 0 when the library can't count them.
uint32_t countBridges();

// The device path of bridge 0; empty when it can't be read.
std::string bridgePath();

// What the listing shows of bridge 0: its path and its serial string.
struct Listing {
    std::string path;
    std::string serial;
};
Listing listBridge();

// Opens bridge 0 into *hDev and decides whether it can take the whole
// configuration, by stelloprog-show's verdict: its part number read and
// known, a part that takes every write, not locked, and no clone where the
// module can tell (`answersLikeClone`, nullptr where it has no such
// operation). *part gets the part's name as far as it is known. The bridge
// stays open unless the open failed.
StepOutcome gateBridge(CP210x_HANDLE* hDev, StelloAnswersLikeClone answersLikeClone, std::string* part);

// Every write of the plan but the lock, in stelloprog's order.
StepOutcome writeBridge(CP210x_HANDLE hDev, const WritePlan& plan);

// Reads back every field the plan wrote and the lock state and compares
// them. Where one differs, resets the bridge so it enumerates again, opens
// it anew into *hDev (waiting with `sleepMilliseconds` until it is back) and
// reads once more; its detail then says "after a reset". Fails on a field
// that differs or can't be read, naming it; *hDev is nullptr when the bridge was closed and not opened again.
StepOutcome checkBridge(CP210x_HANDLE* hDev, const WritePlan& plan, void (*sleepMilliseconds)(int));

// Locks the bridge and reads the lock state back.
StepOutcome lockBridge(CP210x_HANDLE hDev);
