// The fixed configuration written into a bridge: stelloprog's steps, which
// stelloprog-station runs too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vendor/cp210x.h"

// Option flags, each exactly 0 or 1, set by stelloprog's command line.
extern int32_t vidFlag;
extern int32_t pidFlag;
extern int32_t resetPidFlag;
extern int32_t lockFlag;

// What a run writes besides the fixed fields.
struct WritePlan {
    bool vid;             // vendor ID 0x10C4
    bool pid;             // product ID 0x813F
    bool resetPid;        // product ID 0xEA60; with pid, neither is written
    bool lock;
    const char* serial;   // the serial text to write; nullptr: the bridge keeps its own
};

// Which of the steps a call runs: the lock is always the last one.
enum class WriteSteps { all, allButLock, lockOnly };

// A step's name and its messages to the operator.
struct StepTexts {
    const char* name;     // "product string"
    const char* success;  // nullptr: the step is silent when it succeeds
    const char* failure;  // "%s" takes the status text
};

// Called after each step that ran, with its status.
typedef void (*StepReport)(const StepTexts& step, CP210x_STATUS status);

// Where a run of the steps stopped.
struct WriteResult {
    CP210x_STATUS status;  // of the last step run; 0: every step done
    const char* step;      // the name of the step that refused; nullptr when none did
};

// Runs the chosen steps of the plan on the open bridge in their fixed order,
// stopping at the first one refused. `report` may be nullptr.
WriteResult writeSteps(CP210x_HANDLE hDev, const WritePlan& plan, WriteSteps which, StepReport report);

// The fixed values the steps write, for whoever reads them back.
extern const char productString[];
enum : uint16_t {
    writtenVid = 0x10C4,
    writtenPid = 0x813F,
    writtenResetPid = 0xEA60,
    writtenVersion = 0x0100,
};
enum : int32_t { writtenSelfPower = 1 };
enum : uint8_t { writtenMaxPower = 0 };

// Opens bridge 0 and runs the steps; -1 when it can't be opened, otherwise the
// status of the step it stopped at (0: all done). fileSerial 0: keep the
// bridge's serial number.
int32_t programDevice(int32_t fileSerial);

// n as "%02d %03d %03d" of millions, thousands and units.
void serialText(int32_t n, char* serial, size_t size);

// Whether `text` is a serial exactly as serialText writes it for a positive
// number, and that number; a factory serial such as "0001" is not.
bool serialNumberOf(const std::string& text, int32_t* n);
