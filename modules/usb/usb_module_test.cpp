// The operations of the USB module called directly, on the fake bus, with a
// sysfs tree of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "modules/extras.h"
#include "usb_bus.h"
#include "usb_test_bus.h"
#include "vendor/cp210x.h"

namespace {

std::string testSysfs = "/nonexistent";

}  // namespace

// Defined outside the unnamed namespace, so it has external linkage and can be found from other
// translation units. The pointer it returns comes from testSysfs.c_str() and stays valid only
// until testSysfs is next assigned.
const char* sysfsRoot() { return testSysfs.c_str(); }

namespace {

// A bus of `devices`, counted, with this test's sysfs.
struct Listed {
    // The fake bus that holds this test's devices, its sysfs tree and the log of what reaches the
    // bridges.
    FakeBus bus;
    // Filled by the constructor's CP210x_GetNumDevices call. The listing only counts devices of
    // the cp210x driver, so this can be lower than the number of devices given.
    uint32_t count = 0;
    // The steps run in a fixed order: devices, then sysfs files, then testSysfs, then the count.
    // The listing reads sysfs for strings and for the driver's interfaces, so it must run after
    // testSysfs points at this bus's tree. Otherwise it would read whatever root was left.
    explicit Listed(const std::vector<std::string>& devices,
                    const std::vector<std::pair<std::string, std::string>>& sysfs = {}) {
        bus.devices(devices);
        for (const auto& file : sysfs) bus.sysfsFile(file.first, file.second);
        testSysfs = bus.sysfs;
        // A failed listing is only recorded, and the test goes on with count still at 0.
        EXPECT_EQ(CP210x_GetNumDevices(&count), CP210x_SUCCESS);
    }
    // Resetting the root means a later test never lists against the tree of a bus that has been
    // destroyed.
    ~Listed() { testSysfs = "/nonexistent"; }
};

// Reads `selector` of bridge `index` into a buffer much larger than the
// selector's, so whatever it writes beyond its size shows.
struct StringRead {
    // Status of the read, checked separately from the text because a read can fail and still leave
    // text.
    CP210x_STATUS status;
    std::string text;   // up to the terminator or the last byte written
    std::string bytes;  // from the start of the buffer to the last byte written
};
// The selector alone decides how much the call may write, since no size is passed. The 400-byte
// buffer is larger than any selector's field, so an overrun shows as non-0xEE bytes past it. For
// example, if a call writes "ab" and a terminator, bytes holds those three and text holds "ab".
StringRead readString(uint32_t index, uint32_t selector) {
    unsigned char buffer[400];
    // 0xEE marks every byte the call did not write.
    memset(buffer, 0xEE, sizeof buffer);
    StringRead r;
    r.status = CP210x_GetProductString(index, buffer, selector);
    size_t written = sizeof buffer;
    while (written > 0 && buffer[written - 1] == 0xEE) --written;
    r.bytes = std::string(reinterpret_cast<char*>(buffer), written);
    // Building from c_str() stops at the first NUL. A field filled without a terminator still
    // ends, because r.bytes adds its own.
    r.text = std::string(r.bytes.c_str());
    return r;
}

TEST(UsbCount, NeedsSomewhereToPutIt) {
    // No device listing is needed: a null out-pointer is refused first.
    EXPECT_EQ(CP210x_GetNumDevices(nullptr), CP210x_INVALID_PARAMETER);
}

// A string as long as the selector's buffer fills it whole, with no room
// left for a terminator; a longer one is cut there; a shorter one ends in one.
TEST(UsbStrings, FillTheSelectorsBufferAndNoMore) {
    // 55 dashes plus 8 digits make exactly 63 characters, the length that fills the serial field
    // with no terminator.
    const std::string serial63 = std::string(55, '-') + "12345678";
    // The three devices sit on ports 1, 2 and 3, so they list as indexes 0, 1 and 2. The first is
    // exactly full, the second overlong and the third one short in each string. The third's bus
    // 255 and address 127 fill the path's three-digit fields with no padding.
    Listed l({R"({"serial": ")" + serial63 + R"(", "product": ")" + std::string(126, 'P') + R"(", "ports": [1]})",
              R"({"serial": ")" + std::string(100, 'S') + R"(", "product": ")" + std::string(200, 'Q') +
                  R"(", "ports": [2]})",
              R"({"serial": ")" + std::string(62, 's') + R"(", "product": ")" + std::string(125, 'q') +
                  R"(", "ports": [3], "bus": 255, "address": 127})"});
    // The rows index bridges 0 to 2, so a short listing would make their reads refused rather than
    // wrong.
    ASSERT_EQ(l.count, 3u);
    const struct {
        uint32_t index;
        uint32_t selector;
        std::string bytes;  // every byte written
    } rows[] = {
        {0, CP210x_RETURN_SERIAL_NUMBER, serial63},
        {0, CP210x_RETURN_DESCRIPTION, std::string(126, 'P')},
        {1, CP210x_RETURN_SERIAL_NUMBER, std::string(63, 'S')},
        {1, CP210x_RETURN_DESCRIPTION, std::string(126, 'Q')},
        {2, CP210x_RETURN_SERIAL_NUMBER, std::string(62, 's') + '\0'},
        {2, CP210x_RETURN_DESCRIPTION, std::string(125, 'q') + '\0'},
        {2, CP210x_RETURN_FULL_PATH, std::string("/dev/bus/usb/255/127") + '\0'},
    };
    // Comparing bytes, not text, checks two things: a full field carries no terminator, and
    // nothing is written past the field. The serial field comes to 63 bytes and the description to
    // 126.
    for (const auto& row : rows) {
        const StringRead r = readString(row.index, row.selector);
        EXPECT_EQ(r.status, CP210x_SUCCESS) << row.index << "/" << row.selector;
        EXPECT_EQ(r.bytes, row.bytes) << row.index << "/" << row.selector;
    }
}

TEST(UsbStrings, RefusedArguments) {
    // One device, so index 0 is the only valid one.
    Listed l({"{}"});
    char buffer[256];
    // Index 1 is one past the last listed bridge.
    EXPECT_EQ(CP210x_GetProductString(1, buffer, CP210x_RETURN_SERIAL_NUMBER), CP210x_INVALID_PARAMETER);
    // Selector 3 is none of the ones the call accepts.
    EXPECT_EQ(CP210x_GetProductString(0, buffer, 3), CP210x_INVALID_PARAMETER);
    EXPECT_EQ(CP210x_GetProductString(0, nullptr, CP210x_RETURN_SERIAL_NUMBER), CP210x_INVALID_PARAMETER);
}

