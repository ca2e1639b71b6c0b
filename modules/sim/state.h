// The simulated bridges and their JSON text: read strictly (a key, name or
// value it doesn't know is refused, naming it), written so that reading the
// text back gives the same state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vendor/cp210x.h"
#include "vendor/parts.h"

namespace sim {

// Strings are the bytes the chip holds; in the JSON text each byte is its
// Windows-1252 character.
struct Bridge {
    std::string serial = "0001";
    std::string product = "CP2102 USB to UART Bridge Controller";
    std::string path;  // see factoryBridge
    const PartInfo* part = partByName("CP2102");
    uint16_t vid = 0x10C4;
    uint16_t pid = 0xEA60;
    bool selfPowered = false;
    uint8_t maxPower = 50;  // 2 mA units, as the chip stores it
    uint16_t deviceVersion = 0x0100;
    std::vector<BAUD_CONFIG> baudTable;  // empty: the part's factory table
    bool locked = false;
    std::map<std::string, CP210x_STATUS> faults;  // operation to the status it refuses with
    std::set<std::string> ignoredWrites;          // writes answered with 0 but not kept
    bool clone = false;                           // answers the part-number read like a clone
};

struct State {
    std::vector<Bridge> bridges;
    std::map<std::string, CP210x_STATUS> faults;  // for every bridge; GetNumDevices only here
    std::vector<std::string> calls;               // the call log, oldest first
};

bool operator==(const Bridge& a, const Bridge& b);
bool operator==(const State& a, const State& b);

// A factory-fresh CP2102 at place `index` of the list; its device path says
// it is simulated, so no listing mistakes it for a USB node.
Bridge factoryBridge(size_t index);

// Throws std::runtime_error saying what it can't take and where.
State stateFromText(const std::string& text);
std::string textFromState(const State& state);

// How the state and the call log write a 16-bit value ("0x10C4") and a
// baud-rate table ("32 x FE5F FF63 1 57600": runs of equal entries joined by ", ").
std::string hexWord(unsigned value);
std::string baudTableText(const std::vector<BAUD_CONFIG>& table);

}  // namespace sim
