// Operations our own modules offer beyond the vendor library's. They are not
// the vendor's: a program looks each one up by name when it runs (dlsym,
// GetProcAddress) and does without it where a module, such as the vendor's
// DLL, has none.
#pragma once

#include <cstdint>

#include "vendor/cp210x.h"

extern "C" {

// What the module is, for people: e.g. "USB module", or "simulated bridge,
// state file /tmp/state.json". Zero-terminated, cut to `size` bytes.
CP210x_STATUS CP210X_API Stello_DescribeModule(char* text, uint32_t size);

// Whether open bridge `hDev` answers like a clone of its part: *clone 1 when
// a two-byte read of its part number comes back with one byte, 0 when with
// two. 4 for a part whose answer to it is not known (all but the CP2102),
// or one whose part number could not be read.
CP210x_STATUS CP210X_API Stello_AnswersLikeClone(CP210x_HANDLE hDev, int32_t* clone);

// The serial ports the kernel's driver made of bridge `index` of the
// listing, e.g. "/dev/ttyUSB0", more than one joined by ", ", "" for none.
// Zero-terminated, cut to `size` bytes. 4 where the module can't tell.
CP210x_STATUS CP210X_API Stello_GetSerialPorts(uint32_t index, char* text, uint32_t size);

// Where bridge `index` of the listing is plugged in, the same after its
// reset or when it is plugged into the same socket again, unlike its path:
// e.g. "1-4.2" (bus 1, root port 4, port 2). Zero-terminated, cut to `size`
// bytes. 4 where the module can't tell.
CP210x_STATUS CP210X_API Stello_GetPlace(uint32_t index, char* text, uint32_t size);

}  // extern "C"

// Their types and names, for a program that looks them up.
typedef CP210x_STATUS(CP210X_API* StelloDescribeModule)(char* text, uint32_t size);
typedef CP210x_STATUS(CP210X_API* StelloAnswersLikeClone)(CP210x_HANDLE hDev, int32_t* clone);
typedef CP210x_STATUS(CP210X_API* StelloGetSerialPorts)(uint32_t index, char* text, uint32_t size);
typedef CP210x_STATUS(CP210X_API* StelloGetPlace)(uint32_t index, char* text, uint32_t size);
#define STELLO_DESCRIBE_MODULE "Stello_DescribeModule"
#define STELLO_ANSWERS_LIKE_CLONE "Stello_AnswersLikeClone"
#define STELLO_GET_SERIAL_PORTS "Stello_GetSerialPorts"
#define STELLO_GET_PLACE "Stello_GetPlace"
