// Each request the module can send, field by field, and each refusal.
#include "cp210x_requests.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <fstream>
#include <iterator>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Only the first `length` bytes count, so a builder that fills `data` past its length is not
// caught here, and a setup-only write compares as an empty vector.
std::vector<uint8_t> sent(const ControlRequest& r) { return std::vector<uint8_t>(r.data, r.data + r.length); }

// Narrows each value to a byte, so character literals and hex values can share one list, as the
// string descriptor rows need.
std::vector<uint8_t> hexBytes(std::initializer_list<unsigned> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

// Both halves must match: 0xEA62 and 0x8140 sit beside listed products under the right vendor, and
// 0x813F under 0x10C5 is refused, so a check on the product alone would fail.
TEST(BridgeIds, OnlyVendor10C4WithAKnownProduct) {
    const struct {
        uint16_t vid, pid;
        bool bridge;
    } rows[] = {
        {0x10C4, 0xEA60, true},  {0x10C4, 0xEA61, true},  {0x10C4, 0xEA63, true},  {0x10C4, 0xEA70, true},
        {0x10C4, 0xEA71, true},  {0x10C4, 0xEA7A, true},  {0x10C4, 0xEA7B, true},  {0x10C4, 0x813F, true},
        {0x10C4, 0xEA62, false}, {0x10C4, 0x0000, false}, {0x10C4, 0x8140, false}, {0x0403, 0xEA60, false},
        {0x10C5, 0x813F, false}, {0x0000, 0x0000, false},
    };
    for (const auto& row : rows) {
        // Printed in hex so a failing row reads as the vid:pid pair in the table.
        EXPECT_EQ(isBridgeId(row.vid, row.pid), row.bridge) << std::hex << row.vid << ":" << row.pid;
    }
}

// 0xC0 is a vendor IN request to the device, the setup the part number, clone and lock-state reads
// all share.
TEST(Requests, PartNumberAndStringReads) {
    const ControlRequest part = partNumberRequest();
    EXPECT_EQ(part.requestType, 0xC0);
    EXPECT_EQ(part.request, 0xFF);
    EXPECT_EQ(part.value, 0x370B);
    EXPECT_EQ(part.index, 0);
    EXPECT_EQ(part.length, 1);

    // The descriptor type, 3, goes in the high byte of wValue and the string index in the low
    // byte, so index 3 gives 0x0303. wIndex 0x0409 is the US English language ID.
    const ControlRequest serial = stringDescriptorRequest(3);
    EXPECT_EQ(serial.requestType, 0x80);
    EXPECT_EQ(serial.request, 0x06);
    EXPECT_EQ(serial.value, 0x0303);
    EXPECT_EQ(serial.index, 0x0409);
    EXPECT_EQ(serial.length, 255);

    // Same setup as the part number read except for length 2; only how many bytes come back tells
    // a clone.
    ControlRequest clone;
    ASSERT_EQ(cloneCheckRequest(partByName("CP2102"), &clone), CP210x_SUCCESS);
    EXPECT_EQ(clone.requestType, 0xC0);
    EXPECT_EQ(clone.request, 0xFF);
    EXPECT_EQ(clone.value, 0x370B);
    EXPECT_EQ(clone.index, 0);
    EXPECT_EQ(clone.length, 2);

    // wValue 0x370A is the same as the lock write further down, here read back as one byte.
    ControlRequest lock;
    ASSERT_EQ(lockStateRequest(partByName("CP2102"), &lock), CP210x_SUCCESS);
    EXPECT_EQ(lock.requestType, 0xC0);
    EXPECT_EQ(lock.request, 0xFF);
    EXPECT_EQ(lock.value, 0x370A);
    EXPECT_EQ(lock.index, 0);
    EXPECT_EQ(lock.length, 1);
}

// Only 0xFF reads as unlocked; every other byte, 0x00 and 0x01 included, counts as locked.
TEST(Answers, LockStateAndPowerAttributes) {
    const struct {
        uint8_t answer, lockValue;
    } locks[] = {{0xFF, 0}, {0x00, 1}, {0xF0, 1}, {0xFE, 1}, {0x01, 1}};
    for (const auto& row : locks) EXPECT_EQ(lockValueFromAnswer(row.answer), row.lockValue) << int(row.answer);

    // Only bit 6 (0x40) decides: 0xA0 has bits 7 and 5 set but not 6 and reads as bus-powered,
    // while 0x40 alone reads as self-powered.
    const struct {
        uint8_t attributes;
        int32_t selfPower;
    } powers[] = {{0x80, 0}, {0xC0, 1}, {0xE0, 1}, {0xA0, 0}, {0x40, 1}, {0x00, 0}};
    for (const auto& row : powers) {
        EXPECT_EQ(selfPowerFromAttributes(row.attributes), row.selfPower) << int(row.attributes);
    }
}

// 16 and 10 characters, the lengths the string writes below pass, so the whole text goes out.
const char productText[] = "nolt Quintavelor";
const char serialText[] = "12 345 678";
// On the wire this entry becomes FE 5F FF 63 01 00 00 E1 00 00: each 16-bit field high byte first,
// the byte, one zero, then 57600 (0xE100) low byte first.
const BAUD_CONFIG baudEntry = {0xFE5F, 0xFF63, 1, {0, 0, 0}, 57600};

// A full table of NUM_BAUD_CONFIGS copies of one entry; tests then overwrite single entries.
std::vector<BAUD_CONFIG> baudTable(const BAUD_CONFIG& entry) {
    return std::vector<BAUD_CONFIG>(NUM_BAUD_CONFIGS, entry);
}

// Every write the tool makes, on a CP2102, as it goes on the wire.
TEST(Requests, WritesOfTheFullRun) {
    const PartInfo* cp2102 = partByName("CP2102");
    std::vector<BAUD_CONFIG> table = baudTable(baudEntry);
    std::vector<uint8_t> baudWire;
    // 32 entries of 10 bytes plus two trailing zeros give 322 bytes, baudPayloadSize.
    for (size_t i = 0; i < NUM_BAUD_CONFIGS; ++i) {
        for (unsigned b : {0xFE, 0x5F, 0xFF, 0x63, 0x01, 0x00, 0x00, 0xE1, 0x00, 0x00}) baudWire.push_back(uint8_t(b));
    }
    baudWire.push_back(0);
    baudWire.push_back(0);

    // Setup-only writes carry their value in wValue or wIndex with no data; the string and baud
    // writes carry a payload with wIndex 0.
    const struct {
        const char* name;
        std::function<CP210x_STATUS(ControlRequest*)> build;
        uint16_t value, index;
        std::vector<uint8_t> data;
    } rows[] = {
        {"vendor ID", [&](ControlRequest* r) { return vendorIdRequest(cp2102, 0x10C4, r); }, 0x3701, 0x10C4, {}},
        {"product ID", [&](ControlRequest* r) { return productIdRequest(cp2102, 0x813F, r); }, 0x3702, 0x813F, {}},
        {"product ID reset", [&](ControlRequest* r) { return productIdRequest(cp2102, 0xEA60, r); }, 0x3702, 0xEA60,
         {}},
        {"product string",
         [&](ControlRequest* r) { return productStringRequest(cp2102, productText, 16, 1, r); }, 0x3703, 0,
         hexBytes({0x22, 0x03, 'n', 0, 'o', 0, 'l', 0, 't', 0, ' ', 0, 'Q', 0, 'u', 0, 'i', 0, 'n', 0, 't', 0,
                   'a', 0, 'v', 0, 'e', 0, 'l', 0, 'o', 0, 'r', 0})},
        {"serial string",
         [&](ControlRequest* r) { return serialStringRequest(cp2102, serialText, 10, 1, r); }, 0x3704, 0,
         hexBytes({0x16, 0x03, '1', 0, '2', 0, ' ', 0, '3', 0, '4', 0, '5', 0, ' ', 0, '6', 0, '7', 0, '8', 0})},
        {"self-powered", [&](ControlRequest* r) { return selfPowerRequest(cp2102, 1, r); }, 0x3705, 0xC0, {}},
        {"any true value is self-powered", [&](ControlRequest* r) { return selfPowerRequest(cp2102, 7, r); },
         0x3705, 0xC0, {}},
        {"bus-powered", [&](ControlRequest* r) { return selfPowerRequest(cp2102, 0, r); }, 0x3705, 0x80, {}},
        {"0 mA", [&](ControlRequest* r) { return maxPowerRequest(cp2102, 0, r); }, 0x3706, 0, {}},
        {"500 mA", [&](ControlRequest* r) { return maxPowerRequest(cp2102, 250, r); }, 0x3706, 250, {}},
        {"version 1.00", [&](ControlRequest* r) { return deviceVersionRequest(cp2102, 0x0100, r); }, 0x3707, 0x0100,
         {}},
        {"baud table", [&](ControlRequest* r) { return baudTableRequest(cp2102, table.data(), r); }, 0x3709, 0,
         baudWire},
        {"lock", [&](ControlRequest* r) { return lockRequest(cp2102, r); }, 0x370A, 0x00F0, {}},
    };
    // The string payloads start with bLength: 0x22 = 2 + 2 * 16 for the product, 0x16 = 2 + 2 * 10
    // for the serial. Self-power maps any nonzero to 0xC0 and 0 to 0x80, and max power passes
    // through as given, 250 for the row named 500 mA.
    for (const auto& row : rows) {
        ControlRequest r;
        // Filled with 0xEE so any field the builder leaves unset shows up as a mismatch instead of
        // passing on a lucky zero.
        memset(&r, 0xEE, sizeof r);
        ASSERT_EQ(row.build(&r), CP210x_SUCCESS) << row.name;
        EXPECT_EQ(r.requestType, 0x40) << row.name;
        EXPECT_EQ(r.request, 0xFF) << row.name;
        EXPECT_EQ(r.value, row.value) << row.name;
        EXPECT_EQ(r.index, row.index) << row.name;
        // Must equal the payload size exactly, 0 for every setup-only write.
        EXPECT_EQ(r.length, row.data.size()) << row.name;
        EXPECT_EQ(sent(r), row.data) << row.name;
    }
}

// What each part takes: 0, or 4 before anything is built. The lock-state
// read goes only where the lock may.
TEST(Requests, GatedByPart) {
    std::vector<BAUD_CONFIG> table = baudTable(baudEntry);
    // The order here is the column order of `expected` below; adding a request means adding a
    // column to every row.
    const std::function<CP210x_STATUS(const PartInfo*, ControlRequest*)> writes[] = {
        [](const PartInfo* p, ControlRequest* r) { return vendorIdRequest(p, 0x10C4, r); },
        [](const PartInfo* p, ControlRequest* r) { return productIdRequest(p, 0x813F, r); },
        [](const PartInfo* p, ControlRequest* r) { return productStringRequest(p, productText, 16, 1, r); },
        [](const PartInfo* p, ControlRequest* r) { return serialStringRequest(p, serialText, 10, 1, r); },
        [](const PartInfo* p, ControlRequest* r) { return selfPowerRequest(p, 1, r); },
        [](const PartInfo* p, ControlRequest* r) { return maxPowerRequest(p, 0, r); },
        [](const PartInfo* p, ControlRequest* r) { return deviceVersionRequest(p, 0x0100, r); },
        [&](const PartInfo* p, ControlRequest* r) { return baudTableRequest(p, table.data(), r); },
        [](const PartInfo* p, ControlRequest* r) { return lockRequest(p, r); },
        [](const PartInfo* p, ControlRequest* r) { return lockStateRequest(p, r); },
        [](const PartInfo* p, ControlRequest* r) { return cloneCheckRequest(p, r); },
    };
    // Compared against CP210x_STATUS, so both are plain ints taken from the status constants.
    const int ok = CP210x_SUCCESS, no = CP210x_FUNCTION_NOT_SUPPORTED;
    const struct {
        int number;  // -1: a part number no row knows
        int expected[11];  // vid, pid, product, serial, self-powered, max power, version, baud, lock, lock state,
                           // clone check
    } rows[] = {
        {0x01, {ok, ok, ok, ok, ok, ok, ok, no, no, no, no}}, {0x02, {ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, ok}},
        {0x03, {ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, no}}, {0x04, {ok, ok, ok, ok, ok, ok, ok, no, ok, ok, no}},
        {0x05, {ok, ok, ok, ok, ok, ok, ok, no, ok, ok, no}}, {0x08, {ok, ok, ok, ok, ok, ok, ok, no, ok, ok, no}},
        {0x09, {ok, ok, ok, ok, ok, ok, ok, ok, ok, ok, no}}, {0x20, {no, no, no, no, no, no, no, no, no, no, no}},
        {0x21, {no, no, no, no, no, no, no, no, no, no, no}}, {0x22, {no, no, no, no, no, no, no, no, no, no, no}},
        {-1, {no, no, no, no, no, no, no, no, no, no, no}},
    };
    // Part 0x01 takes everything but baud, lock, lock state and clone check; only 0x02 takes the
    // clone check; 0x04, 0x05 and 0x08 refuse only the baud table; 0x20 to 0x22 take nothing. In
    // every row the lock-state column equals the lock column.
    for (const auto& row : rows) {
        // A nullptr part, as for a number no row knows, must be refused with 4 by every builder.
        const PartInfo* part = row.number < 0 ? nullptr : partByNumber(static_cast<uint8_t>(row.number));
        // Every listed number must resolve, so a row dropped from the part table fails here
        // instead of quietly testing nullptr.
        ASSERT_TRUE(row.number < 0 || part != nullptr) << row.number;
        for (size_t i = 0; i < std::size(writes); ++i) {
            ControlRequest r;
            // `r` is left uninitialised, since only the returned status is checked.
            EXPECT_EQ(writes[i](part, &r), row.expected[i]) << "part " << row.number << ", request " << i;
        }
    }
}

// Arguments a part refuses with 2; the part is checked first.
TEST(Requests, StringLengthsAndValuesOutOfRange) {
    // 130 characters, longer than any length passed, so the text never ends before `length` does.
    const std::string longText(130, 'x');
    const PartInfo* cp2102 = partByName("CP2102");
    const PartInfo* cp2105 = partByName("CP2105");
    const PartInfo* cp2102n = partByName("CP2102N");
    // Limits traced here: CP2102 takes up to 126 product and 63 serial characters, CP2105 47 and
    // 16; zero length and nullptr are refused with 2.
    const struct {
        const char* name;
        std::function<CP210x_STATUS(ControlRequest*)> build;
        CP210x_STATUS expected;
    } rows[] = {
        {"product of 126", [&](ControlRequest* r) { return productStringRequest(cp2102, longText.data(), 126, 1, r); }, 0},
        {"product of 127", [&](ControlRequest* r) { return productStringRequest(cp2102, longText.data(), 127, 1, r); }, 2},
        {"product of 0", [&](ControlRequest* r) { return productStringRequest(cp2102, longText.data(), 0, 1, r); }, 2},
        {"no product", [&](ControlRequest* r) { return productStringRequest(cp2102, nullptr, 5, 1, r); }, 2},
        {"serial of 63", [&](ControlRequest* r) { return serialStringRequest(cp2102, longText.data(), 63, 1, r); }, 0},
        {"serial of 64", [&](ControlRequest* r) { return serialStringRequest(cp2102, longText.data(), 64, 1, r); }, 2},
        {"serial of 0", [&](ControlRequest* r) { return serialStringRequest(cp2102, longText.data(), 0, 1, r); }, 2},
        {"CP2105 product of 47", [&](ControlRequest* r) { return productStringRequest(cp2105, longText.data(), 47, 1, r); }, 0},
        {"CP2105 product of 48", [&](ControlRequest* r) { return productStringRequest(cp2105, longText.data(), 48, 1, r); }, 2},
        {"CP2105 serial of 16", [&](ControlRequest* r) { return serialStringRequest(cp2105, longText.data(), 16, 1, r); }, 0},
        {"CP2105 serial of 17", [&](ControlRequest* r) { return serialStringRequest(cp2105, longText.data(), 17, 1, r); }, 2},
        {"CP2102N refuses before the length", [&](ControlRequest* r) { return serialStringRequest(cp2102n, longText.data(), 0, 1, r); }, 4},
        {"control byte 0x85", [&](ControlRequest* r) { return productStringRequest(cp2102, "ab\x85", 3, 1, r); }, 2},
        {"more than 500 mA", [&](ControlRequest* r) { return maxPowerRequest(cp2102, 251, r); }, 2},
        {"no baud table", [&](ControlRequest* r) { return baudTableRequest(cp2102, nullptr, r); }, 2},
    };
    // The CP2102N row passes length 0 yet gets 4, not 2, so the part check must stay ahead of the
    // argument checks.
    for (const auto& row : rows) {
        ControlRequest r;
        EXPECT_EQ(row.build(&r), row.expected) << row.name;
    }
}

// Single bytes widen to a code unit with high byte 0, including 0x7F and 0xA0 to 0xFF; 0x80 and
// 0x9F are refused. With isText 0, bytes pass as little-endian code units unchanged.
TEST(Payloads, StringDescriptor) {
    const struct {
        std::string text;
        int32_t isText;
        uint8_t length;  // in characters
        std::vector<uint8_t> expected;  // empty: refused
    } rows[] = {
        {"A", 1, 1, {0x04, 0x03, 'A', 0}},
        {"\x7F" " ~", 1, 3, {0x08, 0x03, 0x7F, 0, ' ', 0, '~', 0}},
        {"\xA0\xE4\xFF", 1, 3, {0x08, 0x03, 0xA0, 0, 0xE4, 0, 0xFF, 0}},
        {"ab\x80", 1, 3, {}},
        {"\x9F", 1, 1, {}},
        {"only two", 1, 2, {0x06, 0x03, 'o', 0, 'n', 0}},
        // UTF-16LE code units pass as they are: U+20AC, U+0080.
        {std::string("\xAC\x20\x80\x00", 4), 0, 2, {0x06, 0x03, 0xAC, 0x20, 0x80, 0x00}},
    };
    for (const auto& row : rows) {
        uint8_t out[300];
        memset(out, 0xEE, sizeof out);
        // Only `length` characters are read: "only two" with length 2 yields 'o' and 'n'.
        const size_t size = stringDescriptor(row.text.data(), row.length, row.isText, out, sizeof out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), row.expected) << row.text;
        // The byte right after the descriptor must keep its 0xEE fill.
        if (size > 0) {
            EXPECT_EQ(out[size], 0xEE) << "nothing beyond the descriptor: " << row.text;
        }
    }
}

