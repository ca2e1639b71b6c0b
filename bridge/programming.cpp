/*
 * Writes stelloprog's fixed configuration into an open bridge as a table of steps, each pairing a
 * condition on the WritePlan with one library call. writeSteps walks the table in order and runs
 * the steps that both the WriteSteps choice and their condition allow. It reports each status and
 * stops at the first refusal. programDevice builds the plan from the option flags and runs every
 * step on bridge 0, while serialText and serialNumberOf convert serials to and from their
 * three-group text.
 */
#include "programming.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "discovery.h"
#include "status.h"

// programDevice turns these into the plan.
int32_t vidFlag = 0;
int32_t pidFlag = 0;
int32_t resetPidFlag = 0;
int32_t lockFlag = 0;

const char productString[] = "nolt Quintavelor";

namespace {

// What a step may need besides the handle.
struct StepInput {
    CP210x_HANDLE hDev;
    // This is a reference to the caller's plan, and baud points into writeSteps' local table, so a
    // StepInput is only good during that call.
    const WritePlan& plan;
    BAUD_CONFIG* baud;
};

struct Step {
    StepTexts texts;
    bool (*condition)(const WritePlan&);
    CP210x_STATUS (*operation)(const StepInput&);
};

bool always(const WritePlan&) { return true; }

// The library takes the text through a pointer to non-const bytes.
CP210x_STATUS setText(CP210x_STATUS(CP210X_API* set)(CP210x_HANDLE, void*, uint8_t, int32_t), CP210x_HANDLE hDev,
                      const char* text) {
    // At most one byte less than the buffer is copied so the terminator fits; a longer text is
    // cut, and the cut length is what the library is told.
    char copy[CP210x_MAX_DEVICE_STRLEN];
    const size_t length = strnlen(text, sizeof copy - 1);
    memcpy(copy, text, length);
    copy[length] = '\0';
    return set(hDev, copy, static_cast<uint8_t>(length), 1);
}

// Table order is the write order. The two product-ID conditions exclude each other, so a plan with
// both pid and resetPid writes no product ID.
const Step steps[] = {
    {{"vendor ID", "VID is set\n", "Kann VID nicht setzen (%s)\n"},
     [](const WritePlan& p) { return p.vid; },
     [](const StepInput& in) { return CP210x_SetVid(in.hDev, writtenVid); }},
    {{"product ID", "PID is set to NOLT\n", "Kann PID nicht setzen (%s)\n"},
     [](const WritePlan& p) { return p.pid && !p.resetPid; },
     [](const StepInput& in) { return CP210x_SetPid(in.hDev, writtenPid); }},
    {{"product-ID reset", "PID is reset to SI-Labs\n", "Kann PID nicht setzen (%s)\n"},
     [](const WritePlan& p) { return p.resetPid && !p.pid; },
     [](const StepInput& in) { return CP210x_SetPid(in.hDev, writtenResetPid); }},
    {{"product string", nullptr, "Kann Productstring nicht setzen (%s)\n"}, always,
     [](const StepInput& in) { return setText(CP210x_SetProductString, in.hDev, productString); }},
    {{"serial number", "SERIAL # is set\n", "Kann Seriennummer nicht setzen (%s)\n"},
     [](const WritePlan& p) { return p.serial != nullptr; },
     [](const StepInput& in) { return setText(CP210x_SetSerialNumber, in.hDev, in.plan.serial); }},
    {{"self-powered", nullptr, "Kann Self-Power-Flag nicht setzen (%s)\n"}, always,
     [](const StepInput& in) { return CP210x_SetSelfPower(in.hDev, writtenSelfPower); }},
    {{"maximum power", nullptr, "Kann Max-Power (0 mA) nicht setzen (%s)\n"}, always,
     [](const StepInput& in) { return CP210x_SetMaxPower(in.hDev, writtenMaxPower); }},
    {{"device version", nullptr, "Kann Versionsnummer nicht setzen (%s)\n"}, always,
     [](const StepInput& in) { return CP210x_SetDeviceVersion(in.hDev, writtenVersion); }},
    {{"baud rates", nullptr, "Kann Baudraten nicht setzen (%s)\n"}, always,
     [](const StepInput& in) { return CP210x_SetBaudRateConfig(in.hDev, in.baud); }},
    // Last, so a bridge is locked only once everything else is in it.
    {{"lock", "device is locked\n", "Kann Device-Lock nicht setzen (%s)\n"},
     [](const WritePlan& p) { return p.lock; },
     [](const StepInput& in) { return CP210x_SetLockValue(in.hDev); }},
};
// chosen tells the lock step by its address, so it must stay the table's last entry.
const Step& lockStep = steps[sizeof steps / sizeof steps[0] - 1];

bool chosen(const Step& step, WriteSteps which) {
    const bool isLock = &step == &lockStep;
    // For allButLock this compares false with isLock, so it keeps every step but the lock; for
    // lockOnly it keeps only the lock.
    return which == WriteSteps::all || (which == WriteSteps::lockOnly) == isLock;
}

// stelloprog's messages: a success line on standard output, a failure on
// standard error.
void printStep(const StepTexts& step, CP210x_STATUS status) {
    if (status != CP210x_SUCCESS) {
        consolePrint(stderr, step.failure, statusText(status));
    } else if (step.success != nullptr) {
        consolePrint(stdout, "%s", step.success);
    }
}

}  // namespace

