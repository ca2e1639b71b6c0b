/*
 * Converts between the simulator's JSON state text and its State and Bridge structures, in both
 * directions. Reading parses the text, then readFields checks each key of an object against a
 * table of Field entries (stateFields at the top level, bridgeFields inside each bridge); each
 * entry validates its value and stores it, and any bad key or value throws std::runtime_error with
 * a message naming the value and where it sits. Each bridge starts from factoryBridge(index), so
 * keys left out keep that bridge's starting values. Writing goes through jsonFrom, which writes
 * the core fields every time and the rest only when set. ordered_json keeps keys in insertion
 * order, so saved files list fields in jsonFrom's order.
 */
#include "modules/sim/state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include <nlohmann/json.hpp>

#include "vendor/cp1252.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Every operation of the manufacturing library, without the CP210x_ prefix,
// in the order of vendor/cp210x_operations.txt.
const char* const operationNames[] = {
#include "operation_names.inc"
};

// The count belongs to no bridge, so a fault of it is taken at the top level only.
bool perBridge(const std::string& operation) {
    // GetNumDevices is the only operation left out, so faultsFrom refuses it inside a bridge and
    // leaves it off the names offered there.
    return operation != "GetNumDevices";
}

// The library names each configuration write Set...
bool isWrite(const std::string& operation) {
    // rfind at position 0 tests only the prefix: "SetVid" and "SetLockValue" are writes,
    // "GetDeviceVid" is not.
    return operation.rfind("Set", 0) == 0;
}

std::string baudEntryText(const BAUD_CONFIG& entry) {
    char text[48];
    // For {0xFE5F, 0xFF63, 1, 57600} this gives "FE5F FF63 1 57600", the form baudTableFrom reads
    // back.
    snprintf(text, sizeof text, "%04X %04X %u %u", entry.BaudGen, entry.Timer0Reload, entry.Prescaler,
             static_cast<unsigned>(entry.BaudRate));
    return text;
}

bool sameEntry(const BAUD_CONFIG& a, const BAUD_CONFIG& b) {
    // Other members of BAUD_CONFIG are not compared, so entries that differ only there form one
    // run and compare equal.
    return a.BaudGen == b.BaudGen && a.Timer0Reload == b.Timer0Reload && a.Prescaler == b.Prescaler &&
           a.BaudRate == b.BaudRate;
}