TEST(UsbStrings, FromTheDeviceAsSingleBytes) {
    // The product holds a character that fits in one byte and one that does not. A null serial
    // means the device has no serial string.
    Listed l({R"({"product": "Ger\u00e4t \u2126", "serial": null})"});
    // The first character is kept as the single byte 0xE4, and the second, above 0xFF, becomes
    // '?'.
    EXPECT_EQ(readString(0, CP210x_RETURN_DESCRIPTION).text, "Ger\xE4t ?");
    const StringRead serial = readString(0, CP210x_RETURN_SERIAL_NUMBER);
    EXPECT_EQ(serial.status, CP210x_SUCCESS);
    // A missing serial string is a success with empty text, not a failure.
    EXPECT_EQ(serial.text, "");
}

// Where the device can't be opened the listing takes sysfs's strings; where
// sysfs has none either, the strings are empty and the read says why.
TEST(UsbStrings, FromSysfsWhereTheDeviceCantBeOpened) {
    // Both devices refuse the open. Sysfs has serial and product files only for port 1's device
    // (1-1), with trailing newlines and the product in UTF-8.
    Listed l({R"({"ports": [1], "openError": "ACCESS"})", R"({"ports": [2], "openError": "ACCESS"})"},
             {{"bus/usb/devices/1-1/serial", "SN-0042/7\n"}, {"bus/usb/devices/1-1/product", "Ger\xC3\xA4t\n"}});
    ASSERT_EQ(l.count, 2u);
    // The trailing newline from the sysfs file is dropped.
    EXPECT_EQ(readString(0, CP210x_RETURN_SERIAL_NUMBER).text, "SN-0042/7");
    // The UTF-8 pair from sysfs is narrowed to the single byte 0xE4, just as the device's UTF-16
    // string is.
    EXPECT_EQ(readString(0, CP210x_RETURN_DESCRIPTION).text, "Ger\xE4t");
    const StringRead none = readString(1, CP210x_RETURN_SERIAL_NUMBER);
    EXPECT_EQ(none.text, "");
    // The second device has neither an open device nor sysfs files, so its text is empty and the
    // status is DEVICE_NOT_FOUND.
    EXPECT_EQ(none.status, CP210x_DEVICE_NOT_FOUND);
    // The full path is built from bus and address alone, so it comes back even for a bridge that
    // could not be opened.
    EXPECT_EQ(readString(1, CP210x_RETURN_FULL_PATH).text, "/dev/bus/usb/001/002");
}

TEST(UsbStrings, DeviceThatDoesntAnswerFallsBackToSysfs) {
    // Only the request logged as 0303 fails. The serial is taken from sysfs, while the
    // description, whose request succeeds, is the device's own.
    Listed l({R"({"fail": {"0303": "TIMEOUT"}})"}, {{"bus/usb/devices/1-1/serial", "0042\n"}});
    EXPECT_EQ(readString(0, CP210x_RETURN_SERIAL_NUMBER).text, "0042");
    EXPECT_EQ(readString(0, CP210x_RETURN_DESCRIPTION).text, "CP2102 USB to UART Bridge Controller");
}

TEST(UsbCount, DeviceOfTheCp210xDriverCountsOthersDont) {
    // Same vendor and product on ports 3 and 4 of bus 42. Only 42-3 has an interface directory
    // under drivers/cp210x, so only it counts.
    Listed l({R"({"bus": 42, "ports": [3], "vid": "0x0403", "pid": "0x6001", "serial": "bound"})",
              R"({"bus": 42, "ports": [4], "vid": "0x0403", "pid": "0x6001", "serial": "foreign"})"},
             {{"bus/usb/drivers/cp210x/42-3:1.0", ""}});
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(readString(0, CP210x_RETURN_SERIAL_NUMBER).text, "bound");
    // No log line names 42-4, so the device that does not count is never opened or asked anything.
    for (const std::string& line : l.bus.log()) EXPECT_EQ(line.find("42-4"), std::string::npos) << line;
}

// An open bridge of `part` with the log cleared after the open.
struct Opened : Listed {
    CP210x_HANDLE hDev = nullptr;
    // Clearing the log after the open leaves each test's log with only what the call under test
    // sends.
    explicit Opened(const std::string& device) : Listed({device}) {
        EXPECT_EQ(CP210x_Open(0, &hDev), CP210x_SUCCESS);
        bus.clearLog();
    }
    // The close result is not checked here; tests that care close explicitly.
    ~Opened() { CP210x_Close(hDev); }
};

