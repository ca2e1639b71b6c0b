#include "station.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "inspect.h"
#include "status.h"
#include "vendor/cp1252.h"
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
    // The serial first: after a reset it tells whether this is the bridge written at all.
    {"serial number", [](const WritePlan& p) { return p.serial != nullptr; },
     readText<CP210x_GetDeviceSerialNumber>,
     [](const WritePlan& p) { return quoted(p.serial, strlen(p.serial)); }},
    {"vendor ID", [](const WritePlan& p) { return p.vid; }, readWord<CP210x_GetDeviceVid>,
     [](const WritePlan&) { return hex4(writtenVid); }},
    {"product ID", writesPid, readWord<CP210x_GetDevicePid>,
     [](const WritePlan& p) { return hex4(p.pid ? writtenPid : writtenResetPid); }},
    {"product string", always, readText<CP210x_GetDeviceProductString>,
     [](const WritePlan&) { return quoted(productString, strlen(productString)); }},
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

}  // namespace

StepOutcome checkBridge(CP210x_HANDLE hDev, const WritePlan& plan, bool* differs) {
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

bool Attached::has(const std::string& path) const {
    for (const std::string& p : paths) {
        if (p == path) return true;
    }
    return false;
}

std::string CountTrouble::see(const Attached& attached) {
    if (attached.ok) {
        told = false;
        return std::string();
    }
    if (told) return std::string();
    told = true;
    return std::string("the bridges can't be counted (") + statusText(attached.status) + "): trying again";
}

std::string anotherBridgeLine(const std::string& path) {
    return "another bridge at " + escapedControls(path.data(), path.size()) + ": remove it";
}

namespace {

CP210x_STATUS pathAt(uint32_t index, std::string* path) {
    char text[CP210x_MAX_PATH_STRLEN + 1] = {};
    const CP210x_STATUS status = CP210x_GetProductString(index, text, CP210x_RETURN_FULL_PATH);
    *path = std::string(text, strnlen(text, CP210x_MAX_PATH_STRLEN));
    return status;
}

Attached listedOnce(StelloGetPlace getPlace, bool* countRead) {
    Attached attached;
    uint32_t count = 0;
    attached.status = CP210x_GetNumDevices(&count);
    *countRead = attached.status == CP210x_SUCCESS;
    for (uint32_t i = 0; attached.status == CP210x_SUCCESS && i < count; ++i) {
        std::string path;
        attached.status = pathAt(i, &path);
        if (attached.status != CP210x_SUCCESS) break;
        attached.paths.push_back(path);
        char place[CP210x_MAX_PATH_STRLEN + 1] = {};
        const bool placed = getPlace != nullptr && getPlace(i, place, sizeof place) == CP210x_SUCCESS && *place != '\0';
        attached.places.push_back(placed ? std::string(place) : path);
    }
    attached.ok = attached.status == CP210x_SUCCESS;
    if (!attached.ok) {
        attached.paths.clear();
        attached.places.clear();
    }
    return attached;
}

// A bridge plugged or pulled since `before` was listed moves the indexes: a
// read or an open at an index that then fails says nothing of the bridge
// the caller meant.
bool changedSince(const Attached& before) {
    const Attached now = attachedBridges();
    return now.ok && now.paths != before.paths;
}

}  // namespace

Attached attachedBridges(StelloGetPlace getPlace) {
    // A bridge pulled between the count and the reads after it leaves an
    // index that names nothing: the bridges changed, they can still be
    // counted. Listed again a few times before it is called trouble.
    Attached attached;
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool countRead = false;
        attached = listedOnce(getPlace, &countRead);
        if (attached.ok || !countRead) break;
    }
    return attached;
}

OpenedBridge openBridgeAt(const std::string& path, CP210x_HANDLE* hDev) {
    *hDev = nullptr;
    OpenedBridge opened;
    // A shift between the listing and the open is met again at once only
    // while bridges keep coming and going; a few tries see it through.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Attached attached = attachedBridges();
        if (!attached.ok) return {attached.status, CP210x_SUCCESS, ""};
        uint32_t index = 0;
        while (index < attached.paths.size() && attached.paths[index] != path) ++index;
        if (index == attached.paths.size()) return {CP210x_DEVICE_NOT_FOUND, CP210x_SUCCESS, ""};
        char listed[CP210x_MAX_SERIAL_STRLEN + 1] = {};
        opened.status = CP210x_GetProductString(index, listed, CP210x_RETURN_SERIAL_NUMBER);
        if (opened.status != CP210x_SUCCESS) {
            if (changedSince(attached)) continue;
            return opened;
        }
        CP210x_HANDLE handle = nullptr;
        opened.status = CP210x_Open(index, &handle);
        if (opened.status != CP210x_SUCCESS) {
            if (changedSince(attached)) continue;
            return opened;
        }
        std::string named;
        const bool samePath = pathAt(index, &named) == CP210x_SUCCESS && named == path;
        opened.serialRead = samePath ? readSerial(handle, &opened.serial) : CP210x_SUCCESS;
        // A serial that can't be read confirms nothing, and the caller
        // refuses the bridge by it before anything is written.
        if (samePath && (opened.serialRead != CP210x_SUCCESS ||
                         opened.serial == std::string(listed, strnlen(listed, CP210x_MAX_SERIAL_STRLEN)))) {
            *hDev = handle;
            return opened;
        }
        CP210x_Close(handle);
    }
    return {CP210x_DEVICE_NOT_FOUND, CP210x_SUCCESS, ""};
}

