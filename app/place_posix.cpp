#include "place.h"

// On Linux the USB module reads the port from the bus itself.
StelloGetPlace systemPlaceOperation() {
    return nullptr;
}