WriteResult writeSteps(CP210x_HANDLE hDev, const WritePlan& plan, WriteSteps which, StepReport report) {
    // Every entry gets the same four values.
    BAUD_CONFIG baud[NUM_BAUD_CONFIGS] = {};
    for (BAUD_CONFIG& entry : baud) {
        entry.BaudGen = 0xFE5F;
        entry.Timer0Reload = 0xFF63;
        entry.Prescaler = 1;
        entry.BaudRate = 57600;
    }
    const StepInput in = {hDev, plan, baud};
    // A run in which no step is chosen returns success with no step name.
    WriteResult result = {CP210x_SUCCESS, nullptr};
    for (const Step& step : steps) {
        if (!chosen(step, which) || !step.condition(plan)) continue;
        result.status = step.operation(in);
        // The report comes before the break, so the refused step's message is printed too.
        if (report != nullptr) report(step.texts, result.status);
        if (result.status != CP210x_SUCCESS) {
            result.step = step.texts.name;
            break;
        }
    }
    return result;
}

void serialText(int32_t n, char* serial, size_t size) {
    // 1234567 gives "01 234 567"; past 99 999 999 the first group just widens, so 2147483647 gives
    // "2147 483 647".
    snprintf(serial, size, "%02d %03d %03d", n / 1000000, (n / 1000) % 1000, n % 1000);
}

bool serialNumberOf(const std::string& text, int32_t* n) {
    int64_t value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
        // The test runs after every character, so a long run of digits is refused once it passes
        // the 32-bit limit, before int64_t can overflow. Anything but a digit or a space refuses
        // the text.
        if (value > 2147483647 || (c != ' ' && (c < '0' || c > '9'))) return false;
    }
    if (value <= 0) return false;
    char again[CP210x_MAX_SERIAL_STRLEN];
    serialText(static_cast<int32_t>(value), again, sizeof again);
    // The round trip refuses any spacing or digit count that serialText would not write: "1 000
    // 000" reads as 1000000 but writes back as "01 000 000".
    if (text != again) return false;
    *n = static_cast<int32_t>(value);
    return true;
}

int32_t programDevice(int32_t fileSerial) {
    CP210x_HANDLE hDev = nullptr;
    if (CP210x_Open(0, &hDev) != CP210x_SUCCESS) {
        consolePrint(stderr, "Fehler beim \xD6" "ffnen des Devices!\n");
        return -1;
    }

    char serial[CP210x_MAX_SERIAL_STRLEN];
    // When fileSerial is 0 the printed serial comes from deviceSerial, but only a positive
    // fileSerial puts a serial in the plan.
    serialText(fileSerial != 0 ? fileSerial : deviceSerial, serial, sizeof serial);
    consolePrint(stdout, "Serial# '%s'\n", serial);

    const WritePlan plan = {vidFlag != 0, pidFlag != 0, resetPidFlag != 0, lockFlag != 0,
                            fileSerial > 0 ? serial : nullptr};
    const WriteResult result = writeSteps(hDev, plan, WriteSteps::all, printStep);

    // The bridge is closed whatever the steps did, and the status returned is that of the step the
    // run stopped at.
    CP210x_Close(hDev);
    return result.status;
}