// Every length a caller can give, as text and as UTF-16, into the buffer of
// a request and into one just too small: a descriptor whose size fits both
// bLength and the buffer, or none; never a byte beyond the buffer.
TEST(Payloads, StringDescriptorOfEveryLengthStaysInItsBuffer) {
    // 510 bytes cover 255 UTF-16 code units, the largest length as either kind; `guard` bytes past
    // `capacity` catch any write beyond it.
    const std::vector<uint8_t> text(2 * 255, 'z');
    const size_t guard = 16;
    // Length 0 is included: stringDescriptor gives a 2-byte descriptor for it, even though the
    // request builders refuse length 0.
    for (unsigned length = 0; length <= 255; ++length) {
        const size_t fits = 2 + 2 * length;
        for (int32_t isText : {1, 0}) {
            // 322, the size of a request's data buffer, and one byte short of the descriptor, so
            // each length is tried both where it fits and where it just doesn't.
            for (size_t capacity : {size_t{baudPayloadSize}, fits - 1}) {
                std::vector<uint8_t> out(capacity + guard, 0xEE);
                const size_t size = stringDescriptor(text.data(), static_cast<uint8_t>(length), isText, out.data(),
                                                     capacity);
                // bLength is one byte: 126 characters give 254 and fit, 127 give 256 and are
                // refused even in a 322-byte buffer.
                const bool expected = fits <= 255 && fits <= capacity;
                EXPECT_EQ(size, expected ? fits : 0u) << length << " characters into " << capacity;
                if (size > 0) {
                    EXPECT_EQ(out[0], size) << length;
                    EXPECT_EQ(out[1], 0x03) << length;
                }
                // Checked for refused calls too, so stringDescriptor must not write a partial
                // descriptor before deciding to refuse.
                EXPECT_EQ(std::vector<uint8_t>(out.begin() + static_cast<long>(capacity), out.end()),
                          std::vector<uint8_t>(guard, 0xEE))
                    << "nothing beyond the buffer: " << length << " characters into " << capacity;
            }
        }
    }
}

