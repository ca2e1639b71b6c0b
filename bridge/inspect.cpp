#include "inspect.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "status.h"
#include "vendor/cp210x.h"

namespace {

// What the verdict needs besides the text of the fields.
struct Facts {
    const PartInfo* part = nullptr;
    bool partKnown = false;  // the part number was read
    bool locked = false;
};

// A field reader formats the value it reads into `text`, or returns the
// status that kept it from reading. Some readers also note a fact.
typedef CP210x_STATUS (*FieldReader)(CP210x_HANDLE hDev, Facts* facts, char* text, size_t size);

struct Field {
    const char* label;
    FieldReader read;
};

CP210x_STATUS readPart(CP210x_HANDLE hDev, Facts* facts, char* text, size_t size) {
    uint8_t number = 0;
    const CP210x_STATUS status = CP210x_GetPartNumber(hDev, &number);
    if (status != CP210x_SUCCESS) return status;
    facts->partKnown = true;
    facts->part = partByNumber(number);
    if (facts->part != nullptr) {
        snprintf(text, size, "%s", facts->part->name);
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
    if (facts->part == nullptr) {
        snprintf(text, size, "not read on a part not known");
        return CP210x_SUCCESS;
    }
    if (!facts->part->lock) {
        snprintf(text, size, "not read on a %s", facts->part->name);
        return CP210x_SUCCESS;
    }
    uint8_t value = 0;
    const CP210x_STATUS status = CP210x_GetLockValue(hDev, &value);
    if (status != CP210x_SUCCESS) return status;
    facts->locked = value != 0;
    snprintf(text, size, "%s", facts->locked ? "yes" : "no");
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

// Prints bridge `index`; false when it could not be opened or a field not read.
bool showBridge(uint32_t index) {
    char path[CP210x_MAX_PATH_STRLEN + 1] = {};
    const CP210x_STATUS pathRead = CP210x_GetProductString(index, path, CP210x_RETURN_FULL_PATH);
    path[sizeof path - 1] = '\0';
    if (pathRead != CP210x_SUCCESS) snprintf(path, sizeof path, "? (%s)", statusText(pathRead));
    consolePrint(stdout, "%u: %s\n", static_cast<unsigned>(index), escapedControls(path, strlen(path)).c_str());

    CP210x_HANDLE hDev = nullptr;
    const CP210x_STATUS opened = CP210x_Open(index, &hDev);
    if (opened != CP210x_SUCCESS) {
        consolePrint(stdout, "   cannot be opened (%s)\n", statusText(opened));
        return false;
    }
    Facts facts;
    bool allRead = pathRead == CP210x_SUCCESS;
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

    printField("stelloprog:", facts.partKnown ? programmability(facts.part, facts.locked)
                                              : "not known: the part could not be read");
    return allRead;
}

const char unknownPartVerdict[] = "not known: a part this tool does not know";
const char lockedVerdict[] = "no: the bridge is locked";

struct Verdict {
    bool (*applies)(const PartInfo& part);
    bool refuses;  // the part can't take the whole configuration
    const char* text;
};

// The first row that applies says it; the order is that of the programming
// run, so the verdict names what would stop it first. None: a plain yes.
const Verdict verdicts[] = {
    {[](const PartInfo& p) { return !p.fieldWrites; }, true,
     "no: its configuration is one checksummed block, not written field by field"},
    {[](const PartInfo& p) { return !p.baudTable; }, true,
     "no: it takes no baud-rate table, where a run stops with \"Function not supported\""},
    {[](const PartInfo& p) { return p.oneTimeMemory; }, false,
     "once: it keeps its fields in one-time-programmable memory, so a second run may fail"},
};

}  // namespace

const char* programmability(const PartInfo* part, bool locked) {
    if (part == nullptr) return unknownPartVerdict;
    if (locked) return lockedVerdict;
    for (const Verdict& verdict : verdicts) {
        if (verdict.applies(*part)) return verdict.text;
    }
    return "yes";
}

const char* partRefusal(const PartInfo* part, bool locked) {
    if (part == nullptr) return unknownPartVerdict;
    if (locked) return lockedVerdict;
    for (const Verdict& verdict : verdicts) {
        if (verdict.applies(*part)) return verdict.refuses ? verdict.text : nullptr;
    }
    return nullptr;
}

int showBridges() {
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
    for (uint32_t i = 0; i < count; ++i) allRead = showBridge(i) && allRead;
    return allRead ? showAllRead : showReadFailed;
}
