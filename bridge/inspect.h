// Reading back what the attached bridges hold, for stelloprog-show. Nothing
// here writes to a bridge.
#pragma once

#include <cstdint>
#include <string>

#include "modules/extras.h"
#include "vendor/parts.h"

// Exit codes of stelloprog-show.
enum : int {
    showAllRead = 0,
    showNoBridge = 1,
    showReadFailed = 2,  // a bridge could not be opened or a field not read
    showBadUsage = 3,
};

// The module stelloprog-show runs on, and those of our own operations it
// has (nullptr where it has none, as the vendor's library).
struct ModuleView {
    bool loaded = false;
    std::string file;  // where it was loaded from; empty when not known
    StelloDescribeModule describe = nullptr;
    StelloAnswersLikeClone answersLikeClone = nullptr;
    StelloGetSerialPorts serialPorts = nullptr;
};

// Names the module, then lists every attached bridge with the fields it
// holds and whether stelloprog can program it; returns one of the exit
// codes above.
int showBridges(const ModuleView& module);

// What could be told of a chip answering its part-number read like a clone.
enum class CloneAnswer { notAsked, genuine, clone, unreadable };

// Whether open bridge hDev answers like a clone, asked through the module's
// operation (nullptr: the module has none); a part the module can't tell
// is not asked. *status gets the refusal of an unreadable answer.
CloneAnswer askClone(CP210x_HANDLE hDev, StelloAnswersLikeClone answersLikeClone, CP210x_STATUS* status);

// What the verdict on a bridge rests on.
struct BridgeFacts {
    const PartInfo* part = nullptr;  // nullptr: a part no row knows
    bool locked = false;
    CloneAnswer clone = CloneAnswer::notAsked;
};

// Whether stelloprog can write its whole configuration into such a bridge,
// in a few words.
const char* programmability(const BridgeFacts& bridge);

// That verdict where it keeps the bridge from taking the whole
// configuration; nullptr where it takes it, be it only once.
const char* refusal(const BridgeFacts& bridge);