TEST(UsbOpen, ReadsThePartNumberOnceAndKeepsIt) {
    Listed l({R"({"part": "0x04"})"});
    CP210x_HANDLE hDev = nullptr;
    // The log is cleared before the open, unlike in Opened, so the open's own traffic is checked
    // too.
    l.bus.clearLog();
    ASSERT_EQ(CP210x_Open(0, &hDev), CP210x_SUCCESS);
    ASSERT_NE(hDev, nullptr);
    BAUD_CONFIG table[NUM_BAUD_CONFIGS] = {};
    // Part 0x04 refuses the baud table before anything is sent; the log below has no line for it.
    EXPECT_EQ(CP210x_SetBaudRateConfig(hDev, table), CP210x_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(CP210x_SetDeviceVersion(hDev, 0x0100), CP210x_SUCCESS);
    EXPECT_EQ(CP210x_Close(hDev), CP210x_SUCCESS);
    // There is a single part read for the open, the refused baud write and the accepted version
    // write. The part number read at open is kept on the handle and not asked again.
    EXPECT_EQ(l.bus.log(), (std::vector<std::string>{opened("1-1"), partRead("1-1", 0x04),
                                                     vendorWrite("1-1", 0x3707, 0x0100), closed("1-1")}));
}

TEST(UsbOpen, RefusedOpens) {
    const struct {
        const char* device;
        CP210x_STATUS status;
        std::vector<std::string> log;
    } rows[] = {
        {R"({"openError": "ACCESS"})", CP210x_DEVICE_NOT_FOUND, {opened("1-1", "ACCESS")}},
        {R"({"openError": "BUSY"})", CP210x_DEVICE_NOT_FOUND, {opened("1-1", "BUSY")}},
        {R"({"fail": {"370B": "NO_DEVICE"}})", CP210x_DEVICE_NOT_FOUND,
         {opened("1-1"), "1-1 C0 FF 370B 0000 0001 t1000 = NO_DEVICE", closed("1-1")}},
    };
    for (const auto& row : rows) {
        Listed l({row.device});
        l.bus.clearLog();
        // The handle starts non-null, so the check below shows that a failed Open writes nullptr.
        CP210x_HANDLE hDev = reinterpret_cast<CP210x_HANDLE>(1);
        EXPECT_EQ(CP210x_Open(0, &hDev), row.status) << row.device;
        EXPECT_EQ(hDev, nullptr) << row.device;
        EXPECT_EQ(l.bus.log(), row.log) << row.device;
    }
    Listed l({"{}"});
    CP210x_HANDLE hDev = nullptr;
    // Index 1 is past the single listed device.
    EXPECT_EQ(CP210x_Open(1, &hDev), CP210x_DEVICE_NOT_FOUND);
    EXPECT_EQ(CP210x_Open(0, nullptr), CP210x_INVALID_PARAMETER);
}

// A bridge that doesn't say which part it is, or names one no row knows:
// it opens and can be read, but every write and the lock are refused with 4
// before anything is sent.
TEST(UsbOpen, UnidentifiedPartIsReadButNeverWritten) {
    // Prefix of the log line for the one-byte part-number read. Each row's partLine adds how that
    // read ended.
    const std::string partRequest = "1-1 C0 FF 370B 0000 0001 t1000 = ";
    const struct {
        const char* device;
        CP210x_STATUS partStatus;
        std::string partLine;
    } rows[] = {
        {R"({"part": "stall"})", CP210x_DEVICE_IO_FAILED, partRequest + "PIPE"},
        {R"({"fail": {"370B": "TIMEOUT"}})", CP210x_DEVICE_IO_FAILED, partRequest + "TIMEOUT"},
        {R"({"fail": {"370B": "IO"}})", CP210x_DEVICE_IO_FAILED, partRequest + "IO"},
        {R"({"fail": {"370B": "SHORT"}})", CP210x_DEVICE_IO_FAILED, partRequest + "0"},
        {R"({"part": "0x55"})", CP210x_SUCCESS, partRead("1-1", 0x55)},
    };
    const std::string text = "12 345 678";
    BAUD_CONFIG table[NUM_BAUD_CONFIGS] = {};
    // Every setter, plus the lock. Each is expected to be refused on an unknown part without any
    // transfer.
    const std::function<CP210x_STATUS(CP210x_HANDLE)> writes[] = {
        [](CP210x_HANDLE h) { return CP210x_SetVid(h, 0x10C4); },
        [](CP210x_HANDLE h) { return CP210x_SetPid(h, 0x813F); },
        [&](CP210x_HANDLE h) { return CP210x_SetProductString(h, (void*)text.data(), 10, 1); },
        [&](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)text.data(), 10, 1); },
        [](CP210x_HANDLE h) { return CP210x_SetSelfPower(h, 1); },
        [](CP210x_HANDLE h) { return CP210x_SetMaxPower(h, 0); },
        [](CP210x_HANDLE h) { return CP210x_SetDeviceVersion(h, 0x0100); },
        [&](CP210x_HANDLE h) { return CP210x_SetBaudRateConfig(h, table); },
        [](CP210x_HANDLE h) { return CP210x_SetLockValue(h); },
    };
    for (const auto& row : rows) {
        Listed l({row.device});
        l.bus.clearLog();
        CP210x_HANDLE hDev = nullptr;
        ASSERT_EQ(CP210x_Open(0, &hDev), CP210x_SUCCESS) << row.device;
        // 0xEE shows whether GetPartNumber wrote to part: it must not on failure.
        uint8_t part = 0xEE, lockValue = 0xEE;
        uint16_t vid = 0;
        // The status returned is the one kept from the read at open. The log below shows no second
        // part read.
        EXPECT_EQ(CP210x_GetPartNumber(hDev, &part), row.partStatus) << row.device;
        EXPECT_EQ(part, row.partStatus == CP210x_SUCCESS ? 0x55 : 0xEE) << row.device;
        // The vendor ID comes from the enumerated descriptor, so it is readable even when the part
        // is unknown.
        EXPECT_EQ(CP210x_GetDeviceVid(hDev, &vid), CP210x_SUCCESS) << row.device;
        EXPECT_EQ(vid, 0x10C4) << row.device;
        for (size_t i = 0; i < std::size(writes); ++i) {
            EXPECT_EQ(writes[i](hDev), CP210x_FUNCTION_NOT_SUPPORTED) << row.device << ", write " << i;
        }
        EXPECT_EQ(CP210x_GetLockValue(hDev, &lockValue), CP210x_FUNCTION_NOT_SUPPORTED) << row.device;
        EXPECT_EQ(CP210x_Close(hDev), CP210x_SUCCESS) << row.device;
        // The log has only the open, the single part read and the close. None of the refused
        // writes, the lock read or GetPartNumber sends anything.
        EXPECT_EQ(l.bus.log(), (std::vector<std::string>{opened("1-1"), row.partLine, closed("1-1")})) << row.device;
    }
}

TEST(UsbHandles, ClosedOrMadeUpHandlesAreRefused) {
    Listed l({"{}"});
    CP210x_HANDLE hDev = nullptr;
    ASSERT_EQ(CP210x_Open(0, &hDev), CP210x_SUCCESS);
    EXPECT_EQ(CP210x_Close(hDev), CP210x_SUCCESS);
    // Cleared after the real close, so only the refused calls below could add lines.
    l.bus.clearLog();
    EXPECT_EQ(CP210x_Close(hDev), CP210x_INVALID_HANDLE);
    EXPECT_EQ(CP210x_SetVid(hDev, 0x10C4), CP210x_INVALID_HANDLE);
    EXPECT_EQ(CP210x_SetLockValue(hDev), CP210x_INVALID_HANDLE);
    EXPECT_EQ(CP210x_Close(nullptr), CP210x_INVALID_HANDLE);
    EXPECT_EQ(CP210x_SetSelfPower(nullptr, 1), CP210x_INVALID_HANDLE);
    // A pointer value never returned by Open is refused just like a closed handle.
    EXPECT_EQ(CP210x_SetMaxPower(reinterpret_cast<CP210x_HANDLE>(0x1234), 0), CP210x_INVALID_HANDLE);
    EXPECT_EQ(l.bus.log(), std::vector<std::string>{}) << "nothing reaches the bridge";
}

