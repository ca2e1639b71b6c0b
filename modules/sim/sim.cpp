// The simulated bridge: the operations of vendor/cp210x.h against bridges
// described in a JSON state file, for tests and for rehearsing a run without
// hardware.
//
// CP210X_SIM_STATE names the file. It is read at the first call; every call
// is appended to its "calls" list (this run's calls only) and every write that
// succeeds is applied, and the file is saved after each call, so a run's
// effect and order of calls are visible afterwards and the next run starts
// from them. Without the variable there is one factory-fresh CP2102 held in
// memory only. Strings are kept as single bytes; in the file they are the
// Windows-1252 characters of those bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/extras.h"
#include "vendor/cp1252.h"
#include "vendor/cp210x.h"
#include "vendor/parts.h"

namespace {

using Json = nlohmann::ordered_json;

struct Bridge {
    std::string serial = "0001";
    std::string product = "CP2102 USB to UART Bridge Controller";
    std::string path = "/dev/bus/usb/001/002";
    const PartInfo* part = partByName("CP2102");
    uint16_t vid = 0x10C4;
    uint16_t pid = 0xEA60;
    bool selfPowered = false;
    uint8_t maxPower = 50;  // 2 mA units, as the chip stores it
    uint16_t deviceVersion = 0x0100;
    std::vector<BAUD_CONFIG> baudTable;  // empty: the part's factory table
    bool locked = false;
    std::map<std::string, CP210x_STATUS> faults;
    bool open = false;
    bool clone = false;  // answers the part-number read like a clone
};

struct Sim {
    bool loaded = false;
    std::string file;  // empty: built-in bridge, nothing saved
    std::vector<Bridge> bridges;
    std::map<std::string, CP210x_STATUS> faults;  // for every bridge
    std::vector<std::string> calls;
    bool broken = false;  // the state file could not be read
};

// --- text -------------------------------------------------------------------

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

std::string hex4(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string hex2(unsigned value) {
    char text[8];
    snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string baudEntryText(const BAUD_CONFIG& entry) {
    char text[48];
    snprintf(text, sizeof text, "%04X %04X %u %u", entry.BaudGen, entry.Timer0Reload,
             entry.Prescaler, static_cast<unsigned>(entry.BaudRate));
    return text;
}

bool sameEntry(const BAUD_CONFIG& a, const BAUD_CONFIG& b) {
    return a.BaudGen == b.BaudGen && a.Timer0Reload == b.Timer0Reload &&
           a.Prescaler == b.Prescaler && a.BaudRate == b.BaudRate;
}

// "32 x FE5F FF63 1 57600", or runs of equal entries joined by ", ".
std::string baudTableText(const std::vector<BAUD_CONFIG>& table) {
    std::string text;
    for (size_t i = 0; i < table.size();) {
        size_t run = 1;
        while (i + run < table.size() && sameEntry(table[i], table[i + run])) ++run;
        if (!text.empty()) text += ", ";
        text += std::to_string(run) + " x " + baudEntryText(table[i]);
        i += run;
    }
    return text;
}

// --- the state file ---------------------------------------------------------
// Every key is checked: a misspelt field or fault would otherwise rehearse
// nothing, silently. Messages name the value as `name`, e.g. "vid" in bridge 0.

std::runtime_error wrongValue(const std::string& name, const char* wanted) {
    return std::runtime_error(name + " is not " + wanted);
}

std::string textValue(const Json& value, const std::string& name) {
    if (!value.is_string()) throw wrongValue(name, "text");
    return value.get<std::string>();
}

bool flagValue(const Json& value, const std::string& name) {
    if (!value.is_boolean()) throw wrongValue(name, "true or false");
    return value.get<bool>();
}

// A 16-bit field: a number, or hex text.
uint16_t wordValue(const Json& value, const std::string& name) {
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFF) return value.get<uint16_t>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        unsigned long number = strtoul(text.c_str(), &end, 16);
        if (!text.empty() && text[0] != '-' && *end == '\0' && number <= 0xFFFF) {
            return static_cast<uint16_t>(number);
        }
    }
    throw wrongValue(name, "a number or hex text from 0 to 0xFFFF");
}

uint8_t byteValue(const Json& value, const std::string& name) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > 0xFF) {
        throw wrongValue(name, "a number from 0 to 255");
    }
    return value.get<uint8_t>();
}

