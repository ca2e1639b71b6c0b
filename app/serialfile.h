// The serial-number file: its first line holds the serial number in decimal.
#pragma once

#include <cstdio>

#include "bridge/serialnumber.h"

// The first line of an open file read as a serial number (serialFromText);
// no more of the file is read than that needs.
SerialReading readSerialFile(FILE* file);
