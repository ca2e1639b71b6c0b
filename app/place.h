// Where the system says a bridge is plugged in, for a module that can't tell.
#pragma once

#include "modules/extras.h"

// An operation with Stello_GetPlace's contract that asks the system itself,
// by the bridge's path; nullptr where the system keeps no such record apart
// from the module.
StelloGetPlace systemPlaceOperation();