TEST(Payloads, BaudTableEntriesOnTheWire) {
    std::vector<BAUD_CONFIG> table = baudTable(baudEntry);
    // Reserved bytes carry nothing onto the wire.
    table[1] = BAUD_CONFIG{0x0102, 0x0304, 0x05, {0xAA, 0xBB, 0xCC}, 0x0A0B0C0D};
    // 921600 is 0x000E1000, so its last four bytes read 00 10 0E 00.
    table[31] = BAUD_CONFIG{0xFFF0, 0x0001, 0xFF, {0, 0, 0}, 921600};
    // Four spare bytes past the payload so out[322] can show nothing was written beyond it.
    uint8_t out[baudPayloadSize + 4];
    memset(out, 0xEE, sizeof out);
    baudPayload(table.data(), out);
    const auto at = [&](size_t entry) { return std::vector<uint8_t>(out + 10 * entry, out + 10 * entry + 10); };
    EXPECT_EQ(at(0), hexBytes({0xFE, 0x5F, 0xFF, 0x63, 0x01, 0x00, 0x00, 0xE1, 0x00, 0x00}));
    EXPECT_EQ(at(1), hexBytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x0D, 0x0C, 0x0B, 0x0A}));
    // Entry 30 still matches entry 0, so the overwrites did not leak into neighbouring entries.
    EXPECT_EQ(at(30), at(0));
    EXPECT_EQ(at(31), hexBytes({0xFF, 0xF0, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x10, 0x0E, 0x00}));
    EXPECT_EQ(baudPayloadSize, 322u);
    EXPECT_EQ(out[320], 0);
    EXPECT_EQ(out[321], 0);
    EXPECT_EQ(out[322], 0xEE) << "nothing beyond the payload";
}