// --- reading ----------------------------------------------------------------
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
    // A negative JSON number is not number_unsigned, so it is refused. The range is checked before
    // get<uint16_t>, which would otherwise truncate.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFF) return value.get<uint16_t>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        // Base 16, so "1234" means 0x1234, not decimal 1234, and a "0x" prefix is accepted.
        // Out-of-range text makes strtoul return ULONG_MAX, which fails the 0xFFFF check.
        unsigned long number = strtoul(text.c_str(), &end, 16);
        // The '-' test is needed because strtoul would negate "-1" into a huge value. *end == '\0'
        // requires the whole text to be consumed, so "12zz" is refused.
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
    // An empty table stands for "factory"; jsonFrom writes an empty table back as "factory".
    if (text == "factory") return table;
    std::istringstream runs(text);
    std::string run;
    // Runs are split on commas, so "2 x FE5F FF63 1 57600, 1 x FFFF FFFF 0 9600" yields three
    // entries.
    while (std::getline(runs, run, ',')) {
        unsigned count = 0, gen = 0, timer = 0, prescaler = 0, rate = 0;
        char times = 0;
        int used = 0;
        // sscanf must fill all six values; %n is not counted in that result. Because " %n" also
        // consumes trailing spaces, used must equal run.size(), which refuses trailing text. Any
        // '-' is refused because %u and %x would silently wrap a negative number.
        if (sscanf(run.c_str(), " %u %c %x %x %u %u %n", &count, &times, &gen, &timer, &prescaler, &rate,
                   &used) != 6 ||
            times != 'x' || static_cast<size_t>(used) != run.size() || run.find('-') != std::string::npos ||
            gen > 0xFFFF || timer > 0xFFFF || prescaler > 0xFF) {
            throw std::runtime_error(name + " is \"" + text +
                                     "\", not \"factory\" or runs of \"N x RELOAD TIMER0 PRESCALER RATE\"");
        }
        // Written as a subtraction so that a huge count cannot overflow table.size() + count. With
        // 30 entries already read, a run of 3 is refused. A count of 0 adds nothing.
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

// The names `accepted` lets pass, joined by ", ", for a message.
template <typename Accepted>
std::string knownNames(Accepted accepted) {
    std::string known;
    // Names are listed in operationNames order.
    for (const char* operation : operationNames) {
        if (accepted(operation)) known += (known.empty() ? "" : ", ") + std::string(operation);
    }
    return known;
}

bool isOperation(const std::string& name) {
    return std::find(std::begin(operationNames), std::end(operationNames), name) != std::end(operationNames);
}

// `where` is "at the top level" or "in bridge N".
std::map<std::string, CP210x_STATUS> faultsFrom(const Json& value, const std::string& where, bool inBridge) {
    if (!value.is_object()) throw wrongValue("\"faults\" " + where, "an object");
    std::map<std::string, CP210x_STATUS> faults;
    for (const auto& item : value.items()) {
        const std::string name = "fault \"" + item.key() + "\" " + where;
        if (!isOperation(item.key())) {
            // At the top level every operation is offered; inside a bridge, GetNumDevices is left
            // out.
            const std::string known = knownNames([inBridge](const std::string& o) { return !inBridge || perBridge(o); });
            throw std::runtime_error("unknown " + name + " (known: " + known + ")");
        }
        // An unknown name is reported before a misplaced one.
        if (inBridge && !perBridge(item.key())) {
            throw std::runtime_error(name + " applies to no single bridge; give it in the top-level \"faults\"");
        }
        const Json& status = item.value();
        // The accepted range is INT32_MIN to INT32_MAX. The unsigned branch is needed because the
        // parser stores large positive numbers as unsigned; 255 and -1 pass, 4294967295 is
        // refused.
        const bool fits = status.is_number_unsigned()
                              ? status.get<uint64_t>() <= INT32_MAX
                              : status.is_number_integer() && status.get<int64_t>() >= INT32_MIN &&
                                    status.get<int64_t>() <= INT32_MAX;
        if (!fits) throw wrongValue(name, "a status (a whole number)");
        faults[item.key()] = status.get<CP210x_STATUS>();
    }
    return faults;
}

std::set<std::string> ignoredWritesFrom(const Json& value, const std::string& name, const std::string& where) {
    if (!value.is_array()) throw wrongValue(name, "a list");
    std::set<std::string> writes;
    // The set removes duplicates, and entries are written back in sorted order.
    for (const Json& item : value) {
        const std::string operation = textValue(item, "an entry of " + name);
        if (!isOperation(operation) || !isWrite(operation)) {
            throw std::runtime_error("unknown write \"" + operation + "\" in \"ignoredWrites\" " + where +
                                     " (known: " + knownNames(isWrite) + ")");
        }
        writes.insert(operation);
    }
    return writes;
}

// The keys an object may hold and how each is read into `Target`; a key
// without `read` is taken and dropped, and not offered in a message.
template <typename Target>
struct Field {
    const char* key;
    // A null read means the key is accepted but its value is ignored.
    void (*read)(Target& target, const Json& value, const std::string& name, const std::string& where);
};

template <typename Target, size_t N>
void readFields(Target& target, const Json& object, const Field<Target> (&fields)[N], const std::string& where) {
    // Keys are handled in document order; the first bad key throws. For example, a top-level
    // "bridge" gives: unknown key "bridge" at the top level (known: bridges, faults).
    for (const auto& item : object.items()) {
        const Field<Target>* field = nullptr;
        std::string known;
        for (const Field<Target>& f : fields) {
            if (item.key() == f.key) field = &f;
            if (f.read != nullptr) known += (known.empty() ? "" : ", ") + std::string(f.key);
        }
        if (field == nullptr) {
            throw std::runtime_error("unknown key \"" + item.key() + "\" " + where + " (known: " + known + ")");
        }
        // The name handed to a reader looks like "\"vid\" in bridge 0".
        if (field->read != nullptr) field->read(target, item.value(), "\"" + item.key() + "\" " + where, where);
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
         // partByName returning nullptr marks an unknown part, which is refused here.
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
    {"ignoredWrites", [](Bridge& b, const Json& v, const std::string& name, const std::string& where) {
         b.ignoredWrites = ignoredWritesFrom(v, name, where);
     }},
    {"clone", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.clone = flagValue(v, name);
     }},
    {"resetAway", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.resetAway = byteValue(v, name);
     }},
    {"away", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.away = byteValue(v, name);
     }},
    {"shiftOnOpen", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.shiftOnOpen = cp1252FromUtf8(textValue(v, name));
     }},
    {"front", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.front = flagValue(v, name);
     }},
    {"pulledAfterCount", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.pulledAfterCount = flagValue(v, name);
     }},
    {"pulledBeforeSerialRead", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.pulledBeforeSerialRead = flagValue(v, name);
     }},
    {"port", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.port = cp1252FromUtf8(textValue(v, name));
     }},
    {"stringsAtReset", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.stringsAtReset = flagValue(v, name);
     }},
    {"heldSerial", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         // Setting either held string sets held, and jsonFrom then writes both, so a file with
         // only heldSerial is saved with heldProduct as well.
         b.heldSerial = cp1252FromUtf8(textValue(v, name));
         b.held = true;
     }},
    {"heldProduct", [](Bridge& b, const Json& v, const std::string& name, const std::string&) {
         b.heldProduct = cp1252FromUtf8(textValue(v, name));
         b.held = true;
     }},
};