// The inverse of baudTableText; "factory" is the part's own table.
std::vector<BAUD_CONFIG> baudTableFrom(const std::string& text, const std::string& name) {
    std::vector<BAUD_CONFIG> table;
    if (text == "factory") return table;
    std::istringstream runs(text);
    std::string run;
    while (std::getline(runs, run, ',')) {
        unsigned count = 0, gen = 0, timer = 0, prescaler = 0, rate = 0;
        char times = 0;
        if (sscanf(run.c_str(), " %u %c %x %x %u %u", &count, &times, &gen, &timer, &prescaler,
                   &rate) != 6 || times != 'x') {
            throw std::runtime_error(name + " is \"" + text +
                                     "\", not \"factory\" or runs of \"N x RELOAD TIMER0 PRESCALER RATE\"");
        }
        if (count > NUM_BAUD_CONFIGS - table.size()) {
            throw std::runtime_error(name + " has more than 32 entries");
        }
        BAUD_CONFIG entry = {};
        entry.BaudGen = static_cast<uint16_t>(gen);
        entry.Timer0Reload = static_cast<uint16_t>(timer);
        entry.Prescaler = static_cast<uint8_t>(prescaler);
        entry.BaudRate = rate;
        table.insert(table.end(), count, entry);
    }
    return table;
}

// The operations a fault can name. The count belongs to no bridge, so
// GetNumDevices is taken at the top level only.
const struct {
    const char* operation;
    bool perBridge;
} faultNames[] = {
    {"GetNumDevices", false},
    {"Open", true},
    {"Close", true},
    {"GetProductString", true},
    {"SetVid", true},
    {"SetPid", true},
    {"SetProductString", true},
    {"SetSerialNumber", true},
    {"SetSelfPower", true},
    {"SetMaxPower", true},
    {"SetDeviceVersion", true},
    {"SetBaudRateConfig", true},
    {"SetLockValue", true},
    {"GetPartNumber", true},
    {"GetDeviceVid", true},
    {"GetDevicePid", true},
    {"GetDeviceProductString", true},
    {"GetDeviceSerialNumber", true},
    {"GetSelfPower", true},
    {"GetMaxPower", true},
    {"GetDeviceVersion", true},
    {"GetLockValue", true},
};

// `where` is "at the top level" or "in bridge N".
std::map<std::string, CP210x_STATUS> faultsFrom(const Json& value, const std::string& where,
                                                bool inBridge) {
    if (!value.is_object()) throw wrongValue("\"faults\" " + where, "an object");
    std::string known;
    for (const auto& f : faultNames) {
        if (f.perBridge || !inBridge) known += (known.empty() ? "" : ", ") + std::string(f.operation);
    }
    std::map<std::string, CP210x_STATUS> faults;
    for (const auto& item : value.items()) {
        const std::string name = "fault \"" + item.key() + "\" " + where;
        const auto* row = std::find_if(std::begin(faultNames), std::end(faultNames),
                                       [&](const auto& f) { return item.key() == f.operation; });
        if (row == std::end(faultNames)) {
            throw std::runtime_error("unknown " + name + " (known: " + known + ")");
        }
        if (inBridge && !row->perBridge) {
            throw std::runtime_error(name +
                                     " applies to no single bridge; give it in the top-level \"faults\"");
        }
        const Json& status = item.value();
        const bool fits = status.is_number_unsigned()
                              ? status.get<uint64_t>() <= INT32_MAX
                              : status.is_number_integer() && status.get<int64_t>() >= INT32_MIN &&
                                    status.get<int64_t>() <= INT32_MAX;
        if (!fits) throw wrongValue(name, "a status (a whole number)");
        faults[item.key()] = status.get<CP210x_STATUS>();
    }
    return faults;
}

// The keys an object may hold and how each is read into `Target`.
template <typename Target>
struct Field {
    const char* key;
    void (*read)(Target& target, const Json& value, const std::string& name, const std::string& where);
};

