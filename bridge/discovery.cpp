/*
 * Lists every CP210x bridge the vendor library reports and keeps a number taken from a serial.
 * listDevices prints the count and warns on none or on more than one. For each device it reads the
 * serial, description and path, and prints them. It then stores serialNumberOf's result in
 * deviceSerial, so after the loop deviceSerial holds the last device's value.
 */
#include "discovery.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "serialnumber.h"
#include "vendor/cp210x.h"

int32_t deviceSerial = 0;

// Keeps only the decimal digits, at most 127 of them, and hands them to decimalValue: for example,
// "AB-12x3" becomes "123".
int32_t serialNumberOf(const char* serial) {
    char buf[128];
    size_t n = 0;
    // Stopping at n + 1 leaves room for the terminator written after the loop.
    for (const char* p = serial; *p != '\0' && n + 1 < sizeof buf; ++p) {
        if (*p >= '0' && *p <= '9') buf[n++] = *p;
    }
    buf[n] = '\0';
    return decimalValue(buf);
}

uint32_t listDevices() {
    // A count the library fails to report stays 0.
    uint32_t count = 0;
    CP210x_GetNumDevices(&count);
    consolePrint(stdout, "Found %d devices\n", static_cast<int>(count));
    if (count == 0) consolePrint(stderr, "Keine CP210x-Devices gefunden!\n");
    if (count > 1) consolePrint(stderr, "Mehr als ein CP210x-Device gefunden!\n");

    for (uint32_t i = 0; i < count; ++i) {
        // One byte beyond what the library may fill, so a string of full
        // length still ends in a terminator.
        char serial[CP210x_MAX_SERIAL_STRLEN + 1];
        char prod[CP210x_MAX_DESCRIPTION_STRLEN + 1];
        char dev[CP210x_MAX_PATH_STRLEN + 1];
        memset(dev, 0, sizeof dev);
        memset(prod, 0, sizeof prod);
        memset(serial, 0, sizeof serial);
        CP210x_GetProductString(i, serial, CP210x_RETURN_SERIAL_NUMBER);
        CP210x_GetProductString(i, prod, CP210x_RETURN_DESCRIPTION);
        CP210x_GetProductString(i, dev, CP210x_RETURN_FULL_PATH);
        serial[sizeof serial - 1] = '\0';
        prod[sizeof prod - 1] = '\0';
        dev[sizeof dev - 1] = '\0';
        consolePrint(stdout, "%d: %s | %s | %s\n", static_cast<int>(i), listedText(serial).c_str(),
                     listedText(prod).c_str(), listedText(dev).c_str());
        // Each pass overwrites the last one's value; with no devices the variable keeps whatever
        // it held before.
        deviceSerial = serialNumberOf(serial);
    }
    return count;
}