// Rows take prefixes of up to 127 bytes from these 126 characters. The 127-byte row reads onto the
// terminator that std::string::data() guarantees at index 126, so all 127 bytes are readable.
const std::string text126(126, 'x');

// Arguments the module refuses before sending, and their neighbours that go out.
TEST(UsbWrites, ArgumentsCheckedBeforeAnythingIsSent) {
    const struct {
        const char* name;
        const char* device;
        std::function<CP210x_STATUS(CP210x_HANDLE)> write;
        CP210x_STATUS status;
    } rows[] = {
        {"product of 126", "{}", [](CP210x_HANDLE h) { return CP210x_SetProductString(h, (void*)text126.data(), 126, 1); }, 0},
        {"product of 127", "{}", [](CP210x_HANDLE h) { return CP210x_SetProductString(h, (void*)text126.data(), 127, 1); }, 2},
        {"product of 0", "{}", [](CP210x_HANDLE h) { return CP210x_SetProductString(h, (void*)"x", 0, 1); }, 2},
        {"no product", "{}", [](CP210x_HANDLE h) { return CP210x_SetProductString(h, nullptr, 3, 1); }, 2},
        {"serial of 63", "{}", [](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)text126.data(), 63, 1); }, 0},
        {"serial of 64", "{}", [](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)text126.data(), 64, 1); }, 2},
        {"serial with 0x80", "{}", [](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)"12\x80", 3, 1); }, 2},
        {"serial with 0x9F", "{}", [](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)"\x9F", 1, 1); }, 2},
        {"serial with 0xA0", "{}", [](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)"\xA0", 1, 1); }, 0},
        {"CP2105 serial of 17", R"({"part": "0x05"})", [](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)text126.data(), 17, 1); }, 2},
        {"CP2105 serial of 16", R"({"part": "0x05"})", [](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)text126.data(), 16, 1); }, 0},
        {"CP2102N serial of 0", R"({"part": "0x20"})", [](CP210x_HANDLE h) { return CP210x_SetSerialNumber(h, (void*)"x", 0, 1); }, 4},
        {"502 mA", "{}", [](CP210x_HANDLE h) { return CP210x_SetMaxPower(h, 251); }, 2},
        {"500 mA", "{}", [](CP210x_HANDLE h) { return CP210x_SetMaxPower(h, 250); }, 0},
        {"no baud table", "{}", [](CP210x_HANDLE h) { return CP210x_SetBaudRateConfig(h, nullptr); }, 2},
        {"unknown part", R"({"part": "0x55"})", [](CP210x_HANDLE h) { return CP210x_SetDeviceVersion(h, 0x0100); }, 4},
        {"CP2101 lock", R"({"part": "0x01"})", [](CP210x_HANDLE h) { return CP210x_SetLockValue(h); }, 4},
        {"CP2101 vendor ID", R"({"part": "0x01"})", [](CP210x_HANDLE h) { return CP210x_SetVid(h, 0x10C4); }, 0},
    };
    for (const auto& row : rows) {
        Opened o(row.device);
        EXPECT_EQ(row.write(o.hDev), row.status) << row.name;
        // An accepted write is exactly one logged transfer, and a refused one sends nothing at
        // all.
        EXPECT_EQ(o.bus.log().size(), row.status == CP210x_SUCCESS ? 1u : 0u) << row.name;
    }
}

TEST(UsbWrites, SingleBytesOrUtf16) {
    Opened o("{}");
    // Two UTF-16 units; the length argument counts units when the last argument is 0.
    const char16_t units[] = u"\u20AC1";
    EXPECT_EQ(CP210x_SetProductString(o.hDev, (void*)units, 2, 0), CP210x_SUCCESS);
    // With the last argument 1 the same call takes single bytes. Both forms go out as a write to
    // the same request, 0x3703.
    EXPECT_EQ(CP210x_SetProductString(o.hDev, (void*)"\xE4", 1, 1), CP210x_SUCCESS);
    EXPECT_EQ(o.bus.log(), (std::vector<std::string>{vendorWrite("1-1", 0x3703, bytes("06 03 AC 20 31 00")),
                                                      vendorWrite("1-1", 0x3703, bytes("04 03 E4 00"))}));
}

