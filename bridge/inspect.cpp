#include "inspect.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/console.h"
#include "status.h"
#include "vendor/cp210x.h"

namespace {

// What a bridge's fields tell beyond their text: for the verdict, for the
// fields read after them, and whether any was read only in part.
struct Facts {
    BridgeFacts bridge;
    bool partKnown = false;  // the part number was read
    bool partlyRead = false;  // a field shows what it read, but not all it asked
    StelloAnswersLikeClone answersLikeClone = nullptr;  // the module's, where it has one
};

// A field reader formats the value it reads into `text`, or returns the
// status that kept it from reading. Some readers also note a fact.
typedef CP210x_STATUS (*FieldReader)(CP210x_HANDLE hDev, Facts* facts, char* text, size_t size);

struct Field {
    const char* label;
    FieldReader read;
};

// Whether the chip answers like a clone, where the module can ask it and
// the part has a way to tell; a note on the part's line, empty for a
// genuine chip or one not asked.
std::string cloneNote(CP210x_HANDLE hDev, Facts* facts) {
    CP210x_STATUS status = CP210x_SUCCESS;
    facts->bridge.clone = askClone(hDev, facts->answersLikeClone, &status);
    switch (facts->bridge.clone) {
        case CloneAnswer::unreadable:
            facts->partlyRead = true;
            return std::string(" (clone or not: ? (") + statusText(status) + "))";
        case CloneAnswer::clone: return " (answers like a clone)";
        default: return std::string();
    }
}

CP210x_STATUS readPart(CP210x_HANDLE hDev, Facts* facts, char* text, size_t size) {
    uint8_t number = 0;
    const CP210x_STATUS status = CP210x_GetPartNumber(hDev, &number);
    if (status != CP210x_SUCCESS) return status;
    facts->partKnown = true;
    facts->bridge.part = partByNumber(number);
    if (facts->bridge.part != nullptr) {
        snprintf(text, size, "%s%s", facts->bridge.part->name, cloneNote(hDev, facts).c_str());
    } else {
        snprintf(text, size, "unknown (0x%02X)", number);
    }
    return status;
}

template <CP210x_STATUS(CP210X_API* get)(CP210x_HANDLE, uint16_t*)>
CP210x_STATUS readId(CP210x_HANDLE hDev, Facts*, char* text, size_t size) {
    uint16_t id = 0;
    const CP210x_STATUS status = get(hDev, &id);
    if (status == CP210x_SUCCESS) snprintf(text, size, "0x%04X", id);
    return status;
}

// The string in quotes, so blanks at either end show; its bytes as the chip
// holds them, but for control bytes, which are shown escaped.
template <CP210x_STATUS(CP210X_API* get)(CP210x_HANDLE, void*, uint8_t*, int32_t)>
CP210x_STATUS readString(CP210x_HANDLE hDev, Facts*, char* text, size_t size) {
    char buffer[CP210x_MAX_DEVICE_STRLEN] = {};
    uint8_t length = 0;
    const CP210x_STATUS status = get(hDev, buffer, &length, 1);
    if (status != CP210x_SUCCESS) return status;
    // A length is at most 255, so it never reaches past the buffer.
    snprintf(text, size, "\"%s\"", escapedControls(buffer, length).c_str());
    return status;
}

CP210x_STATUS readSelfPower(CP210x_HANDLE hDev, Facts*, char* text, size_t size) {
    int32_t selfPower = 0;
    const CP210x_STATUS status = CP210x_GetSelfPower(hDev, &selfPower);
    if (status == CP210x_SUCCESS) snprintf(text, size, "%s", selfPower != 0 ? "yes" : "no");
    return status;
}

CP210x_STATUS readMaxPower(CP210x_HANDLE hDev, Facts*, char* text, size_t size) {
    uint8_t units = 0;
    const CP210x_STATUS status = CP210x_GetMaxPower(hDev, &units);
    if (status == CP210x_SUCCESS) snprintf(text, size, "%u mA", 2u * units);
    return status;
}

CP210x_STATUS readVersion(CP210x_HANDLE hDev, Facts*, char* text, size_t size) {
    uint16_t version = 0;
    const CP210x_STATUS status = CP210x_GetDeviceVersion(hDev, &version);
    if (status == CP210x_SUCCESS) {
        snprintf(text, size, "%X.%02X (0x%04X)", version >> 8, version & 0xFFu, version);
    }
    return status;
}

// Only a part known to have a lock field is asked: on a CP2101, a CP2102N
// or a part not known the request may mean something else, or nothing.
CP210x_STATUS readLock(CP210x_HANDLE hDev, Facts* facts, char* text, size_t size) {
    const PartInfo* part = facts->bridge.part;
    if (part == nullptr) {
        snprintf(text, size, "not read on a part not known");
        return CP210x_SUCCESS;
    }
    if (!part->lock) {
        snprintf(text, size, "not read on a %s", part->name);
        return CP210x_SUCCESS;
    }
    uint8_t value = 0;
    const CP210x_STATUS status = CP210x_GetLockValue(hDev, &value);
    if (status != CP210x_SUCCESS) return status;
    facts->bridge.locked = value != 0;
    snprintf(text, size, "%s", facts->bridge.locked ? "yes" : "no");
    return status;
}

// In this order; the part comes first, since the lock read depends on it.
const Field fields[] = {
    {"part:", readPart},
    {"vendor ID:", readId<CP210x_GetDeviceVid>},
    {"product ID:", readId<CP210x_GetDevicePid>},
    {"product:", readString<CP210x_GetDeviceProductString>},
    {"serial:", readString<CP210x_GetDeviceSerialNumber>},
    {"self-powered:", readSelfPower},
    {"maximum power:", readMaxPower},
    {"device version:", readVersion},
    {"locked:", readLock},
};

void printField(const char* label, const char* value) {
    consolePrint(stdout, "   %-16s%s\n", label, value);
}

// The serial ports the kernel's driver made of bridge `index`, where the
// module can tell: no line at all where it can't; false when it could not
// be read.
bool showSerialPorts(const ModuleView& module, uint32_t index) {
    if (module.serialPorts == nullptr) return true;
    char ports[CP210x_MAX_PATH_STRLEN] = {};
    const CP210x_STATUS status = module.serialPorts(index, ports, sizeof ports);
    if (status == CP210x_FUNCTION_NOT_SUPPORTED) return true;
    char text[CP210x_MAX_PATH_STRLEN + 32];
    if (status != CP210x_SUCCESS) {
        snprintf(text, sizeof text, "? (%s)", statusText(status));
    } else {
        snprintf(text, sizeof text, "%s", ports[0] != '\0' ? ports : "none");
    }
    printField("port:", text);
    return status == CP210x_SUCCESS;
}

// Prints bridge `index`; false when it could not be opened or a field not read.
bool showBridge(const ModuleView& module, uint32_t index) {
    char path[CP210x_MAX_PATH_STRLEN + 1] = {};
    const CP210x_STATUS pathRead = CP210x_GetProductString(index, path, CP210x_RETURN_FULL_PATH);
    path[sizeof path - 1] = '\0';
    if (pathRead != CP210x_SUCCESS) snprintf(path, sizeof path, "? (%s)", statusText(pathRead));
    consolePrint(stdout, "%u: %s\n", static_cast<unsigned>(index), escapedControls(path, strlen(path)).c_str());
    bool allRead = showSerialPorts(module, index) && pathRead == CP210x_SUCCESS;

    CP210x_HANDLE hDev = nullptr;
    const CP210x_STATUS opened = CP210x_Open(index, &hDev);
    if (opened != CP210x_SUCCESS) {
        consolePrint(stdout, "   cannot be opened (%s)\n", statusText(opened));
        return false;
    }
    Facts facts;
    facts.answersLikeClone = module.answersLikeClone;
    for (const Field& field : fields) {
        // Room for a string of the longest with every byte escaped, and its quotes.
        char text[4 * CP210x_MAX_DEVICE_STRLEN + 3] = {};
        const CP210x_STATUS status = field.read(hDev, &facts, text, sizeof text);
        if (status != CP210x_SUCCESS) {
            snprintf(text, sizeof text, "? (%s)", statusText(status));
            allRead = false;
        }
        printField(field.label, text);
    }
    CP210x_Close(hDev);

    printField("stelloprog:", facts.partKnown ? programmability(facts.bridge)
                                              : "not known: the part could not be read");
    return allRead && !facts.partlyRead;
}

// What the module is and where it came from; the vendor's library doesn't
// say what it is. The file names are the system's own bytes, printed as
// they are.
void showModule(const ModuleView& module) {
    if (!module.loaded) {
        printf("Module: none loaded\n");
        return;
    }
    // Room for a state file's path.
    char what[4096] = {};
    if (module.describe == nullptr || module.describe(what, sizeof what) != CP210x_SUCCESS) {
        snprintf(what, sizeof what, "not one of ours (the vendor's library)");
    }
    printf("Module: %s, loaded from %s\n", what, module.file.empty() ? "a file not known" : module.file.c_str());
}

struct Verdict {
    bool (*applies)(const BridgeFacts& bridge);
    const char* text;
    bool takes = false;  // the bridge takes the whole configuration all the same
};

// The first row that applies says it: a part this tool knows first, as the
// others look at it; then what keeps every write out, then a chip it can't
// trust, then in the order of the programming run, so the verdict names
// what would stop it first. None: a plain yes.
const Verdict verdicts[] = {
    {[](const BridgeFacts& b) { return b.part == nullptr; }, "not known: a part this tool does not know"},
    {[](const BridgeFacts& b) { return b.locked; }, "no: the bridge is locked"},
    {[](const BridgeFacts& b) { return b.clone == CloneAnswer::clone; },
     "no: it answers like a clone, and stelloprog can't program a clone with confidence"},
    {[](const BridgeFacts& b) { return b.clone == CloneAnswer::unreadable; },
     "not known: whether it is a clone could not be read"},
    {[](const BridgeFacts& b) { return !b.part->fieldWrites; },
     "no: its configuration is one checksummed block, not written field by field"},
    {[](const BridgeFacts& b) { return !b.part->baudTable; },
     "no: it takes no baud-rate table, where a run stops with \"Function not supported\""},
    {[](const BridgeFacts& b) { return b.part->oneTimeMemory; },
     "once: it keeps its fields in one-time-programmable memory, so a second run may fail", true},
};

}  // namespace

