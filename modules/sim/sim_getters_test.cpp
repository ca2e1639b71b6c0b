// The simulated bridge's reads, called directly: the values a chip answers,
// the string bounds, and the refusals. One state file holds every bridge the
// cases need.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vendor/cp1252.h"
#include "vendor/cp210x.h"
#include "tests/test_support.h"

namespace {

// These are the indexes of the bridges in the order stateText lists them. CP210x_Open takes these
// indexes.
enum : uint32_t { factory, lockedCp2102n, longStrings, faulty };

// 126 single-byte characters take 252 bytes as UTF-16LE, so the whole string fits in both modes.
const std::string product126(126, 'P');
// Longer than either mode returns; U+00FF first, whose UTF-16 unit is FF 00.
const std::string serial300 = "\xFF" + std::string(299, 's');

// Each numeric read with its value widened, so one table holds them all.
template <typename T, CP210x_STATUS (*Get)(CP210x_HANDLE, T*)>
CP210x_STATUS widened(CP210x_HANDLE hDev, uint32_t* value) {
    // When value is null, a null pointer is passed on, so the refusal tests reach the module's own
    // null check.
    T read = 0;
    const CP210x_STATUS status = Get(hDev, value != nullptr ? &read : nullptr);
    // Each read type fits in uint32_t. The int32_t self-power flag of 1 stays 1.
    if (value != nullptr) *value = static_cast<uint32_t>(read);
    return status;
}

// A string read as single bytes, its value the length in characters.
template <CP210x_STATUS (*Get)(CP210x_HANDLE, void*, uint8_t*, int32_t)>
CP210x_STATUS stringLength(CP210x_HANDLE hDev, uint32_t* value) {
    // With convertToText 1 each character is one byte. That makes the length the count of
    // characters, and the 256-byte buffer can hold any answer.
    unsigned char text[CP210x_MAX_DEVICE_STRLEN];
    uint8_t length = 0;
    const CP210x_STATUS status =
        Get(hDev, value != nullptr ? text : nullptr, value != nullptr ? &length : nullptr, 1);
    if (value != nullptr) *value = length;
    return status;
}

struct Getter {
    const char* name;
    // The null case lets one table exercise both successful reads and pointer refusals.
    CP210x_STATUS (*read)(CP210x_HANDLE, uint32_t*);  // a null pointer given on nullptr
    // Each fault status differs from the others, so a read answered with a different read's fault
    // would show.
    CP210x_STATUS fault;                              // what the faulty bridge names for it
};
// The order here is the order of each values row in the first test and of the log lines in
// LogEachReadWithItsValue.
const Getter getters[] = {
    {"GetPartNumber", widened<uint8_t, CP210x_GetPartNumber>, 3},
    {"GetDeviceVid", widened<uint16_t, CP210x_GetDeviceVid>, 4},
    {"GetDevicePid", widened<uint16_t, CP210x_GetDevicePid>, 5},
    {"GetDeviceProductString", stringLength<CP210x_GetDeviceProductString>, 6},
    {"GetDeviceSerialNumber", stringLength<CP210x_GetDeviceSerialNumber>, 7},
    {"GetSelfPower", widened<int32_t, CP210x_GetSelfPower>, 8},
    {"GetMaxPower", widened<uint8_t, CP210x_GetMaxPower>, 9},
    {"GetDeviceVersion", widened<uint16_t, CP210x_GetDeviceVersion>, 10},
    {"GetLockValue", widened<uint8_t, CP210x_GetLockValue>, 255},
};

std::string stateText() {
    // ordered_json keeps the keys in insertion order, so the faults in the file follow the getters
    // table.
    nlohmann::ordered_json faults = nlohmann::ordered_json::object();
    for (const Getter& g : getters) faults[g.name] = g.fault;
    nlohmann::ordered_json doc;
    doc["bridges"] = {
        nlohmann::ordered_json::object(),
        {{"part", "CP2102N"}, {"locked", true}, {"serial", "12 345 678"}, {"product", "nolt Quintavelor"},
         {"vid", "0x10C4"}, {"pid", "0x813F"}, {"selfPowered", true}, {"maxPower", 0},
         {"deviceVersion", "0x0123"}},
        {{"product", product126}, {"serial", "\xC3\xBF" + std::string(299, 's')}},  // serial300 in UTF-8
        {{"faults", faults}},
    };
    return doc.dump(2);
}

class SimGetters : public testing::Test {
protected:
    // The state file and log are set through the environment once for the whole suite. Every test
    // reads the same four bridges, and the log grows across tests.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/sim-getters-XXXXXX";
        folder = mkdtemp(pattern);
        stateFile = folder + "/state.json";
        std::ofstream(stateFile, std::ios::binary) << stateText();
        setenv("CP210X_SIM_STATE", stateFile.c_str(), 1);
        // The module writes its call log here, and lastCalls reads it back.
        setenv("CP210X_SIM_LOG", (folder + "/calls.log").c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    // An open that fails is recorded with the bridge index, and the test goes on.
    static CP210x_HANDLE opened(uint32_t index) {
        CP210x_HANDLE hDev = nullptr;
        EXPECT_EQ(CP210x_Open(index, &hDev), CP210x_SUCCESS) << "bridge " << index;
        return hDev;
    }

    static nlohmann::json saved() { return nlohmann::json::parse(readFile(stateFile)); }

    // The last `count` calls of the log.
    static std::vector<std::string> lastCalls(size_t count) {
        std::vector<std::string> calls;
        std::istringstream log(readFile(folder + "/calls.log"));
        for (std::string line; std::getline(log, line);) calls.push_back(line);
        // If the log has fewer lines than asked for, all of them are returned.
        return std::vector<std::string>(calls.end() - static_cast<std::ptrdiff_t>(std::min(count, calls.size())),
                                        calls.end());
    }

    static std::string folder;
    static std::string stateFile;
};
std::string SimGetters::folder;
std::string SimGetters::stateFile;

// The factory product string is 36 characters and its serial 4. The CP2102N has a 16-character
// product string and the 10-character serial "12 345 678". Even though it is locked, every read
// answers with success.
TEST_F(SimGetters, AnswerEveryFieldEvenOfALockedPartThatTakesNoWrites) {
    const struct {
        uint32_t bridge;
        uint32_t values[9];  // in the order of `getters`
    } cases[] = {
        {factory, {0x02, 0x10C4, 0xEA60, 36, 4, 0, 50, 0x0100, 0}},
        {lockedCp2102n, {0x20, 0x10C4, 0x813F, 16, 10, 1, 0, 0x0123, 1}},
    };
    for (const auto& c : cases) {
        CP210x_HANDLE hDev = opened(c.bridge);
        for (size_t i = 0; i < std::size(getters); ++i) {
            // The sentinel shows up as the value if a successful read never stored anything.
            uint32_t value = 0xDEAD;
            EXPECT_EQ(getters[i].read(hDev, &value), CP210x_SUCCESS) << getters[i].name << " of bridge " << c.bridge;
            EXPECT_EQ(value, c.values[i]) << getters[i].name << " of bridge " << c.bridge;
        }
        EXPECT_EQ(CP210x_Close(hDev), CP210x_SUCCESS);
    }
}

// Reads are logged with their status and value. Part, VID, PID and version are logged in hex, the
// power fields and lock value in decimal, and strings with their mode argument in front.
TEST_F(SimGetters, LogEachReadWithItsValue) {
    CP210x_HANDLE hDev = opened(factory);
    for (const Getter& g : getters) {
        uint32_t value = 0;
        g.read(hDev, &value);
    }
    CP210x_Close(hDev);
    const std::vector<std::string> expected = {
        "GetPartNumber() = 0, 0x02",
        "GetDeviceVid() = 0, 0x10C4",
        "GetDevicePid() = 0, 0xEA60",
        "GetDeviceProductString(1) = 0, \"CP2102 USB to UART Bridge Controller\"",
        "GetDeviceSerialNumber(1) = 0, \"0001\"",
        "GetSelfPower() = 0, 0",
        "GetMaxPower() = 0, 50",
        "GetDeviceVersion() = 0, 0x0100",
        "GetLockValue() = 0, 0",
        "Close() = 0",
    };
    EXPECT_EQ(lastCalls(expected.size()), expected);
}

// Single bytes, or UTF-16LE; never past the 256-byte buffer, and a single-byte
// length that fits its byte.
TEST_F(SimGetters, StringsInBothModesStayInTheBuffer) {
    using Read = CP210x_STATUS (*)(CP210x_HANDLE, void*, uint8_t*, int32_t);
    // In mode 0 (UTF-16LE) each character takes 2 bytes, so 256 bytes hold 128 characters. In mode
    // 1 the one-byte length caps a string at 255 characters. That is why the 300-character serial
    // comes back as 128 and as 255.
    const struct {
        uint32_t bridge;
        Read read;
        int32_t convertToText;
        std::string characters;  // what the read answers
        std::string logged;
    } cases[] = {
        {factory, CP210x_GetDeviceProductString, 1, "CP2102 USB to UART Bridge Controller",
         "GetDeviceProductString(1) = 0, \"CP2102 USB to UART Bridge Controller\""},
        {factory, CP210x_GetDeviceProductString, 0, "CP2102 USB to UART Bridge Controller",
         "GetDeviceProductString(0) = 0, \"CP2102 USB to UART Bridge Controller\""},
        {factory, CP210x_GetDeviceSerialNumber, 0, "0001", "GetDeviceSerialNumber(0) = 0, \"0001\""},
        {longStrings, CP210x_GetDeviceProductString, 0, product126,
         "GetDeviceProductString(0) = 0, \"" + product126 + "\""},
        {longStrings, CP210x_GetDeviceSerialNumber, 0, serial300.substr(0, 128),
         "GetDeviceSerialNumber(0) = 0, \"\xFF" + std::string(127, 's') + "\""},
        {longStrings, CP210x_GetDeviceSerialNumber, 1, serial300.substr(0, 255),
         "GetDeviceSerialNumber(1) = 0, \"\xFF" + std::string(254, 's') + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bridge " + std::to_string(c.bridge) + ", " + c.logged.substr(0, 60));
        // The 16 bytes past the 256 the read may use are filled with 0xA5. Any write beyond the
        // buffer changes one of them.
        unsigned char buffer[CP210x_MAX_DEVICE_STRLEN + 16];
        memset(buffer, 0xA5, sizeof buffer);
        uint8_t length = 0;
        CP210x_HANDLE hDev = opened(c.bridge);
        EXPECT_EQ(c.read(hDev, buffer, &length, c.convertToText), CP210x_SUCCESS);
        CP210x_Close(hDev);

        std::string expected;
        // In mode 0 each byte gets a zero byte after it, so the first character of serial300 is
        // expected as FF 00.
        for (char ch : c.characters) {
            expected += ch;
            if (!c.convertToText) expected += '\0';
        }
        // The length counts characters in both modes, not bytes.
        EXPECT_EQ(length, c.characters.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), expected.size()), expected);
        for (size_t i = CP210x_MAX_DEVICE_STRLEN; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " written past the buffer";
        }
        // The log is written as UTF-8 text of the bytes.
        EXPECT_EQ(lastCalls(2), (std::vector<std::string>{utf8FromCp1252(c.logged), "Close() = 0"}));
    }
}

// A closed handle, a null handle and a made-up value are all refused. A refused read is logged
// with its status and no value, as in the final "GetLockValue() = 1".
TEST_F(SimGetters, RefuseAHandleThatIsNotOpen) {
    CP210x_HANDLE closed = opened(factory);
    CP210x_Close(closed);
    for (CP210x_HANDLE hDev : {closed, static_cast<CP210x_HANDLE>(nullptr), reinterpret_cast<CP210x_HANDLE>(99)}) {
        for (const Getter& g : getters) {
            uint32_t value = 0;
            EXPECT_EQ(g.read(hDev, &value), CP210x_INVALID_HANDLE) << g.name;
        }
    }
    EXPECT_EQ(lastCalls(1), std::vector<std::string>{"GetLockValue() = 1"});
}

// A string read is refused if either its text pointer or its length pointer is null.
TEST_F(SimGetters, RefuseANullPointer) {
    CP210x_HANDLE hDev = opened(factory);
    for (const Getter& g : getters) EXPECT_EQ(g.read(hDev, nullptr), CP210x_INVALID_PARAMETER) << g.name;
    unsigned char text[CP210x_MAX_DEVICE_STRLEN];
    uint8_t length = 0;
    EXPECT_EQ(CP210x_GetDeviceProductString(hDev, text, nullptr, 1), CP210x_INVALID_PARAMETER);
    EXPECT_EQ(CP210x_GetDeviceSerialNumber(hDev, nullptr, &length, 0), CP210x_INVALID_PARAMETER);
    CP210x_Close(hDev);
    EXPECT_EQ(lastCalls(2), (std::vector<std::string>{"GetDeviceSerialNumber(0) = 2", "Close() = 0"}));
}

// Each read by its own name, checked before its pointer as a write checks its arguments.
TEST_F(SimGetters, RefuseWithTheNamedFault) {
    CP210x_HANDLE hDev = opened(faulty);
    for (const Getter& g : getters) {
        uint32_t value = 0;
        EXPECT_EQ(g.read(hDev, &value), g.fault) << g.name;
        EXPECT_EQ(g.read(hDev, nullptr), g.fault) << g.name;
    }
    CP210x_Close(hDev);
    EXPECT_EQ(lastCalls(3), (std::vector<std::string>{"GetLockValue() = 255", "GetLockValue() = 255", "Close() = 0"}));
}

TEST_F(SimGetters, LeaveTheSavedBridgesAsTheyWere) {
    // The snapshot is taken after one open and close. Any difference found later can then only
    // come from the reads.
    CP210x_Close(opened(factory));
    const nlohmann::json before = saved()["bridges"];
    for (uint32_t bridge : {factory, lockedCp2102n, longStrings, faulty}) {
        CP210x_HANDLE hDev = opened(bridge);
        for (const Getter& g : getters) {
            uint32_t value = 0;
            g.read(hDev, &value);
        }
        unsigned char text[CP210x_MAX_DEVICE_STRLEN];
        uint8_t length = 0;
        CP210x_GetDeviceProductString(hDev, text, &length, 0);
        CP210x_GetDeviceSerialNumber(hDev, text, &length, 0);
        CP210x_Close(hDev);
    }
    // The reads, including the faulted ones and those that hit the string bounds, leave the saved
    // bridges unchanged.
    EXPECT_EQ(saved()["bridges"], before);
}

}  // namespace