// Each way a transfer fails, as a status.
TEST(UsbWrites, FailedTransfers) {
    const struct {
        const char* failure;
        CP210x_STATUS status;
    } rows[] = {
        {"PIPE", CP210x_DEVICE_IO_FAILED},     {"TIMEOUT", CP210x_DEVICE_IO_FAILED},
        {"IO", CP210x_DEVICE_IO_FAILED},       {"OVERFLOW", CP210x_DEVICE_IO_FAILED},
        {"SHORT", CP210x_DEVICE_IO_FAILED},    {"NO_DEVICE", CP210x_DEVICE_NOT_FOUND},
    };
    for (const auto& row : rows) {
        // Only the 3703 request fails, so the version write that follows uses a different request
        // and shows the handle survives.
        Opened o(std::string(R"({"fail": {"3703": ")") + row.failure + R"("}})");
        // Every failure but NO_DEVICE maps to DEVICE_IO_FAILED; NO_DEVICE maps to
        // DEVICE_NOT_FOUND.
        EXPECT_EQ(CP210x_SetProductString(o.hDev, (void*)"ab", 2, 1), row.status) << row.failure;
        EXPECT_EQ(CP210x_SetDeviceVersion(o.hDev, 0x0100), CP210x_SUCCESS) << "the handle stays usable";
    }
}

TEST(UsbWrites, LockedBridgeStalls) {
    Opened o(R"({"locked": true})");
    // A locked bridge stalls writes, and the module reports that as DEVICE_IO_FAILED, not as a
    // refusal.
    EXPECT_EQ(CP210x_SetSelfPower(o.hDev, 1), CP210x_DEVICE_IO_FAILED);
    // Locking an already locked bridge is a stalled write too.
    EXPECT_EQ(CP210x_SetLockValue(o.hDev), CP210x_DEVICE_IO_FAILED);
}

// What each read gives of an open bridge, and what reaches the bridge: the
// lock state alone is asked for, and only where the part has a lock; the
// rest comes from the descriptors it enumerated with.
TEST(UsbReads, EveryFieldOfAnOpenBridge) {
    const CP210x_STATUS unsupported = CP210x_FUNCTION_NOT_SUPPORTED;
    // Left in lockValue by rows whose part has no lock read, showing the call did not write it.
    const uint8_t untouched = 0xEE;
    const struct {
        const char* name;
        const char* device;
        uint8_t part;
        uint16_t vid, pid, version;
        int32_t selfPower;
        uint8_t maxPower;
        CP210x_STATUS lockStatus;
        uint8_t lockValue;
        std::vector<std::string> log;
    } rows[] = {
        {"factory CP2102", "{}", 0x02, 0x10C4, 0xEA60, 0x0100, 0, 50, 0, 0, {lockStateRead("1-1", 0xFF)}},
        {"programmed CP2104",
         R"({"part": "0x04", "pid": "0x813F", "version": "0x0123", "selfPowered": true, "maxPower": 0})", 0x04,
         0x10C4, 0x813F, 0x0123, 1, 0, 0, 0, {lockStateRead("1-1", 0xFF)}},
        {"locked", R"({"locked": true})", 0x02, 0x10C4, 0xEA60, 0x0100, 0, 50, 0, 1, {lockStateRead("1-1", 0x00)}},
        {"CP2102N", R"({"part": "0x20", "maxPower": 250})", 0x20, 0x10C4, 0xEA60, 0x0100, 0, 250, unsupported,
         untouched, {}},
        {"CP2101 as 10c4:ea61", R"({"part": "0x01", "vid": "0x10C4", "pid": "0xEA61"})", 0x01, 0x10C4, 0xEA61,
         0x0100, 0, 50, unsupported, untouched, {}},
        {"unknown part", R"({"part": "0x55"})", 0x55, 0x10C4, 0xEA60, 0x0100, 0, 50, unsupported, untouched, {}},
        {"unconfigured: its first configuration",
         R"({"configured": false, "selfPowered": true, "maxPower": 125})", 0x02, 0x10C4, 0xEA60, 0x0100, 1, 125, 0,
         0, {lockStateRead("1-1", 0xFF)}},
    };
    for (const auto& row : rows) {
        Opened o(row.device);
        // part and the other fields start at 0 and selfPower at -1, so a read that writes nothing
        // shows as a mismatch.
        uint8_t part = 0, maxPower = 0, lockValue = untouched;
        uint16_t vid = 0, pid = 0, version = 0;
        int32_t selfPower = -1;
        EXPECT_EQ(CP210x_GetPartNumber(o.hDev, &part), CP210x_SUCCESS) << row.name;
        EXPECT_EQ(CP210x_GetDeviceVid(o.hDev, &vid), CP210x_SUCCESS) << row.name;
        EXPECT_EQ(CP210x_GetDevicePid(o.hDev, &pid), CP210x_SUCCESS) << row.name;
        EXPECT_EQ(CP210x_GetDeviceVersion(o.hDev, &version), CP210x_SUCCESS) << row.name;
        EXPECT_EQ(CP210x_GetSelfPower(o.hDev, &selfPower), CP210x_SUCCESS) << row.name;
        EXPECT_EQ(CP210x_GetMaxPower(o.hDev, &maxPower), CP210x_SUCCESS) << row.name;
        EXPECT_EQ(CP210x_GetLockValue(o.hDev, &lockValue), row.lockStatus) << row.name;
        EXPECT_EQ(part, row.part) << row.name;
        EXPECT_EQ(vid, row.vid) << row.name;
        EXPECT_EQ(pid, row.pid) << row.name;
        EXPECT_EQ(version, row.version) << row.name;
        EXPECT_EQ(selfPower, row.selfPower) << row.name;
        EXPECT_EQ(maxPower, row.maxPower) << row.name;
        EXPECT_EQ(lockValue, row.lockValue) << row.name;
        // Each row's log has at most the lock-state read. Every other field comes without a
        // transfer.
        EXPECT_EQ(o.bus.log(), row.log) << row.name;
    }
}

// The reads show the bridge as it enumerated; the lock state is the chip's
// own, so the lock shows at once.
TEST(UsbReads, WritesShowOnlyAfterReEnumerationButTheLockAtOnce) {
    Opened o("{}");
    // The new product ID goes to the chip but does not change what the reads give until the bridge
    // enumerates again.
    ASSERT_EQ(CP210x_SetPid(o.hDev, 0x813F), CP210x_SUCCESS);
    ASSERT_EQ(CP210x_SetLockValue(o.hDev), CP210x_SUCCESS);
    uint16_t pid = 0;
    uint8_t lockValue = 0xEE;
    EXPECT_EQ(CP210x_GetDevicePid(o.hDev, &pid), CP210x_SUCCESS);
    EXPECT_EQ(CP210x_GetLockValue(o.hDev, &lockValue), CP210x_SUCCESS);
    // Still the product ID it enumerated with.
    EXPECT_EQ(pid, 0xEA60);
    // The lock state is asked of the chip at each read, so it shows the lock just set.
    EXPECT_EQ(lockValue, 1);
}

TEST(UsbReads, FailedLockStateRead) {
    const struct {
        const char* device;
        CP210x_STATUS status;
        std::string log;
    } rows[] = {
        {R"({"fail": {"370A": "PIPE"}})", CP210x_DEVICE_IO_FAILED, "1-1 C0 FF 370A 0000 0001 t1000 = PIPE"},
        {R"({"fail": {"370A": "TIMEOUT"}})", CP210x_DEVICE_IO_FAILED, "1-1 C0 FF 370A 0000 0001 t1000 = TIMEOUT"},
        {R"({"fail": {"370A": "SHORT"}})", CP210x_DEVICE_IO_FAILED, "1-1 C0 FF 370A 0000 0001 t1000 = 0"},
        {R"({"fail": {"370A": "NO_DEVICE"}})", CP210x_DEVICE_NOT_FOUND, "1-1 C0 FF 370A 0000 0001 t1000 = NO_DEVICE"},
        {R"({"goneAfter": 1})", CP210x_DEVICE_NOT_FOUND, "1-1 C0 FF 370A 0000 0001 t1000 = NO_DEVICE"},
    };
    for (const auto& row : rows) {
        Opened o(row.device);
        uint8_t lockValue = 0xEE;
        EXPECT_EQ(CP210x_GetLockValue(o.hDev, &lockValue), row.status) << row.device;
        // A failed lock read leaves the out-value as it was.
        EXPECT_EQ(lockValue, 0xEE) << row.device;
        EXPECT_EQ(o.bus.log(), std::vector<std::string>{row.log}) << row.device;
    }
}

// A bridge gone since the open: what asks the device says so; the device
// descriptor is the one libusb keeps from the enumeration.
TEST(UsbReads, GoneBridge) {
    // Gone after the open, with a product ID other than the default, so the read below must come
    // from the kept descriptor.
    Opened o(R"({"goneAfter": 1, "pid": "0x813F"})");
    uint8_t lockValue = 0, maxPower = 0, length = 0;
    int32_t selfPower = 0;
    uint16_t pid = 0;
    char text[CP210x_MAX_DEVICE_STRLEN];
    EXPECT_EQ(CP210x_GetLockValue(o.hDev, &lockValue), CP210x_DEVICE_NOT_FOUND);
    EXPECT_EQ(CP210x_GetDeviceProductString(o.hDev, text, &length, 1), CP210x_DEVICE_NOT_FOUND);
    // Self-power and maximum power fail here, unlike the product ID, so they come from a request
    // made at the call.
    EXPECT_EQ(CP210x_GetSelfPower(o.hDev, &selfPower), CP210x_DEVICE_NOT_FOUND);
    EXPECT_EQ(CP210x_GetMaxPower(o.hDev, &maxPower), CP210x_DEVICE_NOT_FOUND);
    EXPECT_EQ(CP210x_GetDevicePid(o.hDev, &pid), CP210x_SUCCESS);
    EXPECT_EQ(pid, 0x813F);
}

// Each read, with a handle or an out-pointer it must refuse; nothing of it
// reaches the bridge.
TEST(UsbReads, RefusedHandlesAndOutPointers) {
    uint8_t byte = 0, length = 0;
    uint16_t word = 0;
    int32_t flag = 0;
    char text[CP210x_MAX_DEVICE_STRLEN];
    const struct {
        const char* name;
        std::function<CP210x_STATUS(CP210x_HANDLE)> read;
        std::function<CP210x_STATUS(CP210x_HANDLE)> withoutOut;
    } rows[] = {
        {"part number", [&](CP210x_HANDLE h) { return CP210x_GetPartNumber(h, &byte); },
         [](CP210x_HANDLE h) { return CP210x_GetPartNumber(h, nullptr); }},
        {"vendor ID", [&](CP210x_HANDLE h) { return CP210x_GetDeviceVid(h, &word); },
         [](CP210x_HANDLE h) { return CP210x_GetDeviceVid(h, nullptr); }},
        {"product ID", [&](CP210x_HANDLE h) { return CP210x_GetDevicePid(h, &word); },
         [](CP210x_HANDLE h) { return CP210x_GetDevicePid(h, nullptr); }},
        {"product", [&](CP210x_HANDLE h) { return CP210x_GetDeviceProductString(h, text, &length, 1); },
         [&](CP210x_HANDLE h) { return CP210x_GetDeviceProductString(h, nullptr, &length, 1); }},
        {"product length", [&](CP210x_HANDLE h) { return CP210x_GetDeviceProductString(h, text, &length, 0); },
         [&](CP210x_HANDLE h) { return CP210x_GetDeviceProductString(h, text, nullptr, 0); }},
        {"serial", [&](CP210x_HANDLE h) { return CP210x_GetDeviceSerialNumber(h, text, &length, 1); },
         [&](CP210x_HANDLE h) { return CP210x_GetDeviceSerialNumber(h, nullptr, &length, 1); }},
        {"serial length", [&](CP210x_HANDLE h) { return CP210x_GetDeviceSerialNumber(h, text, &length, 0); },
         [&](CP210x_HANDLE h) { return CP210x_GetDeviceSerialNumber(h, text, nullptr, 0); }},
        {"self-powered", [&](CP210x_HANDLE h) { return CP210x_GetSelfPower(h, &flag); },
         [](CP210x_HANDLE h) { return CP210x_GetSelfPower(h, nullptr); }},
        {"maximum power", [&](CP210x_HANDLE h) { return CP210x_GetMaxPower(h, &byte); },
         [](CP210x_HANDLE h) { return CP210x_GetMaxPower(h, nullptr); }},
        {"device version", [&](CP210x_HANDLE h) { return CP210x_GetDeviceVersion(h, &word); },
         [](CP210x_HANDLE h) { return CP210x_GetDeviceVersion(h, nullptr); }},
        {"lock value", [&](CP210x_HANDLE h) { return CP210x_GetLockValue(h, &byte); },
         [](CP210x_HANDLE h) { return CP210x_GetLockValue(h, nullptr); }},
        {"clone check", [&](CP210x_HANDLE h) { return Stello_AnswersLikeClone(h, &flag); },
         [](CP210x_HANDLE h) { return Stello_AnswersLikeClone(h, nullptr); }},
    };
    Listed l({"{}"});
    CP210x_HANDLE closedHandle = nullptr, openHandle = nullptr;
    ASSERT_EQ(CP210x_Open(0, &closedHandle), CP210x_SUCCESS);
    ASSERT_EQ(CP210x_Close(closedHandle), CP210x_SUCCESS);
    // Open, close, reopen: the new handle must differ from the closed one, or the closed-handle
    // checks would hit the open bridge.
    ASSERT_EQ(CP210x_Open(0, &openHandle), CP210x_SUCCESS);
    l.bus.clearLog();
    for (const auto& row : rows) {
        EXPECT_EQ(row.read(closedHandle), CP210x_INVALID_HANDLE) << row.name;
        EXPECT_EQ(row.read(nullptr), CP210x_INVALID_HANDLE) << row.name;
        EXPECT_EQ(row.read(reinterpret_cast<CP210x_HANDLE>(0x1234)), CP210x_INVALID_HANDLE) << row.name;
        // With a closed handle and a null out-pointer at once, the handle is the reason given: it
        // is checked first.
        EXPECT_EQ(row.withoutOut(closedHandle), CP210x_INVALID_HANDLE) << "the handle first: " << row.name;
        // Only with a valid handle does the null out-pointer become the refusal.
        EXPECT_EQ(row.withoutOut(openHandle), CP210x_INVALID_PARAMETER) << row.name;
    }
    // Every refusal happens before any transfer.
    EXPECT_EQ(l.bus.log(), std::vector<std::string>{}) << "nothing reaches the bridge";
    CP210x_Close(openHandle);
}

// The product and serial strings, read from the bridge at the call, into a
// buffer of CP210x_MAX_DEVICE_STRLEN bytes and a guard beyond: the
// characters and nothing more, never past the buffer.
TEST(UsbReads, ProductAndSerialStrings) {
    const auto singleBytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const std::string factoryProduct = "CP2102 USB to UART Bridge Controller";
    const std::string longest(126, 'P');
    std::vector<uint8_t> longestUnits;
    // Each character followed by a zero byte, 252 bytes in all.
    for (size_t i = 0; i < 126; ++i) longestUnits.insert(longestUnits.end(), {'P', 0});
    const auto product = [](CP210x_HANDLE h, void* text, uint8_t* length, int32_t convert) {
        return CP210x_GetDeviceProductString(h, text, length, convert);
    };
    const auto serial = [](CP210x_HANDLE h, void* text, uint8_t* length, int32_t convert) {
        return CP210x_GetDeviceSerialNumber(h, text, length, convert);
    };
    // Prefix of the logged string request for the product. Failing rows add how it ended.
    const std::string notAnswered = "1-1 80 06 0302 0409 00FF t1000 = ";
    const struct {
        const char* name;
        std::string device;
        std::function<CP210x_STATUS(CP210x_HANDLE, void*, uint8_t*, int32_t)> read;
        int32_t convertToText;
        CP210x_STATUS status;
        std::vector<uint8_t> text;  // what lands in the buffer
        uint8_t length;             // characters
        std::vector<std::string> log;
    } rows[] = {
        {"factory product as text", "{}", product, 1, 0, singleBytes(factoryProduct), 36,
         {stringRead("1-1", 2, factoryProduct)}},
        {"serial as UTF-16", R"({"serial": "12 345 678"})", serial, 0,
         0, bytes("31 00 32 00 20 00 33 00 34 00 35 00 20 00 36 00 37 00 38 00"), 10,
         {stringRead("1-1", 3, "12 345 678")}},
        {"narrowed as the listing does", R"({"product": "Ger\u00e4t \u2126"})", product, 1, 0,
         bytes("47 65 72 E4 74 20 3F"), 7, {stringRead("1-1", 2, u"Ger\u00e4t \u2126")}},
        {"UTF-16 as the bridge has it", R"({"product": "Ger\u00e4t \u2126"})", product, 0, 0,
         bytes("47 00 65 00 72 00 E4 00 74 00 20 00 26 21"), 7, {stringRead("1-1", 2, u"Ger\u00e4t \u2126")}},
        {"longest as text", R"({"product": ")" + longest + R"("})", product, 1, 0,
         singleBytes(longest), 126, {stringRead("1-1", 2, longest)}},
        {"longest as UTF-16", R"({"product": ")" + longest + R"("})", product, 0, 0, longestUnits, 126,
         {stringRead("1-1", 2, longest)}},
        {"no serial string", R"({"serial": null})", serial, 1, 0, {}, 0, {}},
        {"no product string", R"({"product": null})", product, 0, 0, {}, 0, {}},
        {"string stalled", R"({"fail": {"0302": "PIPE"}})", product, 1, CP210x_DEVICE_IO_FAILED, {}, 0xEE,
         {notAnswered + "PIPE"}},
        {"string timed out", R"({"fail": {"0302": "TIMEOUT"}})", product, 0, CP210x_DEVICE_IO_FAILED, {}, 0xEE,
         {notAnswered + "TIMEOUT"}},
        {"string cut short", R"({"product": "ab", "fail": {"0302": "SHORT"}})", product, 1, CP210x_DEVICE_IO_FAILED,
         {}, 0xEE, {notAnswered + "5 : 06 03 61 00 62"}},
        {"device gone", R"({"fail": {"0302": "NO_DEVICE"}})", product, 1, CP210x_DEVICE_NOT_FOUND, {}, 0xEE,
         {notAnswered + "NO_DEVICE"}},
    };
    for (const auto& row : rows) {
        Opened o(row.device);
        // 16 guard bytes past the largest buffer a caller must supply.
        uint8_t buffer[CP210x_MAX_DEVICE_STRLEN + 16];
        memset(buffer, 0xEE, sizeof buffer);
        uint8_t length = 0xEE;
        EXPECT_EQ(row.read(o.hDev, buffer, &length, row.convertToText), row.status) << row.name;
        EXPECT_EQ(length, row.length) << row.name;
        size_t written = sizeof buffer;
        while (written > 0 && buffer[written - 1] == 0xEE) --written;
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + written), row.text) << row.name;
        // The first byte past the allowed buffer must stay untouched even for the longest strings.
        EXPECT_EQ(buffer[CP210x_MAX_DEVICE_STRLEN], 0xEE) << row.name;
        EXPECT_EQ(o.bus.log(), row.log) << row.name;
    }
}