CloneAnswer askClone(CP210x_HANDLE hDev, StelloAnswersLikeClone answersLikeClone, CP210x_STATUS* status) {
    if (answersLikeClone == nullptr) return CloneAnswer::notAsked;
    int32_t clone = 0;
    *status = answersLikeClone(hDev, &clone);
    if (*status == CP210x_FUNCTION_NOT_SUPPORTED) return CloneAnswer::notAsked;
    if (*status != CP210x_SUCCESS) return CloneAnswer::unreadable;
    return clone != 0 ? CloneAnswer::clone : CloneAnswer::genuine;
}

const char* programmability(const BridgeFacts& bridge) {
    for (const Verdict& verdict : verdicts) {
        if (verdict.applies(bridge)) return verdict.text;
    }
    return "yes";
}

const char* refusal(const BridgeFacts& bridge) {
    for (const Verdict& verdict : verdicts) {
        if (verdict.applies(bridge)) return verdict.takes ? nullptr : verdict.text;
    }
    return nullptr;
}

int showBridges(const ModuleView& module) {
    showModule(module);
    uint32_t count = 0;
    const CP210x_STATUS counted = CP210x_GetNumDevices(&count);
    if (counted != CP210x_SUCCESS) {
        consolePrint(stderr, "Cannot count the bridges (%s)\n", statusText(counted));
        return showReadFailed;
    }
    consolePrint(stdout, "Found %u devices\n", static_cast<unsigned>(count));
    if (count == 0) {
        consolePrint(stderr, "Keine CP210x-Devices gefunden!\n");
        return showNoBridge;
    }
    bool allRead = true;
    for (uint32_t i = 0; i < count; ++i) allRead = showBridge(module, i) && allRead;
    return allRead ? showAllRead : showReadFailed;
}