template <typename Target, size_t N>
void readFields(Target& target, const Json& object, const Field<Target> (&fields)[N],
                const std::string& where) {
    for (const auto& item : object.items()) {
        const Field<Target>* field = nullptr;
        std::string known;
        for (const Field<Target>& f : fields) {
            if (item.key() == f.key) field = &f;
            known += (known.empty() ? "" : ", ") + std::string(f.key);
        }
        if (field == nullptr) {
            throw std::runtime_error("unknown key \"" + item.key() + "\" " + where + " (known: " + known +
                                     ")");
        }
        field->read(target, item.value(), "\"" + item.key() + "\" " + where, where);
    }
}

const Field<Bridge> bridgeFields[] = {
    {"serial", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.serial = cp1252FromUtf8(textValue(v, name));
     }},
    {"product", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.product = cp1252FromUtf8(textValue(v, name));
     }},
    {"path", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.path = cp1252FromUtf8(textValue(v, name));
     }},
    {"part", [](Bridge& b, const Json& v, const std::string& name, const std::string& where) {
         const std::string part = textValue(v, name);
         b.part = partByName(part.c_str());
         if (b.part == nullptr) throw std::runtime_error("unknown part \"" + part + "\" " + where);
     }},
    {"vid", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.vid = wordValue(v, name);
     }},
    {"pid", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.pid = wordValue(v, name);
     }},
    {"selfPowered", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.selfPowered = flagValue(v, name);
     }},
    {"maxPower", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.maxPower = byteValue(v, name);
     }},
    {"deviceVersion", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.deviceVersion = wordValue(v, name);
     }},
    {"baudTable", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.baudTable = baudTableFrom(textValue(v, name), name);
     }},
    {"locked", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.locked = flagValue(v, name);
     }},
    {"faults", [](Bridge& b, const Json& v, const std::string&, const std::string& where) {
         b.faults = faultsFrom(v, where, true);
     }},
    {"clone", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.clone = flagValue(v, name);
     }},
};

const Field<Sim> stateFields[] = {
    {"bridges", [](Sim& sim, const Json& v, const std::string& name, const std::string&) {
         if (!v.is_array()) throw wrongValue(name, "a list");
         for (size_t i = 0; i < v.size(); ++i) {
             const std::string where = "in bridge " + std::to_string(i);
             if (!v[i].is_object()) throw wrongValue("bridge " + std::to_string(i), "an object");
             Bridge b;
             readFields(b, v[i], bridgeFields, where);
             sim.bridges.push_back(b);
         }
     }},
    {"faults", [](Sim& sim, const Json& v, const std::string&, const std::string& where) {
         sim.faults = faultsFrom(v, where, false);
     }},
    // The calls of the run that saved the file; this run writes its own.
    {"calls", [](Sim&, const Json&, const std::string&, const std::string&) {}},
};

Json jsonFrom(const std::map<std::string, CP210x_STATUS>& faults) {
    Json out = Json::object();
    for (const auto& fault : faults) out[fault.first] = fault.second;
    return out;
}

Json jsonFrom(const Bridge& b) {
    Json out;
    out["serial"] = utf8FromCp1252(b.serial);
    out["product"] = utf8FromCp1252(b.product);
    out["path"] = utf8FromCp1252(b.path);
    out["part"] = b.part->name;
    out["vid"] = hex4(b.vid);
    out["pid"] = hex4(b.pid);
    out["selfPowered"] = b.selfPowered;
    out["maxPower"] = b.maxPower;
    out["deviceVersion"] = hex4(b.deviceVersion);
    out["baudTable"] = b.baudTable.empty() ? std::string("factory") : baudTableText(b.baudTable);
    out["locked"] = b.locked;
    if (!b.faults.empty()) out["faults"] = jsonFrom(b.faults);
    if (b.clone) out["clone"] = true;
    return out;
}

void save(Sim& sim) {
    if (sim.file.empty() || sim.broken) return;
    Json doc;
    doc["bridges"] = Json::array();
    for (const Bridge& b : sim.bridges) doc["bridges"].push_back(jsonFrom(b));
    if (!sim.faults.empty()) doc["faults"] = jsonFrom(sim.faults);
    doc["calls"] = Json::array();
    for (const std::string& call : sim.calls) doc["calls"].push_back(utf8FromCp1252(call));

    // Written beside the file and renamed over it, so a reader never sees half a state.
    const std::string temp = sim.file + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << '\n';
        if (!out) {
            fprintf(stderr, "cp210x-sim: cannot write %s\n", temp.c_str());
            return;
        }
    }
    if (rename(temp.c_str(), sim.file.c_str()) != 0) {
        remove(sim.file.c_str());
        if (rename(temp.c_str(), sim.file.c_str()) != 0) {
            fprintf(stderr, "cp210x-sim: cannot replace %s\n", sim.file.c_str());
        }
    }
}