// Whether the chip answers a two-byte part-number read with one byte, as a
// clone does: asked of a CP2102 only, and nothing but that read goes out.
TEST(UsbClone, TwoByteReadOfThePartNumber) {
    // Prefix of the two-byte part-number read; compare the one-byte read at open, 0001 in
    // partRequest.
    const std::string cloneRequest = "1-1 C0 FF 370B 0000 0002 t1000 = ";
    const int32_t untouched = -1;
    const struct {
        const char* name;
        const char* device;
        CP210x_STATUS status;
        int32_t clone;
        std::vector<std::string> log;
    } rows[] = {
        {"genuine", "{}", CP210x_SUCCESS, 0, {cloneRead("1-1", 0x02)}},
        {"clone", R"({"clone": true})", CP210x_SUCCESS, 1, {cloneRead("1-1", 0x02, true)}},
        {"stalled", R"({"answers": {"370B": ["02", "PIPE"]}})", CP210x_DEVICE_IO_FAILED, untouched,
         {cloneRequest + "PIPE"}},
        {"nothing back", R"({"answers": {"370B": ["02", ""]}})", CP210x_DEVICE_IO_FAILED, untouched,
         {cloneRequest + "0"}},
        {"gone", R"({"answers": {"370B": ["02", "NO_DEVICE"]}})", CP210x_DEVICE_NOT_FOUND, untouched,
         {cloneRequest + "NO_DEVICE"}},
        {"CP2104", R"({"part": "0x04"})", CP210x_FUNCTION_NOT_SUPPORTED, untouched, {}},
        {"CP2102N", R"({"part": "0x20"})", CP210x_FUNCTION_NOT_SUPPORTED, untouched, {}},
        {"part not read", R"({"part": "stall"})", CP210x_FUNCTION_NOT_SUPPORTED, untouched, {}},
    };
    for (const auto& row : rows) {
        Opened o(row.device);
        int32_t clone = untouched;
        EXPECT_EQ(Stello_AnswersLikeClone(o.hDev, &clone), row.status) << row.name;
        EXPECT_EQ(clone, row.clone) << row.name;
        EXPECT_EQ(o.bus.log(), row.log) << row.name;
    }
}