const Field<State> stateFields[] = {
    {"bridges", [](State& state, const Json& v, const std::string& name, const std::string&) {
         if (!v.is_array()) throw wrongValue(name, "a list");
         for (size_t i = 0; i < v.size(); ++i) {
             const std::string where = "in bridge " + std::to_string(i);
             if (!v[i].is_object()) throw wrongValue("bridge " + std::to_string(i), "an object");
             // Each bridge starts from factoryBridge(i) before its keys are read, so one without
             // "path" keeps "simulated-bridge-i".
             Bridge b = factoryBridge(i);
             readFields(b, v[i], bridgeFields, where);
             state.bridges.push_back(b);
         }
     }},
    {"faults", [](State& state, const Json& v, const std::string&, const std::string& where) {
         state.faults = faultsFrom(v, where, false);
     }},
    // The call log of older files, which kept it in the state: it grew with
    // every call, so it goes to CP210X_SIM_LOG now.
    {"calls", nullptr},
};

// Parser exceptions become std::runtime_error, so callers catch a single exception type for every
// reading failure.
Json parsed(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // A parse error, or a number too large for any value (out_of_range).
        throw std::runtime_error(e.what());
    }
}

// --- writing ----------------------------------------------------------------

Json jsonFrom(const std::map<std::string, CP210x_STATUS>& faults) {
    Json out = Json::object();
    // Faults are written in the map's sorted key order.
    for (const auto& fault : faults) out[fault.first] = fault.second;
    return out;
}

Json jsonFrom(const Bridge& b) {
    Json out;
    out["serial"] = utf8FromCp1252(b.serial);
    out["product"] = utf8FromCp1252(b.product);
    out["path"] = utf8FromCp1252(b.path);
    out["part"] = b.part->name;
    // hexWord gives text such as "0x1234", which wordValue reads back as hex.
    out["vid"] = hexWord(b.vid);
    out["pid"] = hexWord(b.pid);
    out["selfPowered"] = b.selfPowered;
    out["maxPower"] = b.maxPower;
    out["deviceVersion"] = hexWord(b.deviceVersion);
    out["baudTable"] = b.baudTable.empty() ? std::string("factory") : baudTableText(b.baudTable);
    out["locked"] = b.locked;
    // The fields below are written only when non-empty, true or non-zero, so a plain bridge saves
    // just the core fields.
    if (!b.faults.empty()) out["faults"] = jsonFrom(b.faults);
    if (!b.ignoredWrites.empty()) out["ignoredWrites"] = b.ignoredWrites;
    if (b.clone) out["clone"] = true;
    if (b.resetAway != 0) out["resetAway"] = b.resetAway;
    if (b.away != 0) out["away"] = b.away;
    if (!b.shiftOnOpen.empty()) out["shiftOnOpen"] = utf8FromCp1252(b.shiftOnOpen);
    if (b.front) out["front"] = true;
    if (b.pulledAfterCount) out["pulledAfterCount"] = true;
    if (b.pulledBeforeSerialRead) out["pulledBeforeSerialRead"] = true;
    if (!b.port.empty()) out["port"] = utf8FromCp1252(b.port);
    if (b.stringsAtReset) out["stringsAtReset"] = true;
    if (b.held) {
        out["heldSerial"] = utf8FromCp1252(b.heldSerial);
        out["heldProduct"] = utf8FromCp1252(b.heldProduct);
    }
    return out;
}

}  // namespace

