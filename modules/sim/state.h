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
    // After a reset it leaves the listing, as a bridge that enumerates again
    // is away a while: the resetAway-th count lists it again; `away` counts
    // down to that.
    uint8_t resetAway = 0;
    uint8_t away = 0;
    // Opening it plugs a factory-fresh bridge at this path in front of it
    // first, once: the indexes shift between a listing and the open.
    std::string shiftOnOpen;
    bool front = false;  // listed before every bridge without it
    // The next count lists it, then it is pulled: gone before the reads that
    // follow the count, as a bridge unplugged at that moment is.
    bool pulledAfterCount = false;
    // Unplugged just before the next serial read by index (the listing's
    // GetProductString) that names another bridge: pulled between a listing
    // and the open of a bridge behind it, whose index then names nothing.
    bool pulledBeforeSerialRead = false;
    // The USB port it sits in, which stays when its path changes; "": the
    // module can't tell, as the vendor's can't.
    std::string port;
    // Like the real part's string descriptors: its serial and product string
    // read as they were at its last reset (or plugging) until the next one.
    bool stringsAtReset = false;
    bool held = false;  // a write since: these are what the reads show
    std::string heldSerial, heldProduct;
};

struct State {
    std::vector<Bridge> bridges;
    std::map<std::string, CP210x_STATUS> faults;  // for every bridge; GetNumDevices only here
};

bool operator==(const Bridge& a, const Bridge& b);
bool operator==(const State& a, const State& b);

// A factory-fresh CP2102 at place `index` of the list; its device path says
// it is simulated, so no listing mistakes it for a USB node.
Bridge factoryBridge(size_t index);

// Throws std::runtime_error saying what it can't take and where. A "calls"
// key, the call log older files kept in the state, is read and dropped.
State stateFromText(const std::string& text);
std::string textFromState(const State& state);

// One bridge as a JSON object of the keys a bridge of the state file takes,
// read over `start`; `name` ("the bridge given") names it in a message.
// Throws std::runtime_error as stateFromText does.
Bridge bridgeFromText(const std::string& text, const Bridge& start, const std::string& name);
// A bridge as one line of JSON, in the state file's form.
std::string textFromBridge(const Bridge& bridge);

// How the state and the call log write a 16-bit value ("0x10C4") and a
// baud-rate table ("32 x FE5F FF63 1 57600": runs of equal entries joined by ", ").
std::string hexWord(unsigned value);
std::string baudTableText(const std::vector<BAUD_CONFIG>& table);

}  // namespace sim
