// What the fake libusb offers a fuzz target that links it: devices from a
// JSON text instead of FAKE_LIBUSB_DEVICES, and the control requests they got.
#pragma once

#include <cstddef>
#include <cstdint>

// A control request as it reached a device, and its result: the bytes moved
// or a libusb error; `first` is the first byte read back by an IN request.
struct FakeRequest {
    uint8_t requestType;
    uint16_t value;
    uint16_t length;
    int result;
    uint8_t first;
};

extern "C" {

// The bus holds the devices of `json` (the fake's description) from now on,
// as if they had been plugged in place of the ones before.
void fake_libusb_present(const char* json);

// Every control request since the last fake_libusb_present, in order; valid
// until the next request.
size_t fake_libusb_requests(const FakeRequest** requests);

}  // extern "C"