// Success only when `result` equals `expected` exactly: 321 of 322 or 0 of 34 is a failed
// transfer, and so is every libusb error but NO_DEVICE, which means the bridge is gone.
TEST(Statuses, OfATransfer) {
    const struct {
        int result;
        uint16_t expected;
        CP210x_STATUS status;
    } rows[] = {
        {0, 0, CP210x_SUCCESS},
        {322, 322, CP210x_SUCCESS},
        {321, 322, CP210x_DEVICE_IO_FAILED},
        {0, 34, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_PIPE, 0, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_TIMEOUT, 0, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_IO, 34, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_OVERFLOW, 1, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_OTHER, 0, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_NO_DEVICE, 0, CP210x_DEVICE_NOT_FOUND},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(transferStatus(row.result, row.expected), row.status) << row.result << " of " << row.expected;
    }
    // Every refusal to open maps to not found, whatever the reason libusb gives.
    for (int error : {LIBUSB_ERROR_ACCESS, LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_BUSY, LIBUSB_ERROR_NOT_FOUND}) {
        EXPECT_EQ(openStatus(error), CP210x_DEVICE_NOT_FOUND) << error;
    }
    // For a descriptor read, NOT_FOUND is an I/O failure, unlike for an open; only NO_DEVICE means
    // not found.
    const struct {
        int error;
        CP210x_STATUS status;
    } descriptors[] = {
        {0, CP210x_SUCCESS},
        {LIBUSB_ERROR_PIPE, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_IO, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_NOT_FOUND, CP210x_DEVICE_IO_FAILED},
        {LIBUSB_ERROR_NO_DEVICE, CP210x_DEVICE_NOT_FOUND},
    };
    for (const auto& row : descriptors) EXPECT_EQ(descriptorStatus(row.error), row.status) << row.error;
}

