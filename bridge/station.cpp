#include "station.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "inspect.h"
#include "status.h"
#include "vendor/parts.h"

namespace {

StepOutcome passed() {
    return {true, nullptr, CP210x_SUCCESS, std::string()};
}

StepOutcome stopped(const char* step, CP210x_STATUS status, const std::string& detail) {
    return {false, step, status, detail};
}

std::string hex4(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Bytes as the operator and the journal see them: in quotes, control bytes
// as \xNN.
std::string quoted(const char* bytes, size_t length) {
    return "\"" + escapedControls(bytes, length) + "\"";
}

// A field the check reads back: whether the plan wrote it, how it reads as
// text, what was written as text.
struct CheckedField {
    const char* name;
    bool (*written)(const WritePlan& plan);
    CP210x_STATUS (*read)(CP210x_HANDLE hDev, std::string* value);
    std::string (*expected)(const WritePlan& plan);
};

template <CP210x_STATUS(CP210X_API* get)(CP210x_HANDLE, uint16_t*)>
CP210x_STATUS readWord(CP210x_HANDLE hDev, std::string* value) {
    uint16_t word = 0;
    const CP210x_STATUS status = get(hDev, &word);
    *value = hex4(word);
    return status;
}

template <CP210x_STATUS(CP210X_API* get)(CP210x_HANDLE, void*, uint8_t*, int32_t)>
CP210x_STATUS readText(CP210x_HANDLE hDev, std::string* value) {
    char buffer[CP210x_MAX_DEVICE_STRLEN] = {};
    uint8_t length = 0;
    const CP210x_STATUS status = get(hDev, buffer, &length, 1);
    *value = quoted(buffer, length);
    return status;
}

const char* yesNo(bool yes) { return yes ? "yes" : "no"; }

// The plan writes exactly one product ID, or none when it asks for both.
bool writesPid(const WritePlan& p) { return p.pid != p.resetPid; }

bool always(const WritePlan&) { return true; }

const CheckedField checkedFields[] = {
    {"vendor ID", [](const WritePlan& p) { return p.vid; }, readWord<CP210x_GetDeviceVid>,
     [](const WritePlan&) { return hex4(writtenVid); }},
    {"product ID", writesPid, readWord<CP210x_GetDevicePid>,
     [](const WritePlan& p) { return hex4(p.pid ? writtenPid : writtenResetPid); }},
    {"product string", always, readText<CP210x_GetDeviceProductString>,
     [](const WritePlan&) { return quoted(productString, strlen(productString)); }},
    {"serial number", [](const WritePlan& p) { return p.serial != nullptr; },
     readText<CP210x_GetDeviceSerialNumber>,
     [](const WritePlan& p) { return quoted(p.serial, strlen(p.serial)); }},
    {"self-powered", always,
     [](CP210x_HANDLE hDev, std::string* value) {
         int32_t selfPower = 0;
         const CP210x_STATUS status = CP210x_GetSelfPower(hDev, &selfPower);
         *value = yesNo(selfPower != 0);
         return status;
     },
     [](const WritePlan&) { return std::string(yesNo(writtenSelfPower != 0)); }},
    {"maximum power", always,
     [](CP210x_HANDLE hDev, std::string* value) {
         uint8_t units = 0;
         const CP210x_STATUS status = CP210x_GetMaxPower(hDev, &units);
         *value = std::to_string(2 * units) + " mA";
         return status;
     },
     [](const WritePlan&) { return std::to_string(2 * writtenMaxPower) + " mA"; }},
    {"device version", always, readWord<CP210x_GetDeviceVersion>,
     [](const WritePlan&) { return hex4(writtenVersion); }},
    // Nothing locks it before the check; a bridge that reads locked took a
    // write it wasn't given.
    {"lock state", always,
     [](CP210x_HANDLE hDev, std::string* value) {
         uint8_t lock = 0;
         const CP210x_STATUS status = CP210x_GetLockValue(hDev, &lock);
         *value = lock != 0 ? "locked" : "unlocked";
         return status;
     },
     [](const WritePlan&) { return std::string("unlocked"); }},
};

// Reads every field the plan wrote; stops at a read refused, notes the
// first field that differs.
StepOutcome readBack(CP210x_HANDLE hDev, const WritePlan& plan, bool* differs) {
    *differs = false;
    StepOutcome firstDifference = passed();
    for (const CheckedField& field : checkedFields) {
        if (!field.written(plan)) continue;
        std::string value;
        const CP210x_STATUS status = field.read(hDev, &value);
        if (status != CP210x_SUCCESS) {
            return stopped("check", status,
                           std::string(field.name) + " can't be read (" + statusText(status) + ")");
        }
        const std::string expected = field.expected(plan);
        if (value != expected && firstDifference.ok) {
            *differs = true;
            firstDifference = stopped("check", CP210x_SUCCESS,
                                      std::string(field.name) + " reads " + value + ", written " + expected);
        }
    }
    return firstDifference;
}

// After a reset the bridge may leave and come back at a new address, at
// once or a little later: it is taken as back once exactly one bridge has
// shown the same path for settlePolls polls in a row. It may take
// comebackPolls polls in all.
const int pollMilliseconds = 100;
const int settlePolls = 10;
const int comebackPolls = 100;

bool settled(void (*sleepMilliseconds)(int)) {
    std::string lastPath;
    int same = 0;
    for (int poll = 0; poll < comebackPolls; ++poll) {
        sleepMilliseconds(pollMilliseconds);
        const bool one = countBridges() == 1;
        const std::string path = one ? bridgePath() : std::string();
        same = one && path == lastPath ? same + 1 : one ? 1 : 0;
        lastPath = path;
        if (same >= settlePolls) return true;
    }
    return false;
}

}  // namespace

uint32_t countBridges() {
    uint32_t count = 0;
    if (CP210x_GetNumDevices(&count) != CP210x_SUCCESS) return 0;
    return count;
}

std::string bridgePath() {
    char path[CP210x_MAX_PATH_STRLEN + 1] = {};
    if (CP210x_GetProductString(0, path, CP210x_RETURN_FULL_PATH) != CP210x_SUCCESS) return std::string();
    return std::string(path, strnlen(path, CP210x_MAX_PATH_STRLEN));
}

Listing listBridge() {
    char serial[CP210x_MAX_SERIAL_STRLEN + 1] = {};
    Listing listing;
    listing.path = bridgePath();
    if (CP210x_GetProductString(0, serial, CP210x_RETURN_SERIAL_NUMBER) == CP210x_SUCCESS) {
        listing.serial = std::string(serial, strnlen(serial, CP210x_MAX_SERIAL_STRLEN));
    }
    return listing;
}

StepOutcome gateBridge(CP210x_HANDLE* hDev, StelloAnswersLikeClone answersLikeClone, std::string* part) {
    const CP210x_STATUS opened = CP210x_Open(0, hDev);
    if (opened != CP210x_SUCCESS) {
        *hDev = nullptr;
        return stopped("open", opened, std::string("cannot be opened (") + statusText(opened) + ")");
    }
    uint8_t number = 0;
    const CP210x_STATUS partRead = CP210x_GetPartNumber(*hDev, &number);
    if (partRead != CP210x_SUCCESS) {
        return stopped("part number", partRead,
                       std::string("its part number can't be read (") + statusText(partRead) + ")");
    }
    // The facts of stelloprog-show's verdict, read as it reads them.
    BridgeFacts facts;
    facts.part = partByNumber(number);
    char name[32];
    snprintf(name, sizeof name, "unknown (0x%02X)", number);
    *part = facts.part != nullptr ? facts.part->name : name;
    CP210x_STATUS status = CP210x_SUCCESS;
    if (facts.part != nullptr) facts.clone = askClone(*hDev, answersLikeClone, &status);
    if (facts.clone == CloneAnswer::unreadable) {
        return stopped("part", status, std::string(refusal(facts)) + " (" + statusText(status) + ")");
    }
    if (partSupports(facts.part, PartAbility::lock)) {
        uint8_t lock = 0;
        status = CP210x_GetLockValue(*hDev, &lock);
        if (status != CP210x_SUCCESS) {
            return stopped("lock state", status,
                           std::string("its lock state can't be read (") + statusText(status) + ")");
        }
        facts.locked = lock != 0;
    }
    if (const char* refused = refusal(facts)) return stopped(facts.locked ? "lock state" : "part", 0, refused);
    return passed();
}

StepOutcome writeBridge(CP210x_HANDLE hDev, const WritePlan& plan) {
    const WriteResult result = writeSteps(hDev, plan, WriteSteps::allButLock, nullptr);
    if (result.status == CP210x_SUCCESS) return passed();
    return stopped(result.step, result.status, std::string(result.step) + ": " + statusText(result.status));
}

StepOutcome checkBridge(CP210x_HANDLE* hDev, const WritePlan& plan, void (*sleepMilliseconds)(int)) {
    bool differs = false;
    const StepOutcome first = readBack(*hDev, plan, &differs);
    if (!differs) return first;

    // A bridge may show what it was given only once it enumerates again.
    const CP210x_STATUS reset = CP210x_Reset(*hDev);
    CP210x_Close(*hDev);
    *hDev = nullptr;
    if (reset != CP210x_SUCCESS) {
        return stopped(first.step, reset, first.detail + "; no reset to read it again (" + statusText(reset) + ")");
    }
    if (!settled(sleepMilliseconds)) {
        return stopped(first.step, CP210x_DEVICE_NOT_FOUND,
                       first.detail + "; the bridge did not come back after its reset");
    }
    const CP210x_STATUS opened = CP210x_Open(0, hDev);
    if (opened != CP210x_SUCCESS) {
        *hDev = nullptr;
        return stopped(first.step, opened,
                       first.detail + "; cannot be opened after its reset (" + statusText(opened) + ")");
    }
    StepOutcome again = readBack(*hDev, plan, &differs);
    again.detail = again.ok ? "after a reset" : again.detail + " after a reset";
    return again;
}

StepOutcome lockBridge(CP210x_HANDLE hDev) {
    const WritePlan lockPlan = {false, false, false, true, nullptr};
    const WriteResult result = writeSteps(hDev, lockPlan, WriteSteps::lockOnly, nullptr);
    if (result.status != CP210x_SUCCESS) {
        return stopped(result.step, result.status, std::string(result.step) + ": " + statusText(result.status));
    }
    uint8_t lock = 0;
    const CP210x_STATUS read = CP210x_GetLockValue(hDev, &lock);
    if (read != CP210x_SUCCESS) {
        return stopped("lock state", read, std::string("locked, but the lock state can't be read (") +
                                               statusText(read) + ")");
    }
    if (lock == 0) return stopped("lock state", CP210x_SUCCESS, "the lock was taken, but it reads unlocked");
    return passed();
}