// The ports the kernel's driver made of each listed bridge, from this
// test's sysfs tree; the bridges are not sent anything for them.
TEST(UsbSerialPorts, FromTheInterfacesInSysfs) {
    // The fourth device sits behind port 1's hub on port 4, so it lists second, as 1-1.4.
    Listed l({R"({"ports": [1]})", R"({"ports": [2]})", R"({"ports": [3]})", R"({"ports": [1, 4], "address": 9})"},
             {{"bus/usb/devices/1-1:1.0/ttyUSB0/uevent", ""},
              {"bus/usb/devices/1-1:1.0/driver", ""},
              {"bus/usb/devices/1-1:1.0/ep_81/uevent", ""},
              {"bus/usb/devices/1-2:1.0/ttyUSB10/uevent", ""},
              {"bus/usb/devices/1-2:1.1/ttyUSB2/uevent", ""},
              {"bus/usb/devices/1-3/serial", "0001\n"},
              {"bus/usb/devices/1-1.4:1.0/ttyUSB7/uevent", ""}});
    // The listing is done and the log cleared, so any request made by the port lookup would show.
    ASSERT_EQ(l.count, 4u);
    l.bus.clearLog();
    const struct {
        uint32_t index;
        uint32_t size;
        CP210x_STATUS status;
        std::string text;
    } rows[] = {
        // In port order: 1-1, 1-1.4, 1-2, 1-3.
        {0, 64, CP210x_SUCCESS, "/dev/ttyUSB0"},
        {1, 64, CP210x_SUCCESS, "/dev/ttyUSB7"},
        {2, 64, CP210x_SUCCESS, "/dev/ttyUSB10, /dev/ttyUSB2"},
        {3, 64, CP210x_SUCCESS, ""},
        {2, 9, CP210x_SUCCESS, "/dev/tty"},
        {2, 1, CP210x_SUCCESS, ""},
        {2, 0, CP210x_INVALID_PARAMETER, "untouched"},
        {4, 64, CP210x_INVALID_PARAMETER, "untouched"},
    };
    for (const auto& row : rows) {
        char text[80];
        snprintf(text, sizeof text, "untouched");
        EXPECT_EQ(Stello_GetSerialPorts(row.index, text, row.size), row.status) << row.index << "/" << row.size;
        EXPECT_EQ(std::string(text), row.text) << row.index << "/" << row.size;
    }
    EXPECT_EQ(Stello_GetSerialPorts(0, nullptr, 64), CP210x_INVALID_PARAMETER);
    EXPECT_EQ(l.bus.log(), std::vector<std::string>{}) << "nothing reaches a bridge";
}