void load(Sim& sim) {
    const char* file = getenv("CP210X_SIM_STATE");
    if (file == nullptr || *file == '\0') {
        sim.bridges.push_back(Bridge());
        return;
    }
    sim.file = file;
    try {
        std::ifstream in(sim.file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot be opened");
        const Json doc = Json::parse(in);
        if (!doc.is_object()) throw wrongValue("the top level", "an object");
        readFields(sim, doc, stateFields, "at the top level");
    } catch (const std::exception& e) {
        // A state that can't be read shows no bridge and is left as it is.
        fprintf(stderr, "cp210x-sim: %s: %s\n", sim.file.c_str(), e.what());
        sim.bridges.clear();
        sim.faults.clear();
        sim.broken = true;
    }
}

Sim& state() {
    static Sim sim;
    if (!sim.loaded) {
        sim.loaded = true;
        load(sim);
    }
    return sim;
}

// --- operations -------------------------------------------------------------

CP210x_STATUS record(Sim& sim, const std::string& call, CP210x_STATUS status,
                     const std::string& detail = std::string()) {
    sim.calls.push_back(call + " = " + std::to_string(status) + detail);
    save(sim);
    return status;
}

// The named fault for this operation, bridge first; 0 when none is set.
CP210x_STATUS faultFor(const Sim& sim, const Bridge* b, const std::string& operation) {
    if (b != nullptr) {
        auto it = b->faults.find(operation);
        if (it != b->faults.end()) return it->second;
    }
    auto it = sim.faults.find(operation);
    return it != sim.faults.end() ? it->second : CP210x_SUCCESS;
}

Bridge* bridgeOf(Sim& sim, CP210x_HANDLE hDev) {
    uintptr_t index = reinterpret_cast<uintptr_t>(hDev);
    if (index == 0 || index > sim.bridges.size()) return nullptr;
    Bridge& b = sim.bridges[index - 1];
    return b.open ? &b : nullptr;
}

// A write as a chip takes it: open handle, named fault, the part's support,
// the arguments, then the lock; `apply` changes the bridge on success.
template <typename Check, typename Apply>
CP210x_STATUS write(CP210x_HANDLE hDev, const std::string& call, PartAbility needs, Check argumentsOk,
                    Apply apply) {
    Sim& sim = state();
    Bridge* b = bridgeOf(sim, hDev);
    if (b == nullptr) return record(sim, call, CP210x_INVALID_HANDLE);
    const std::string operation = call.substr(0, call.find('('));
    if (CP210x_STATUS fault = faultFor(sim, b, operation)) return record(sim, call, fault);
    if (!partSupports(b->part, needs)) return record(sim, call, CP210x_FUNCTION_NOT_SUPPORTED);
    if (!argumentsOk(*b)) return record(sim, call, CP210x_INVALID_PARAMETER);
    // A locked chip stalls every configuration request.
    if (b->locked) return record(sim, call, CP210x_DEVICE_IO_FAILED);
    apply(*b);
    return record(sim, call, CP210x_SUCCESS);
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
template <typename Answer>
CP210x_STATUS readField(CP210x_HANDLE hDev, const std::string& call, bool pointersGiven, Answer answer) {
    Sim& sim = state();
    const Bridge* b = bridgeOf(sim, hDev);
    if (b == nullptr) return record(sim, call, CP210x_INVALID_HANDLE);
    const std::string operation = call.substr(0, call.find('('));
    if (CP210x_STATUS fault = faultFor(sim, b, operation)) return record(sim, call, fault);
    if (!pointersGiven) return record(sim, call, CP210x_INVALID_PARAMETER);
    return record(sim, call, CP210x_SUCCESS, ", " + answer(*b));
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
    Sim& sim = state();
    if (sim.broken) return record(sim, "GetNumDevices()", CP210x_GLOBAL_DATA_ERROR);
    if (CP210x_STATUS fault = faultFor(sim, nullptr, "GetNumDevices")) {
        return record(sim, "GetNumDevices()", fault);
    }
    if (count == nullptr) return record(sim, "GetNumDevices()", CP210x_INVALID_PARAMETER);
    *count = static_cast<uint32_t>(sim.bridges.size());
    return record(sim, "GetNumDevices()", CP210x_SUCCESS, ", count " + std::to_string(*count));
}

CP210x_STATUS CP210X_API CP210x_GetProductString(uint32_t index, void* buffer, uint32_t selector) {
    Sim& sim = state();
    const std::string call =
        "GetProductString(" + std::to_string(index) + ", " + std::to_string(selector) + ")";
    if (index >= sim.bridges.size() || buffer == nullptr) {
        return record(sim, call, CP210x_INVALID_PARAMETER);
    }
    const Bridge& b = sim.bridges[index];
    if (CP210x_STATUS fault = faultFor(sim, &b, "GetProductString")) return record(sim, call, fault);

    const std::string* text = nullptr;
    size_t size = 0;
    switch (selector) {
        case CP210x_RETURN_SERIAL_NUMBER: text = &b.serial; size = CP210x_MAX_SERIAL_STRLEN; break;
        case CP210x_RETURN_DESCRIPTION: text = &b.product; size = CP210x_MAX_DESCRIPTION_STRLEN; break;
        case CP210x_RETURN_FULL_PATH: text = &b.path; size = CP210x_MAX_PATH_STRLEN; break;
        default: return record(sim, call, CP210x_INVALID_PARAMETER);
    }
    // Never more than the selector's buffer: a string that fills it has no
    // room left for the terminator and gets none.
    const size_t n = text->size() < size ? text->size() : size;
    memcpy(buffer, text->data(), n);
    if (n < size) static_cast<char*>(buffer)[n] = '\0';
    return record(sim, call, CP210x_SUCCESS, ", " + quoted(text->substr(0, n)));
}

CP210x_STATUS CP210X_API CP210x_Open(uint32_t index, CP210x_HANDLE* hDev) {
    Sim& sim = state();
    const std::string call = "Open(" + std::to_string(index) + ")";
    if (index >= sim.bridges.size()) return record(sim, call, CP210x_DEVICE_NOT_FOUND);
    Bridge& b = sim.bridges[index];
    if (CP210x_STATUS fault = faultFor(sim, &b, "Open")) return record(sim, call, fault);
    if (hDev == nullptr) return record(sim, call, CP210x_INVALID_PARAMETER);
    b.open = true;
    *hDev = reinterpret_cast<CP210x_HANDLE>(static_cast<uintptr_t>(index) + 1);
    return record(sim, call, CP210x_SUCCESS);
}

CP210x_STATUS CP210X_API CP210x_Close(CP210x_HANDLE hDev) {
    Sim& sim = state();
    Bridge* b = bridgeOf(sim, hDev);
    if (b == nullptr) return record(sim, "Close()", CP210x_INVALID_HANDLE);
    if (CP210x_STATUS fault = faultFor(sim, b, "Close")) {
        b->open = false;
        return record(sim, "Close()", fault);
    }
    b->open = false;
    return record(sim, "Close()", CP210x_SUCCESS);
}

CP210x_STATUS CP210X_API CP210x_SetVid(CP210x_HANDLE hDev, uint16_t vid) {
    return write(
        hDev, "SetVid(" + hex4(vid) + ")", PartAbility::fieldWrites, [](const Bridge&) { return true; },
        [vid](Bridge& b) { b.vid = vid; });
}

CP210x_STATUS CP210X_API CP210x_SetPid(CP210x_HANDLE hDev, uint16_t pid) {
    return write(
        hDev, "SetPid(" + hex4(pid) + ")", PartAbility::fieldWrites, [](const Bridge&) { return true; },
        [pid](Bridge& b) { b.pid = pid; });
}

CP210x_STATUS CP210X_API CP210x_SetProductString(CP210x_HANDLE hDev, void* text, uint8_t length,
                                                 int32_t isText) {
    const std::string bytes = textArgument(text, length, isText);
    return write(
        hDev, stringCall("SetProductString", bytes, length, isText), PartAbility::fieldWrites,
        [&](const Bridge& b) { return text != nullptr && length > 0 && length <= b.part->productMax; },
        [&](Bridge& b) { b.product = bytes; });
}

CP210x_STATUS CP210X_API CP210x_SetSerialNumber(CP210x_HANDLE hDev, void* text, uint8_t length,
                                                int32_t isText) {
    const std::string bytes = textArgument(text, length, isText);
    return write(
        hDev, stringCall("SetSerialNumber", bytes, length, isText), PartAbility::fieldWrites,
        [&](const Bridge& b) { return text != nullptr && length > 0 && length <= b.part->serialMax; },
        [&](Bridge& b) { b.serial = bytes; });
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
        hDev, "SetDeviceVersion(" + hex4(version) + ")", PartAbility::fieldWrites,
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
        return hex2(b.part->number);
    });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceVid(CP210x_HANDLE hDev, uint16_t* vid) {
    return readField(hDev, "GetDeviceVid()", vid != nullptr, [vid](const Bridge& b) {
        *vid = b.vid;
        return hex4(b.vid);
    });
}

CP210x_STATUS CP210X_API CP210x_GetDevicePid(CP210x_HANDLE hDev, uint16_t* pid) {
    return readField(hDev, "GetDevicePid()", pid != nullptr, [pid](const Bridge& b) {
        *pid = b.pid;
        return hex4(b.pid);
    });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceProductString(CP210x_HANDLE hDev, void* text, uint8_t* length,
                                                       int32_t convertToText) {
    return readField(hDev, "GetDeviceProductString(" + std::to_string(convertToText) + ")",
                     text != nullptr && length != nullptr, [&](const Bridge& b) {
                         return deviceString(b.product, text, length, convertToText);
                     });
}

CP210x_STATUS CP210X_API CP210x_GetDeviceSerialNumber(CP210x_HANDLE hDev, void* text, uint8_t* length,
                                                      int32_t convertToText) {
    return readField(hDev, "GetDeviceSerialNumber(" + std::to_string(convertToText) + ")",
                     text != nullptr && length != nullptr, [&](const Bridge& b) {
                         return deviceString(b.serial, text, length, convertToText);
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
        return hex4(b.deviceVersion);
    });
}

CP210x_STATUS CP210X_API CP210x_GetLockValue(CP210x_HANDLE hDev, uint8_t* lockValue) {
    return readField(hDev, "GetLockValue()", lockValue != nullptr, [lockValue](const Bridge& b) {
        *lockValue = b.locked ? 1 : 0;
        return std::to_string(*lockValue);
    });
}

// --- our own operations (modules/extras.h) ---------------------------------

CP210x_STATUS CP210X_API Stello_DescribeModule(char* text, uint32_t size) {
    if (text == nullptr || size == 0) return CP210x_INVALID_PARAMETER;
    const Sim& sim = state();
    const std::string what = sim.file.empty() ? "simulated bridge, one factory-fresh CP2102 in memory"
                                              : "simulated bridge, state file " + sim.file;
    snprintf(text, size, "%s", what.c_str());
    return CP210x_SUCCESS;
}

CP210x_STATUS CP210X_API Stello_AnswersLikeClone(CP210x_HANDLE hDev, int32_t* clone) {
    Sim& sim = state();
    const Bridge* b = bridgeOf(sim, hDev);
    if (b == nullptr) return record(sim, "AnswersLikeClone()", CP210x_INVALID_HANDLE);
    if (clone == nullptr) return record(sim, "AnswersLikeClone()", CP210x_INVALID_PARAMETER);
    if (!partSupports(b->part, PartAbility::cloneCheck)) {
        return record(sim, "AnswersLikeClone()", CP210x_FUNCTION_NOT_SUPPORTED);
    }
    *clone = b->clone ? 1 : 0;
    return record(sim, "AnswersLikeClone()", CP210x_SUCCESS, ", " + std::to_string(*clone));
}

// A simulated bridge has no serial port.
CP210x_STATUS CP210X_API Stello_GetSerialPorts(uint32_t, char*, uint32_t) { return CP210x_FUNCTION_NOT_SUPPORTED; }

}  // extern "C"
