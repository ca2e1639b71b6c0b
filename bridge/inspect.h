// Reading back what the attached bridges hold, for stelloprog-show. Nothing
// here writes to a bridge.
#pragma once

#include <cstdint>

#include "vendor/parts.h"

// Exit codes of stelloprog-show.
enum : int {
    showAllRead = 0,
    showNoBridge = 1,
    showReadFailed = 2,  // a bridge could not be opened or a field not read
    showBadUsage = 3,
};

// Lists every attached bridge with the fields it holds and whether
// stelloprog can program it; returns one of the exit codes above.
int showBridges();

// Whether stelloprog can write its whole configuration into a bridge of this
// part (nullptr: a part no row knows) in this lock state, in a few words.
const char* programmability(const PartInfo* part, bool locked);

// That verdict when it keeps a bridge from taking the whole configuration;
// nullptr when it takes it, be it only once.
const char* partRefusal(const PartInfo* part, bool locked);