TEST(UsbModule, SaysWhatItIs) {
    char text[16];
    // Filled with 'x' so the checks show a terminator is written.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(Stello_DescribeModule(text, sizeof text), CP210x_SUCCESS);
    EXPECT_STREQ(text, "USB module");
    // Size 4 fits "USB" and its terminator.
    EXPECT_EQ(Stello_DescribeModule(text, 4), CP210x_SUCCESS);
    EXPECT_STREQ(text, "USB");
    EXPECT_EQ(Stello_DescribeModule(nullptr, 16), CP210x_INVALID_PARAMETER);
    // Size 0 is refused, since there is no room even for a terminator.
    EXPECT_EQ(Stello_DescribeModule(text, 0), CP210x_INVALID_PARAMETER);
}

// A rehearsal that reached this module: no bridge, nothing sent, and once
// per process a line on standard error that says so and where to look.
TEST(UsbModule, RehearsalSeesNoBridge) {
    FakeBus bus;
    bus.devices({"{}"});
    // Set before any listing, so the module sees the variable at its first count of this test.
    setenv("CP210X_SIM_STATE", (bus.folder + "/state.json").c_str(), 1);
    testing::internal::CaptureStderr();
    // Starts at 7 to show the count is written as 0.
    uint32_t count = 7;
    char text[CP210x_MAX_PATH_STRLEN + 1] = {};
    CP210x_HANDLE hDev = nullptr;
    EXPECT_EQ(CP210x_GetNumDevices(&count), CP210x_SUCCESS);
    EXPECT_EQ(count, 0u);
    // A second count in the same process must not print the notice again.
    EXPECT_EQ(CP210x_GetNumDevices(&count), CP210x_SUCCESS);
    // With no bridge listed, index 0 is out of range for the path too.
    EXPECT_EQ(CP210x_GetProductString(0, text, CP210x_RETURN_FULL_PATH), CP210x_INVALID_PARAMETER);
    EXPECT_EQ(CP210x_Open(0, &hDev), CP210x_DEVICE_NOT_FOUND);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("CP210X_SIM_STATE");
    EXPECT_EQ(err.rfind("CP210X_SIM_STATE asks for the simulated bridge, but the USB module is loaded (", 0), 0u)
        << err;
    EXPECT_NE(err.find("), so no bridge is listed: rehearse with LD_LIBRARY_PATH=/"), std::string::npos) << err;
    // Exactly one line for two counts, a string read and an open. As the notice is printed once
    // per process, this relies on nothing earlier in the process having set the variable.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "once: " << err;
    EXPECT_EQ(bus.log(), std::vector<std::string>{}) << "nothing reaches the bus";
    // No Listed here, so testSysfs is still "/nonexistent"; the count still finds the bus's one
    // device once the variable is gone.
    EXPECT_EQ(CP210x_GetNumDevices(&count), CP210x_SUCCESS);
    EXPECT_EQ(count, 1u) << "without the variable the bridge is there again";
}

}  // namespace
