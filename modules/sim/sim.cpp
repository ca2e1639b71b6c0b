// The simulated bridge: the operations of vendor/cp210x.h against bridges
// described in a JSON state file, for tests and for rehearsing a run without
// hardware.
//
// CP210X_SIM_STATE names the file. Each operation takes the file's lock,
// reads it, answers from it, saves it with a write applied and lets the lock
// go, so runs at once interleave without losing a write, and stelloprog-sim
// plugs or unplugs a bridge under the same lock between two operations. Only
// a write saves: a read or a poll of the count leaves the file as it is, so
// it costs one read however long a station runs. A write that can't be
// saved is refused with 3 (Device IO failed): it reports nothing it didn't
// keep. Without the variable there is one factory-fresh CP2102 held in
// memory only.
//
// CP210X_SIM_LOG names the call log: each call answered from a state is
// appended to it as one line ("SetVid(0x10C4) = 0"), under the lock, so its
// lines are in the order the calls were made. The state file holds no log:
// it stays the same size whatever runs against it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modules/extras.h"
#include "modules/sim/state.h"
#include "modules/sim/state_file.h"
#include "vendor/cp1252.h"
#include "vendor/cp210x.h"
#include "vendor/parts.h"

namespace {

using sim::baudTableText;
using sim::Bridge;
using sim::hexWord;
using sim::State;

// What an operation sees: the state, or none when the file can't be read.
struct Sim {
    State state;
    bool readable = true;  // false: no bridge, the count refused with 5, the file left as it is
    bool changed = false;  // an operation that is no write changed the state (a bridge counted back in)
};

// The places in state.bridges of the bridges the listing shows: all but
// those away after a reset, those plugged in front first.
std::vector<size_t> listed(const State& state) {
    std::vector<size_t> places;
    for (const bool front : {true, false}) {
        for (size_t i = 0; i < state.bridges.size(); ++i) {
            if (state.bridges[i].away == 0 && state.bridges[i].front == front) places.push_back(i);
        }
    }
    return places;
}

// The strings a bridge's reads show: those it held at its last reset where
// it shows writes only after one.
const std::string& shownSerial(const Bridge& b) {
    return b.held ? b.heldSerial : b.serial;
}
const std::string& shownProduct(const Bridge& b) {
    return b.held ? b.heldProduct : b.product;
}

// Before a string is written: a bridge that shows it only after a reset
// holds what it shows now.
void holdStrings(Bridge& b) {
    if (!b.stringsAtReset || b.held) return;
    b.heldSerial = b.serial;
    b.heldProduct = b.product;
    b.held = true;
}

// What can go wrong with the files, each told on standard error once until
// its reason changes or the same step has succeeded since.
enum Problem { reading, saving, logging, problemKinds };

struct Module {
    // The handles this process opened and hasn't closed, each with the path
    // of the bridge it opened: a handle follows its bridge wherever the list
    // moves it, as a real handle follows its device when others come and go.
    std::map<uintptr_t, std::string> open;
    uintptr_t lastHandle = 0;
    // The last problem of each kind told on standard error.
    std::string told[problemKinds];
};

Module& module() {
    static Module m;
    return m;
}

// A byte string for the call log: quoted, non-printable bytes as \xNN.
std::string quoted(const std::string& bytes) {
    std::string out = "\"";
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string hexByte(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

void tell(Problem kind, const std::string& file, const std::string& problem) {
    std::string& told = module().told[kind];
    const std::string line = "cp210x-sim: " + file + ": " + problem + "\n";
    if (line == told) return;
    told = line;
    fputs(line.c_str(), stderr);
}

// The call and its answer as a line of the log, in UTF-8 like the state.
void logCall(const std::string& line) {
    const char* log = getenv("CP210X_SIM_LOG");
    if (log == nullptr || *log == '\0') return;
    std::string why;
    if (sim::appendToFile(log, utf8FromCp1252(line) + "\n", why)) {
        module().told[logging].clear();
    } else {
        tell(logging, log, "call not logged: " + why);
    }
}

// An operation's result; `detail` (", value") follows the status in the log.
struct Answer {
    CP210x_STATUS status;
    std::string detail = std::string();
};

// Runs `operation` on the state under the file's lock and logs it as `call`.
// A write that succeeds is saved, or refused with 3 when the save fails;
// nothing else changes the state, so nothing else saves it. A call on a
// state that can't be read is answered without one and not logged.
template <typename Operation>
CP210x_STATUS perform(const std::string& call, bool isWrite, Operation operation) {
    const char* file = getenv("CP210X_SIM_STATE");
    if (file == nullptr || *file == '\0') {
        static Sim memory = [] {
            Sim m;
            m.state.bridges.push_back(sim::factoryBridge(0));
            return m;
        }();
        const Answer answer = operation(memory);
        logCall(call + " = " + std::to_string(answer.status) + answer.detail);
        return answer.status;
    }

    const sim::StateFile held(file);
    Sim current;
    std::string text, why;
    if (held.read(text, why)) {
        try {
            current.state = sim::stateFromText(text);
        } catch (const std::exception& e) {
            why = e.what();
        }
    }
    if (!why.empty()) {
        tell(reading, file, why);
        current.readable = false;
        return operation(current).status;
    }
    module().told[reading].clear();
    const Answer answer = operation(current);
    CP210x_STATUS status = answer.status;
    if ((isWrite && status == CP210x_SUCCESS) || current.changed) {
        if (held.save(sim::textFromState(current.state), why)) {
            module().told[saving].clear();
        } else {
            tell(saving, file, "not saved: " + why);
            status = CP210x_DEVICE_IO_FAILED;
        }
    }
    logCall(call + " = " + std::to_string(status) + answer.detail);
    return status;
}

// The named fault for this operation, bridge first; 0 when none is set.
CP210x_STATUS faultFor(const State& state, const Bridge* b, const std::string& operation) {
    if (b != nullptr) {
        auto it = b->faults.find(operation);
        if (it != b->faults.end()) return it->second;
    }
    auto it = state.faults.find(operation);
    return it != state.faults.end() ? it->second : CP210x_SUCCESS;
}

// Unplugs the bridges `going` names, as a hand pulling them would; true
// when any went.
template <typename Going>
bool unplugged(Sim& sim, Going going) {
    std::vector<Bridge>& bridges = sim.state.bridges;
    const auto gone = std::remove_if(bridges.begin(), bridges.end(), going);
    if (gone == bridges.end()) return false;
    bridges.erase(gone, bridges.end());
    sim.changed = true;
    return true;
}

// The bridge an open handle names into `b`: 1 (invalid handle) for a handle
// this process didn't open or has closed, 255 (device not found) when its
// bridge has left the state since, as a real module answers for a device
// unplugged after the open, never the bridge that took its place.
CP210x_STATUS bridgeOf(Sim& sim, CP210x_HANDLE hDev, Bridge*& b) {
    const uintptr_t handle = reinterpret_cast<uintptr_t>(hDev);
    b = nullptr;
    const auto opened = module().open.find(handle);
    if (opened == module().open.end()) return CP210x_INVALID_HANDLE;
    for (Bridge& bridge : sim.state.bridges) {
        if (bridge.path == opened->second) {
            b = &bridge;
            break;
        }
    }
    if (b == nullptr) return CP210x_DEVICE_NOT_FOUND;
    // Away after its reset, it answers no handle opened before.
    if (b->away != 0) return CP210x_DEVICE_NOT_FOUND;
    return CP210x_SUCCESS;
}

std::string operationOf(const std::string& call) {
    return call.substr(0, call.find('('));
}

// A write as a chip takes it: open handle, named fault, the part's support,
// the arguments, then the lock; `apply` changes the bridge on success, unless
// the bridge only acknowledges that write (ignoredWrites).
template <typename Check, typename Apply>
CP210x_STATUS write(CP210x_HANDLE hDev, const std::string& call, PartAbility needs, Check argumentsOk,
                    Apply apply) {
    return perform(call, true, [&](Sim& sim) -> Answer {
        const std::string operation = operationOf(call);
        Bridge* b = nullptr;
        if (CP210x_STATUS status = bridgeOf(sim, hDev, b)) return {status};
        if (CP210x_STATUS fault = faultFor(sim.state, b, operation)) return {fault};
        if (!partSupports(b->part, needs)) return {CP210x_FUNCTION_NOT_SUPPORTED};
        if (!argumentsOk(*b)) return {CP210x_INVALID_PARAMETER};
        // A locked chip stalls every configuration request.
        if (b->locked) return {CP210x_DEVICE_IO_FAILED};
        if (b->ignoredWrites.count(operation) == 0) apply(*b);
        return {CP210x_SUCCESS};
    });
}

// The bytes of a string argument: single-byte text, or UTF-16LE code units
// (length counts characters) narrowed to bytes.
std::string textArgument(const void* text, uint8_t length, int32_t isText) {
    if (text == nullptr) return std::string();
    const unsigned char* p = static_cast<const unsigned char*>(text);
    if (isText) return std::string(reinterpret_cast<const char*>(p), length);
    std::string bytes;
    for (uint8_t i = 0; i < length; ++i) {
        unsigned unit = p[2 * i] | (p[2 * i + 1] << 8);
        bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
    return bytes;
}

std::string stringCall(const char* name, const std::string& bytes, uint8_t length, int32_t isText) {
    return std::string(name) + "(" + quoted(bytes) + ", " + std::to_string(length) + ", " +
           std::to_string(isText) + ")";
}

// A read as a chip answers it: open handle, named fault, then the pointer
// it fills; `answer` fills it from the bridge and gives the value for the log.
template <typename Value>
CP210x_STATUS readField(CP210x_HANDLE hDev, const std::string& call, bool pointersGiven, Value value) {
    return perform(call, false, [&](Sim& sim) -> Answer {
        Bridge* b = nullptr;
        if (CP210x_STATUS status = bridgeOf(sim, hDev, b)) return {status};
        if (CP210x_STATUS fault = faultFor(sim.state, b, operationOf(call))) return {fault};
        if (!pointersGiven) return {CP210x_INVALID_PARAMETER};
        return {CP210x_SUCCESS, ", " + value(*b)};
    });
}

// A device string into a CP210x_MAX_DEVICE_STRLEN buffer, no terminator:
// single bytes, at most 255 of them as *length is a byte; or UTF-16LE code
// units, at most the 128 the buffer holds. The log shows the characters.
std::string deviceString(const std::string& bytes, void* text, uint8_t* length, int32_t convertToText) {
    const size_t most = convertToText ? UINT8_MAX : CP210x_MAX_DEVICE_STRLEN / 2;
    const std::string answer = bytes.substr(0, most);
    unsigned char* out = static_cast<unsigned char*>(text);
    for (size_t i = 0; i < answer.size(); ++i) {
        if (convertToText) {
            out[i] = static_cast<unsigned char>(answer[i]);
        } else {
            out[2 * i] = static_cast<unsigned char>(answer[i]);
            out[2 * i + 1] = 0;
        }
    }
    *length = static_cast<uint8_t>(answer.size());
    return quoted(answer);
}

}  // namespace

extern "C" {

CP210x_STATUS CP210X_API CP210x_GetNumDevices(uint32_t* count) {
    return perform("GetNumDevices()", false, [&](Sim& sim) -> Answer {
        if (!sim.readable) return {CP210x_GLOBAL_DATA_ERROR};
        if (CP210x_STATUS fault = faultFor(sim.state, nullptr, "GetNumDevices")) return {fault};
        if (count == nullptr) return {CP210x_INVALID_PARAMETER};
        // Each count brings a bridge away after its reset a count nearer:
        // the resetAway-th count after the reset lists it again.
        for (Bridge& b : sim.state.bridges) {
            if (b.away == 0) continue;
            --b.away;
            sim.changed = true;
        }
        *count = static_cast<uint32_t>(listed(sim.state).size());
        unplugged(sim, [](const Bridge& b) { return b.pulledAfterCount && b.away == 0; });
        return {CP210x_SUCCESS, ", count " + std::to_string(*count)};
    });
}

CP210x_STATUS CP210X_API CP210x_GetProductString(uint32_t index, void* buffer, uint32_t selector) {
    const std::string call = "GetProductString(" + std::to_string(index) + ", " + std::to_string(selector) + ")";
    return perform(call, false, [&](Sim& sim) -> Answer {
        std::vector<size_t> places = listed(sim.state);
        // Bridges waiting to be pulled before a serial read go first, but the
        // one the read names.
        const std::string named = index < places.size() ? sim.state.bridges[places[index]].path : std::string();
        if (selector == CP210x_RETURN_SERIAL_NUMBER &&
            unplugged(sim, [&](const Bridge& b) { return b.pulledBeforeSerialRead && b.path != named; })) {
            places = listed(sim.state);
        }
        if (index >= places.size() || buffer == nullptr) return {CP210x_INVALID_PARAMETER};
        const Bridge& b = sim.state.bridges[places[index]];
        if (CP210x_STATUS fault = faultFor(sim.state, &b, "GetProductString")) return {fault};

        const std::string* text = nullptr;
        size_t size = 0;
        switch (selector) {
            case CP210x_RETURN_SERIAL_NUMBER: text = &shownSerial(b); size = CP210x_MAX_SERIAL_STRLEN; break;
            case CP210x_RETURN_DESCRIPTION: text = &shownProduct(b); size = CP210x_MAX_DESCRIPTION_STRLEN; break;
            case CP210x_RETURN_FULL_PATH: text = &b.path; size = CP210x_MAX_PATH_STRLEN; break;
            default: return {CP210x_INVALID_PARAMETER};
        }
        // Never more than the selector's buffer: a string that fills it has no
        // room left for the terminator and gets none.
        const size_t n = text->size() < size ? text->size() : size;
        memcpy(buffer, text->data(), n);
        if (n < size) static_cast<char*>(buffer)[n] = '\0';
        return {CP210x_SUCCESS, ", " + quoted(text->substr(0, n))};
    });
}

CP210x_STATUS CP210X_API CP210x_Open(uint32_t index, CP210x_HANDLE* hDev) {
    return perform("Open(" + std::to_string(index) + ")", false, [&](Sim& sim) -> Answer {
        std::vector<size_t> places = listed(sim.state);
        if (index >= places.size()) return {CP210x_DEVICE_NOT_FOUND};
        // A bridge plugged in front just before the open: the index now names
        // another bridge.
        if (!sim.state.bridges[places[index]].shiftOnOpen.empty()) {
            Bridge plugged;
            plugged.path = sim.state.bridges[places[index]].shiftOnOpen;
            plugged.front = true;
            sim.state.bridges[places[index]].shiftOnOpen.clear();
            sim.state.bridges.push_back(plugged);
            sim.changed = true;
            places = listed(sim.state);
        }
        if (CP210x_STATUS fault = faultFor(sim.state, &sim.state.bridges[places[index]], "Open")) return {fault};
        if (hDev == nullptr) return {CP210x_INVALID_PARAMETER};
        const uintptr_t handle = ++module().lastHandle;
        module().open[handle] = sim.state.bridges[places[index]].path;
        *hDev = reinterpret_cast<CP210x_HANDLE>(handle);
        return {CP210x_SUCCESS};
    });
}

// Closing always lets the handle go, even when the bridge refuses or has gone.
CP210x_STATUS CP210X_API CP210x_Close(CP210x_HANDLE hDev) {
    return perform("Close()", false, [&](Sim& sim) -> Answer {
        Bridge* b = nullptr;
        if (bridgeOf(sim, hDev, b) == CP210x_INVALID_HANDLE) return {CP210x_INVALID_HANDLE};
        module().open.erase(reinterpret_cast<uintptr_t>(hDev));
        return {faultFor(sim.state, b, "Close")};
    });
}

CP210x_STATUS CP210X_API CP210x_SetVid(CP210x_HANDLE hDev, uint16_t vid) {
    return write(
        hDev, "SetVid(" + hexWord(vid) + ")", PartAbility::fieldWrites, [](const Bridge&) { return true; },
        [vid](Bridge& b) { b.vid = vid; });
}

CP210x_STATUS CP210X_API CP210x_SetPid(CP210x_HANDLE hDev, uint16_t pid) {
    return write(
        hDev, "SetPid(" + hexWord(pid) + ")", PartAbility::fieldWrites, [](const Bridge&) { return true; },
        [pid](Bridge& b) { b.pid = pid; });
}

CP210x_STATUS CP210X_API CP210x_SetProductString(CP210x_HANDLE hDev, void* text, uint8_t length,
                                                 int32_t isText) {
    const std::string bytes = textArgument(text, length, isText);
    return write(
        hDev, stringCall("SetProductString", bytes, length, isText), PartAbility::fieldWrites,
        [&](const Bridge& b) { return text != nullptr && length > 0 && length <= b.part->productMax; },
        [&](Bridge& b) {
            holdStrings(b);
            b.product = bytes;
        });
}

CP210x_STATUS CP210X_API CP210x_SetSerialNumber(CP210x_HANDLE hDev, void* text, uint8_t length,
                                                int32_t isText) {
    const std::string bytes = textArgument(text, length, isText);
    return write(
        hDev, stringCall("SetSerialNumber", bytes, length, isText), PartAbility::fieldWrites,
        [&](const Bridge& b) { return text != nullptr && length > 0 && length <= b.part->serialMax; },
        [&](Bridge& b) {
            holdStrings(b);
            b.serial = bytes;
        });
}

CP210x_STATUS CP210X_API CP210x_SetSelfPower(CP210x_HANDLE hDev, int32_t selfPower) {
    return write(
        hDev, "SetSelfPower(" + std::to_string(selfPower) + ")", PartAbility::fieldWrites,
        [](const Bridge&) { return true; }, [selfPower](Bridge& b) { b.selfPowered = selfPower != 0; });
}

CP210x_STATUS CP210X_API CP210x_SetMaxPower(CP210x_HANDLE hDev, uint8_t maxPower) {
    return write(
        hDev, "SetMaxPower(" + std::to_string(maxPower) + ")", PartAbility::fieldWrites,
        [maxPower](const Bridge&) { return maxPower <= maxPowerLimit; },
        [maxPower](Bridge& b) { b.maxPower = maxPower; });
}

CP210x_STATUS CP210X_API CP210x_SetDeviceVersion(CP210x_HANDLE hDev, uint16_t version) {
    return write(
        hDev, "SetDeviceVersion(" + hexWord(version) + ")", PartAbility::fieldWrites,
        [](const Bridge&) { return true; }, [version](Bridge& b) { b.deviceVersion = version; });
}

CP210x_STATUS CP210X_API CP210x_SetBaudRateConfig(CP210x_HANDLE hDev, BAUD_CONFIG* table) {
    std::vector<BAUD_CONFIG> rows;
    if (table != nullptr) rows.assign(table, table + NUM_BAUD_CONFIGS);
    return write(
        hDev, "SetBaudRateConfig(" + baudTableText(rows) + ")", PartAbility::baudTable,
        [table](const Bridge&) { return table != nullptr; },
        [&rows](Bridge& b) { b.baudTable = rows; });
}

CP210x_STATUS CP210X_API CP210x_SetLockValue(CP210x_HANDLE hDev) {
    return write(
        hDev, "SetLockValue()", PartAbility::lock, [](const Bridge&) { return true; },
        [](Bridge& b) { b.locked = true; });
}

CP210x_STATUS CP210X_API CP210x_GetPartNumber(CP210x_HANDLE hDev, uint8_t* partNumber) {
    return readField(hDev, "GetPartNumber()", partNumber != nullptr, [partNumber](const Bridge& b) {
        *partNumber = b.part->number;
        return hexByte(b.part->number);
    });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceVid(CP210x_HANDLE hDev, uint16_t* vid) {
    return readField(hDev, "GetDeviceVid()", vid != nullptr, [vid](const Bridge& b) {
        *vid = b.vid;
        return hexWord(b.vid);
    });
}

CP210x_STATUS CP210X_API CP210x_GetDevicePid(CP210x_HANDLE hDev, uint16_t* pid) {
    return readField(hDev, "GetDevicePid()", pid != nullptr, [pid](const Bridge& b) {
        *pid = b.pid;
        return hexWord(b.pid);
    });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceProductString(CP210x_HANDLE hDev, void* text, uint8_t* length,
                                                       int32_t convertToText) {
    return readField(hDev, "GetDeviceProductString(" + std::to_string(convertToText) + ")",
                     text != nullptr && length != nullptr, [&](const Bridge& b) {
                         return deviceString(shownProduct(b), text, length, convertToText);
                     });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceSerialNumber(CP210x_HANDLE hDev, void* text, uint8_t* length,
                                                      int32_t convertToText) {
    return readField(hDev, "GetDeviceSerialNumber(" + std::to_string(convertToText) + ")",
                     text != nullptr && length != nullptr, [&](const Bridge& b) {
                         return deviceString(shownSerial(b), text, length, convertToText);
                     });
}

CP210x_STATUS CP210X_API CP210x_GetSelfPower(CP210x_HANDLE hDev, int32_t* selfPower) {
    return readField(hDev, "GetSelfPower()", selfPower != nullptr, [selfPower](const Bridge& b) {
        *selfPower = b.selfPowered ? 1 : 0;
        return std::to_string(*selfPower);
    });
}

CP210x_STATUS CP210X_API CP210x_GetMaxPower(CP210x_HANDLE hDev, uint8_t* maxPower) {
    return readField(hDev, "GetMaxPower()", maxPower != nullptr, [maxPower](const Bridge& b) {
        *maxPower = b.maxPower;
        return std::to_string(b.maxPower);
    });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceVersion(CP210x_HANDLE hDev, uint16_t* version) {
    return readField(hDev, "GetDeviceVersion()", version != nullptr, [version](const Bridge& b) {
        *version = b.deviceVersion;
        return hexWord(b.deviceVersion);
    });
}

CP210x_STATUS CP210X_API CP210x_GetLockValue(CP210x_HANDLE hDev, uint8_t* lockValue) {
    return readField(hDev, "GetLockValue()", lockValue != nullptr, [lockValue](const Bridge& b) {
        *lockValue = b.locked ? 1 : 0;
        return std::to_string(*lockValue);
    });
}

// A reset lets a bridge that shows its strings only after one show them,
// and takes it away from the listing for `resetAway` counts; the handle
// stays open until it is closed.
CP210x_STATUS CP210X_API CP210x_Reset(CP210x_HANDLE hDev) {
    return perform("Reset()", false, [&](Sim& sim) -> Answer {
        Bridge* b = nullptr;
        if (CP210x_STATUS status = bridgeOf(sim, hDev, b)) return {status};
        if (CP210x_STATUS fault = faultFor(sim.state, b, "Reset")) return {fault};
        b->away = b->resetAway;
        sim.changed = b->away != 0 || b->held;
        b->held = false;
        return {CP210x_SUCCESS};
    });
}

// --- our own operations (modules/extras.h) ---------------------------------

CP210x_STATUS CP210X_API Stello_DescribeModule(char* text, uint32_t size) {
    if (text == nullptr || size == 0) return CP210x_INVALID_PARAMETER;
    const char* file = getenv("CP210X_SIM_STATE");
    const std::string what = file == nullptr || *file == '\0'
                                 ? std::string("simulated bridge, one factory-fresh CP2102 in memory")
                                 : std::string("simulated bridge, state file ") + file;
    snprintf(text, size, "%s", what.c_str());
    return CP210x_SUCCESS;
}

CP210x_STATUS CP210X_API Stello_AnswersLikeClone(CP210x_HANDLE hDev, int32_t* clone) {
    return perform("AnswersLikeClone()", false, [&](Sim& sim) -> Answer {
        Bridge* b = nullptr;
        if (CP210x_STATUS status = bridgeOf(sim, hDev, b)) return {status};
        if (clone == nullptr) return {CP210x_INVALID_PARAMETER};
        if (!partSupports(b->part, PartAbility::cloneCheck)) return {CP210x_FUNCTION_NOT_SUPPORTED};
        *clone = b->clone ? 1 : 0;
        return {CP210x_SUCCESS, ", " + std::to_string(*clone)};
    });
}

// A simulated bridge has no serial port.
CP210x_STATUS CP210X_API Stello_GetSerialPorts(uint32_t, char*, uint32_t) { return CP210x_FUNCTION_NOT_SUPPORTED; }

// The bridge's "port" where its fixture gives one; else, like a module that
// knows no place, 4.
CP210x_STATUS CP210X_API Stello_GetPlace(uint32_t index, char* text, uint32_t size) {
    return perform("GetPlace(" + std::to_string(index) + ")", false, [&](Sim& sim) -> Answer {
        const std::vector<size_t> places = listed(sim.state);
        if (index >= places.size() || text == nullptr || size == 0) return {CP210x_INVALID_PARAMETER};
        const Bridge& b = sim.state.bridges[places[index]];
        if (b.port.empty()) return {CP210x_FUNCTION_NOT_SUPPORTED};
        snprintf(text, size, "%s", b.port.c_str());
        return {CP210x_SUCCESS, ", " + quoted(b.port)};
    });
}

}  // extern "C"