// Only a one-byte answer names the part; every other answer but a gone
// bridge still opens, without a part.
TEST(Statuses, OfThePartNumber) {
    // Only a result of exactly 1 keeps the byte: 0x55 keeps it and a success status without a
    // part, while every failed read keeps 0 whatever byte was passed. Part 0x20 resolves to a part
    // that takes no write.
    const struct {
        int result;
        uint8_t number;
        CP210x_STATUS status;        // of the open
        const char* part;            // nullptr: none
        CP210x_STATUS numberStatus;  // of reading the number
        uint8_t kept;                // the number the handle keeps
    } rows[] = {
        {1, 0x01, CP210x_SUCCESS, "CP2101", CP210x_SUCCESS, 0x01},
        {1, 0x02, CP210x_SUCCESS, "CP2102", CP210x_SUCCESS, 0x02},
        {1, 0x04, CP210x_SUCCESS, "CP2104", CP210x_SUCCESS, 0x04},
        {1, 0x09, CP210x_SUCCESS, "CP2109", CP210x_SUCCESS, 0x09},
        {1, 0x20, CP210x_SUCCESS, "CP2102N-QFN28", CP210x_SUCCESS, 0x20},
        {1, 0x55, CP210x_SUCCESS, nullptr, CP210x_SUCCESS, 0x55},
        {LIBUSB_ERROR_PIPE, 0x02, CP210x_SUCCESS, nullptr, CP210x_DEVICE_IO_FAILED, 0},
        {0, 0x02, CP210x_SUCCESS, nullptr, CP210x_DEVICE_IO_FAILED, 0},
        {LIBUSB_ERROR_TIMEOUT, 0x02, CP210x_SUCCESS, nullptr, CP210x_DEVICE_IO_FAILED, 0},
        {LIBUSB_ERROR_IO, 0x02, CP210x_SUCCESS, nullptr, CP210x_DEVICE_IO_FAILED, 0},
        {LIBUSB_ERROR_OVERFLOW, 0x02, CP210x_SUCCESS, nullptr, CP210x_DEVICE_IO_FAILED, 0},
        {LIBUSB_ERROR_NO_DEVICE, 0x02, CP210x_DEVICE_NOT_FOUND, nullptr, CP210x_DEVICE_NOT_FOUND, 0},
    };
    for (const auto& row : rows) {
        const PartAnswer answer = partFromAnswer(row.result, row.number);
        EXPECT_EQ(answer.status, row.status) << row.result;
        // EXPECT_STREQ treats two null pointers as equal, so rows with no part compare nullptr to
        // nullptr.
        EXPECT_STREQ(answer.part != nullptr ? answer.part->name : nullptr, row.part) << row.result;
        EXPECT_EQ(answer.numberStatus, row.numberStatus) << row.result;
        EXPECT_EQ(answer.number, row.kept) << row.result;
    }
}

