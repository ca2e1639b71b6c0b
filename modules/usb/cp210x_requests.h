// What the USB module knows about the CP210x chips, all in one place: which
// USB devices are bridges, every request the module sends with its setup
// fields and payload, what each part accepts, and what a failed transfer
// means as a status. Nothing here does I/O, so each request can be checked
// on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vendor/cp210x.h"
#include "vendor/parts.h"

// Every transfer waits at most this long, so a bridge that stops answering
// ends a step instead of the run.
enum : unsigned { transferTimeoutMs = 1000 };

// The IDs a CP210x bridge shows: vendor 0x10C4 with one of these products
// (the factory ones and the Stellomatikon's own 0x813F).
extern const uint16_t bridgeVendorId;
extern const uint16_t bridgeProductIds[];
extern const size_t bridgeProductIdCount;
bool isBridgeId(uint16_t vid, uint16_t pid);

enum : size_t { baudPayloadSize = NUM_BAUD_CONFIGS * 10 + 2 };

// One control transfer on endpoint 0. An OUT request sends the first
// `length` bytes of `data`; an IN request reads `length` bytes back.
struct ControlRequest {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    uint8_t data[baudPayloadSize];
};

// The read of the part number, one byte back.
ControlRequest partNumberRequest();

// What the answer to partNumberRequest means for an open. `result` is what
// libusb returned for the transfer, `number` the byte read. Only a bridge
// that is gone refuses the open (255). Every other opens, so it can be read,
// but only an answer of exactly one byte that names a known part gives a
// part: a stall, a failed or a short read, or a number no row knows, leaves
// part nullptr, which takes no write. numberStatus is what reading the part
// number reports: 0 with `number` when the chip answered one byte, else why not.
struct PartAnswer {
    CP210x_STATUS status;
    const PartInfo* part;
    CP210x_STATUS numberStatus;
    uint8_t number;
};
PartAnswer partFromAnswer(int result, uint8_t number);

// The read that tells a clone: the part number again, two bytes asked for.
// 4 before anything is built for a part whose answer to it is not known.
CP210x_STATUS cloneCheckRequest(const PartInfo* part, ControlRequest* out);

// What the answer to cloneCheckRequest means: 0 with *clone 1 for one byte
// back, 0 for two; else the status of the failed read.
CP210x_STATUS cloneFromAnswer(int result, int32_t* clone);

// The read of the lock state, one byte back; 4 before anything is built on
// a part without a lock, as for the lock itself.
CP210x_STATUS lockStateRequest(const PartInfo* part, ControlRequest* out);

// The lock value CP210x_GetLockValue reports for the byte the chip answers:
// 0 unlocked, 1 locked.
uint8_t lockValueFromAnswer(uint8_t answer);

// 1 when a configuration's bmAttributes say self-powered, else 0.
int32_t selfPowerFromAttributes(uint8_t attributes);

// Standard GET_DESCRIPTOR of string `index`, US English, up to 255 bytes.
ControlRequest stringDescriptorRequest(uint8_t index);

// The writes. Each gives 0 with `out` filled in, or the status that refuses
// the write before anything goes out: 4 when `part` doesn't take it, 2 for
// a bad argument.
CP210x_STATUS vendorIdRequest(const PartInfo* part, uint16_t vid, ControlRequest* out);
CP210x_STATUS productIdRequest(const PartInfo* part, uint16_t pid, ControlRequest* out);
CP210x_STATUS productStringRequest(const PartInfo* part, const void* text, uint8_t length, int32_t isText,
                                   ControlRequest* out);
CP210x_STATUS serialStringRequest(const PartInfo* part, const void* text, uint8_t length, int32_t isText,
                                  ControlRequest* out);
CP210x_STATUS selfPowerRequest(const PartInfo* part, int32_t selfPower, ControlRequest* out);
CP210x_STATUS maxPowerRequest(const PartInfo* part, uint8_t maxPower, ControlRequest* out);
CP210x_STATUS deviceVersionRequest(const PartInfo* part, uint16_t version, ControlRequest* out);
CP210x_STATUS baudTableRequest(const PartInfo* part, const BAUD_CONFIG* table, ControlRequest* out);
CP210x_STATUS lockRequest(const PartInfo* part, ControlRequest* out);

// The USB string descriptor of `length` characters of `text` into `out`,
// which holds `capacity` bytes: single bytes widened when isText, else
// UTF-16LE code units as given. Returns its size, 2 + 2 * length; 0, with
// nothing written past `capacity`, when it doesn't fit there or in its
// one-byte bLength (more than 126 characters), or when a single byte in
// 0x80-0x9F has no code point of its own.
size_t stringDescriptor(const void* text, uint8_t length, int32_t isText, uint8_t* out, size_t capacity);

// The 32 entries of `table` as the chip takes them, baudPayloadSize bytes.
void baudPayload(const BAUD_CONFIG* table, uint8_t* out);

// What a finished transfer means: `result` as libusb returns it, against
// the `expected` number of bytes.
CP210x_STATUS transferStatus(int result, uint16_t expected);

// What libusb's result of a descriptor read means: 0, or its error.
CP210x_STATUS descriptorStatus(int error);

// What a refused open means.
CP210x_STATUS openStatus(int error);