bool operator==(const Bridge& a, const Bridge& b) {
    // baudTable is left out of the tie and compared with sameEntry; the four-iterator std::equal
    // also requires equal lengths.
    return std::tie(a.serial, a.product, a.path, a.part, a.vid, a.pid, a.selfPowered, a.maxPower, a.deviceVersion,
                    a.locked, a.faults, a.ignoredWrites, a.clone, a.resetAway, a.away, a.shiftOnOpen, a.front, a.pulledAfterCount, a.pulledBeforeSerialRead, a.port, a.stringsAtReset, a.held, a.heldSerial, a.heldProduct) ==
               std::tie(b.serial, b.product, b.path, b.part, b.vid, b.pid, b.selfPowered, b.maxPower,
                        b.deviceVersion, b.locked, b.faults, b.ignoredWrites, b.clone, b.resetAway, b.away, b.shiftOnOpen,
                        b.front, b.pulledAfterCount, b.pulledBeforeSerialRead, b.port, b.stringsAtReset, b.held, b.heldSerial, b.heldProduct) &&
           std::equal(a.baudTable.begin(), a.baudTable.end(), b.baudTable.begin(), b.baudTable.end(), sameEntry);
}

bool operator==(const State& a, const State& b) {
    return a.bridges == b.bridges && a.faults == b.faults;
}

Bridge factoryBridge(size_t index) {
    Bridge b;
    // The index makes each starting path distinct: bridge 2 starts as "simulated-bridge-2".
    b.path = "simulated-bridge-" + std::to_string(index);
    return b;
}

State stateFromText(const std::string& text) {
    const Json doc = parsed(text);
    // The document must be an object before any field is read.
    if (!doc.is_object()) throw wrongValue("the top level", "an object");
    State state;
    readFields(state, doc, stateFields, "at the top level");
    return state;
}

Bridge bridgeFromText(const std::string& text, const Bridge& start, const std::string& name) {
    const Json doc = parsed(text);
    if (!doc.is_object()) throw wrongValue(name, "a JSON object");
    // Only keys present in the text change the copy of start; name appears in messages as "in " +
    // name.
    Bridge b = start;
    readFields(b, doc, bridgeFields, "in " + name);
    return b;
}

std::string textFromBridge(const Bridge& bridge) {
    // Compact dump, on a single line.
    return jsonFrom(bridge).dump();
}

std::string textFromState(const State& state) {
    Json doc;
    doc["bridges"] = Json::array();
    for (const Bridge& b : state.bridges) doc["bridges"].push_back(jsonFrom(b));
    if (!state.faults.empty()) doc["faults"] = jsonFrom(state.faults);
    // Indented by two spaces and ending in a newline.
    return doc.dump(2) + "\n";
}

std::string hexWord(unsigned value) {
    char text[8];
    // The 8-byte buffer holds "0xFFFF" and its terminator; the values written here are 16-bit
    // fields.
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string baudTableText(const std::vector<BAUD_CONFIG>& table) {
    std::string text;
    for (size_t i = 0; i < table.size();) {
        size_t run = 1;
        while (i + run < table.size() && sameEntry(table[i], table[i + run])) ++run;
        if (!text.empty()) text += ", ";
        // A table of 32 identical entries becomes "32 x FE5F FF63 1 57600", and alternating runs
        // become "2 x ..., 1 x ...".
        text += std::to_string(run) + " x " + baudEntryText(table[i]);
        i += run;
    }
    return text;
}

}  // namespace sim
