// What each CP210x part supports, for the modules that stand between the
// tool and a chip. Shared so the simulated bridge refuses what a real one does.
#pragma once

#include <cstdint>

struct PartInfo {
    uint8_t number;        // as the chip reports it (request 0x370B)
    const char* name;      // "CP2102"
    bool fieldWrites;      // vendor ID, product ID, strings, power, version
    bool baudTable;
    bool lock;
    uint8_t productMax;    // longest product string, in characters
    uint8_t serialMax;     // longest serial string, in characters
    bool oneTimeMemory;    // fields kept in one-time-programmable memory
    bool cloneCheck;       // a two-byte read of the part number tells a clone:
                           // the genuine chip answers two bytes, clones one
};

// What a request needs of a part: the per-field writes, the baud-rate table,
// the lock, or the clone check.
enum class PartAbility { fieldWrites, baudTable, lock, cloneCheck };

// Whether `part` takes requests that need `ability`; false for nullptr, a
// part no row knows.
bool partSupports(const PartInfo* part, PartAbility ability);

// The largest maximum power a part takes, in its 2 mA units: 500 mA.
constexpr uint8_t maxPowerLimit = 250;

// nullptr for a number or name no row knows.
const PartInfo* partByNumber(uint8_t number);
const PartInfo* partByName(const char* name);
