#include "parts.h"

#include <cstring>

namespace {

// CP2104, CP2105 and CP2109 keep their configuration in one-time-programmable
// memory, which may take a field only once. Only of the CP2102 is it known
// how the genuine chip and its clones answer a two-byte part-number read. CP2108's string limits are not
// documented where we looked; it gets the common ones. CP2102N keeps its
// configuration in a checksummed block that no per-field request reaches, so
// it supports none of them.
const PartInfo parts[] = {
    {0x01, "CP2101", true, false, false, 126, 63, false, false},
    {0x02, "CP2102", true, true, true, 126, 63, false, true},
    {0x03, "CP2103", true, true, true, 126, 63, false, false},
    {0x04, "CP2104", true, false, true, 126, 63, true, false},
    {0x05, "CP2105", true, false, true, 47, 16, true, false},
    {0x08, "CP2108", true, false, true, 126, 63, false, false},
    {0x09, "CP2109", true, true, true, 126, 63, true, false},
    {0x20, "CP2102N-QFN28", false, false, false, 126, 63, false, false},
    {0x21, "CP2102N-QFN24", false, false, false, 126, 63, false, false},
    {0x22, "CP2102N-QFN20", false, false, false, 126, 63, false, false},
};

}  // namespace

bool partSupports(const PartInfo* part, PartAbility ability) {
    if (part == nullptr) return false;
    switch (ability) {
        case PartAbility::fieldWrites: return part->fieldWrites;
        case PartAbility::baudTable: return part->baudTable;
        case PartAbility::lock: return part->lock;
        case PartAbility::cloneCheck: return part->cloneCheck;
    }
    return false;
}

const PartInfo* partByNumber(uint8_t number) {
    for (const PartInfo& part : parts) {
        if (part.number == number) return &part;
    }
    return nullptr;
}

const PartInfo* partByName(const char* name) {
    for (const PartInfo& part : parts) {
        if (strcmp(part.name, name) == 0) return &part;
    }
    // "CP2102N" alone names the most common package.
    if (strcmp(name, "CP2102N") == 0) return partByNumber(0x20);
    return nullptr;
}