// Two bytes back is the genuine chip, one a clone; anything else is a read
// that failed.
TEST(Statuses, OfTheCloneCheck) {
    // A failed read must leave *clone untouched, which the -1 sentinel checks.
    const struct {
        int result;
        CP210x_STATUS status;
        int32_t clone;  // -1: left as it was
    } rows[] = {
        {2, CP210x_SUCCESS, 0},
        {1, CP210x_SUCCESS, 1},
        {0, CP210x_DEVICE_IO_FAILED, -1},
        {LIBUSB_ERROR_PIPE, CP210x_DEVICE_IO_FAILED, -1},
        {LIBUSB_ERROR_OVERFLOW, CP210x_DEVICE_IO_FAILED, -1},
        {LIBUSB_ERROR_NO_DEVICE, CP210x_DEVICE_NOT_FOUND, -1},
    };
    for (const auto& row : rows) {
        int32_t clone = -1;
        EXPECT_EQ(cloneFromAnswer(row.result, &clone), row.status) << row.result;
        EXPECT_EQ(clone, row.clone) << row.result;
    }
}

// The udev rule grants the logged-in user the bridges the module knows, and
// nobody else anything.
TEST(UdevRule, CoversExactlyTheBridgeIds) {
    // The rule file path comes from UDEV_RULE_FILE; the test fails if the file can't be opened.
    std::ifstream in(UDEV_RULE_FILE);
    ASSERT_TRUE(in) << UDEV_RULE_FILE;
    std::set<uint16_t> products;
    const std::regex product(R"re(ATTR\{idProduct\}=="([0-9a-f]{4})")re");
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with '#' are skipped; every other line must be a complete
        // bridge rule.
        if (line.empty() || line[0] == '#') continue;
        EXPECT_NE(line.find(R"(SUBSYSTEM=="usb")"), std::string::npos) << line;
        EXPECT_NE(line.find(R"(ATTR{idVendor}=="10c4")"), std::string::npos) << line;
        EXPECT_NE(line.find(R"(TAG+="uaccess")"), std::string::npos) << line;
        // A rule with its own MODE would grant access beyond the logged-in user that uaccess
        // covers.
        EXPECT_EQ(line.find("MODE"), std::string::npos) << "no mode of its own: " << line;
        std::smatch match;
        // The pattern takes only four lowercase hex digits, so a product written in uppercase
        // fails here.
        ASSERT_TRUE(std::regex_search(line, match, product)) << line;
        products.insert(static_cast<uint16_t>(std::stoul(match[1], nullptr, 16)));
    }
    // A set, so a product listed twice passes, but each product in bridgeProductIds must have a
    // line and no line may name any other.
    EXPECT_EQ(products, std::set<uint16_t>(bridgeProductIds, bridgeProductIds + bridgeProductIdCount));
    EXPECT_EQ(products.count(0x813F), 1u);
}

}  // namespace