CP210x_STATUS readSerial(CP210x_HANDLE hDev, std::string* serial) {
    char buffer[CP210x_MAX_DEVICE_STRLEN] = {};
    uint8_t length = 0;
    const CP210x_STATUS status = CP210x_GetDeviceSerialNumber(hDev, buffer, &length, 1);
    serial->assign(buffer, std::min<size_t>(length, sizeof buffer));
    return status;
}

StepOutcome gateBridge(CP210x_HANDLE hDev, StelloAnswersLikeClone answersLikeClone, std::string* part) {
    uint8_t number = 0;
    const CP210x_STATUS partRead = CP210x_GetPartNumber(hDev, &number);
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
    if (facts.part != nullptr) facts.clone = askClone(hDev, answersLikeClone, &status);
    if (facts.clone == CloneAnswer::unreadable) {
        return stopped("part", status, std::string(refusal(facts)) + " (" + statusText(status) + ")");
    }
    if (partSupports(facts.part, PartAbility::lock)) {
        uint8_t lock = 0;
        status = CP210x_GetLockValue(hDev, &lock);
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

Comeback resetAndWait(CP210x_HANDLE hDev, const std::string& path, const std::string& serial,
                      const std::string& before, const Watch& watch) {
    Comeback back;
    back.path = path;
    // What was attached besides this bridge: none of it can be this bridge
    // come back under a new name.
    Attached attached = attachedBridges();
    back.outcome = resetBridge(hDev);
    if (!back.outcome.ok) return back;
    std::set<std::string> named;  // other bridges the operator was told of
    const auto name = [&](const std::string& other) {
        watch.note(anotherBridgeLine(other));
        named.insert(other);
    };
    CountTrouble trouble;
    for (int waited = 0; waited <= watch.patienceMilliseconds; waited += watch.pollMilliseconds) {
        watch.sleepMilliseconds(watch.pollMilliseconds);
        if (watch.poll) watch.poll();
        const Attached now = attachedBridges();
        const std::string told = trouble.see(now);
        if (!told.empty()) watch.note(told);
        if (!now.ok) continue;
        size_t newcomers = 0;
        for (const std::string& candidate : now.paths) newcomers += candidate != path && !attached.has(candidate);
        for (const std::string& candidate : now.paths) {
            const bool own = candidate == path;
            if (!own && (attached.has(candidate) || named.count(candidate) != 0)) continue;
            if (!own && now.has(path)) {
                // Its own path is back: anything new is another bridge.
                name(candidate);
                continue;
            }
            CP210x_HANDLE opened = nullptr;
            OpenedBridge carried;
            if (!answersAt(candidate, &opened, &carried)) continue;
            // Under a new name only the serial just written makes it this
            // bridge, or the one it came with where no other bridge came.
            const bool known = !own && carried.serialRead == CP210x_SUCCESS &&
                               (carried.serial == serial || (carried.serial == before && newcomers == 1));
            if (own || known) {
                back.outcome = passed();
                back.hDev = opened;
                back.path = candidate;
                return back;
            }
            CP210x_Close(opened);
            name(candidate);
        }
        // A bridge named before the reset and gone since is no longer there
        // to rule out.
        attached.paths.erase(std::remove_if(attached.paths.begin(), attached.paths.end(),
                                            [&](const std::string& p) { return !now.has(p); }),
                             attached.paths.end());
    }
    back.outcome = notBack(path, watch);
    return back;
}

StepOutcome resetBridge(CP210x_HANDLE hDev) {
    const CP210x_STATUS reset = CP210x_Reset(hDev);
    CP210x_Close(hDev);
    if (reset != CP210x_SUCCESS) return stopped("reset", reset, std::string("no reset (") + statusText(reset) + ")");
    return passed();
}

StepOutcome notBack(const std::string& path, const Watch& watch) {
    return stopped("reset", CP210x_DEVICE_NOT_FOUND,
                   "the bridge did not answer at " + escapedControls(path.data(), path.size()) + " within " +
                       std::to_string(watch.patienceMilliseconds / 1000) + " s of its reset");
}

bool answersAt(const std::string& path, CP210x_HANDLE* hDev, OpenedBridge* carried) {
    const OpenedBridge opened = openBridgeAt(path, hDev);
    if (carried != nullptr) *carried = opened;
    if (opened.status != CP210x_SUCCESS) return false;
    uint8_t number = 0;
    if (CP210x_GetPartNumber(*hDev, &number) == CP210x_SUCCESS) return true;
    CP210x_Close(*hDev);
    *hDev = nullptr;
    return false;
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