namespace {

// A bridge with resetAway leaves the listing after its reset until that
// many counts, its old handle answering 255, the others' indexes moving up; then
// it is back, at its place and with its path.
TEST(SimReset, AwayForSomeCountsThenBack) {
    char pattern[] = "/tmp/sim-reset-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string state = folder + "/state.json";
    std::ofstream(state, std::ios::binary)
        << R"({"bridges": [{"path": "a", "resetAway": 2}, {"path": "b"}]})";
    ScopedEnv file("CP210X_SIM_STATE", state);
    ScopedEnv log("CP210X_SIM_LOG", nullptr);
    // Each call makes one count. The counts are what bring the bridge that was reset back.
    auto paths = [] {
        uint32_t count = 0;
        EXPECT_EQ(CP210x_GetNumDevices(&count), CP210x_SUCCESS);
        std::string listed;
        for (uint32_t i = 0; i < count; ++i) {
            char path[CP210x_MAX_PATH_STRLEN + 1] = {};
            EXPECT_EQ(CP210x_GetProductString(i, path, CP210x_RETURN_FULL_PATH), CP210x_SUCCESS);
            listed += std::string(listed.empty() ? "" : " ") + path;
        }
        return listed;
    };
    CP210x_HANDLE a = nullptr;
    ASSERT_EQ(CP210x_Open(0, &a), CP210x_SUCCESS);
    ASSERT_EQ(CP210x_Reset(a), CP210x_SUCCESS);
    uint8_t part = 0;
    // After its reset, bridge a's handle answers CP210x_DEVICE_NOT_FOUND.
    EXPECT_EQ(CP210x_GetPartNumber(a, &part), CP210x_DEVICE_NOT_FOUND);
    EXPECT_EQ(CP210x_Close(a), CP210x_SUCCESS);  // the handle let go all the same
    // This is the first count after the reset. With resetAway 2, a is still away, so only b is
    // listed.
    EXPECT_EQ(paths(), "b");
    CP210x_HANDLE b = nullptr;
    // While a is away, b has moved up to index 0.
    ASSERT_EQ(CP210x_Open(0, &b), CP210x_SUCCESS);
    char serial[CP210x_MAX_DEVICE_STRLEN] = {};
    uint8_t length = 0;
    EXPECT_EQ(CP210x_GetDeviceProductString(b, serial, &length, 1), CP210x_SUCCESS);
    CP210x_Close(b);
    EXPECT_EQ(paths(), "a b");  // the second count after the reset
    // Bridge a is back at index 0, and a new handle to it reads successfully.
    ASSERT_EQ(CP210x_Open(0, &a), CP210x_SUCCESS);
    EXPECT_EQ(CP210x_GetPartNumber(a, &part), CP210x_SUCCESS);
    CP210x_Close(a);
    std::filesystem::remove_all(folder);
}

// A bridge with stringsAtReset shows the serial and product string it had at
// its last reset, through its handle and in the listing, until the next
// reset shows what was written; the held strings outlive the process.
TEST(SimReset, StringsWrittenShowOnlyAfterAReset) {
    char pattern[] = "/tmp/sim-reset-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string state = folder + "/state.json";
    std::ofstream(state, std::ios::binary) << R"({"bridges": [{"serial": "0001", "stringsAtReset": true}]})";
    ScopedEnv file("CP210X_SIM_STATE", state);
    ScopedEnv log("CP210X_SIM_LOG", nullptr);
    // The serial and product are read through the handle and the serial through the listing at
    // index 0. They are joined with "|", so all three are compared at once.
    const auto shown = [](CP210x_HANDLE hDev) {
        char serial[CP210x_MAX_DEVICE_STRLEN] = {}, product[CP210x_MAX_DEVICE_STRLEN] = {};
        char listedSerial[CP210x_MAX_SERIAL_STRLEN + 1] = {};
        uint8_t serialLength = 0, productLength = 0;
        EXPECT_EQ(CP210x_GetDeviceSerialNumber(hDev, serial, &serialLength, 1), CP210x_SUCCESS);
        EXPECT_EQ(CP210x_GetDeviceProductString(hDev, product, &productLength, 1), CP210x_SUCCESS);
        EXPECT_EQ(CP210x_GetProductString(0, listedSerial, CP210x_RETURN_SERIAL_NUMBER), CP210x_SUCCESS);
        return std::string(serial, serialLength) + "|" + std::string(product, productLength) + "|" + listedSerial;
    };
    CP210x_HANDLE hDev = nullptr;
    ASSERT_EQ(CP210x_Open(0, &hDev), CP210x_SUCCESS);
    char serial[] = "00 001 000", product[] = "nolt";
    // The lengths are character counts in mode 1: 10 for the serial and 4 for the product.
    ASSERT_EQ(CP210x_SetSerialNumber(hDev, serial, 10, 1), CP210x_SUCCESS);
    ASSERT_EQ(CP210x_SetProductString(hDev, product, 4, 1), CP210x_SUCCESS);
    // The writes are accepted, but until a reset both the handle and the listing show the strings
    // held from before.
    EXPECT_EQ(shown(hDev), "0001|CP2102 USB to UART Bridge Controller|0001");
    CP210x_Close(hDev);
    ASSERT_EQ(CP210x_Open(0, &hDev), CP210x_SUCCESS);
    EXPECT_EQ(shown(hDev), "0001|CP2102 USB to UART Bridge Controller|0001");  // a new handle: still held
    ASSERT_EQ(CP210x_Reset(hDev), CP210x_SUCCESS);
    // The reset makes the strings written earlier show in all three places.
    EXPECT_EQ(shown(hDev), "00 001 000|nolt|00 001 000");
    CP210x_Close(hDev);
    std::filesystem::remove_all(folder);
}

}  // namespace
