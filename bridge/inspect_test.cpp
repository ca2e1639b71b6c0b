/*
 * Tests stelloprog-show's verdicts and its printed report. The first test builds BridgeFacts from
 * each row, looking the part up by name, and compares programmability's text exactly. The second
 * runs showBridges on the built-in simulated CP2102 with different module operations, and compares
 * the whole captured standard output and the exit code.
 */
#include "inspect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// What stelloprog-show says about each part the tool knows: only a genuine
// part that takes every write of a run, unlocked, gets a plain yes.
TEST(Programmability, ByPartLockAndClone) {
    // Short names keep each row on one line. The rows also fix which fact wins: an unknown part is
    // "not known" even when locked and cloned, and a lock is reported before a clone answer.
    const CloneAnswer notAsked = CloneAnswer::notAsked, genuine = CloneAnswer::genuine,
                      clone = CloneAnswer::clone, unreadable = CloneAnswer::unreadable;
    // Shared by the four parts that take no baud-rate table, so its wording changes in one place.
    const char* const noBaudTable =
        "no: it takes no baud-rate table, where a run stops with \"Function not supported\"";
    const char* const cloned = "no: it answers like a clone, and stelloprog can't program a clone with confidence";
    const struct {
        const char* part;  // nullptr: a part no row knows
        bool locked;
        CloneAnswer clone;
        const char* verdict;
    } cases[] = {
        {"CP2102", false, notAsked, "yes"},
        {"CP2102", false, genuine, "yes"},
        {"CP2103", false, notAsked, "yes"},
        {"CP2102", true, notAsked, "no: the bridge is locked"},
        {"CP2102", false, clone, cloned},
        {"CP2102", true, clone, "no: the bridge is locked"},
        {"CP2102", false, unreadable, "not known: whether it is a clone could not be read"},
        {"CP2109", false, notAsked, "once: it keeps its fields in one-time-programmable memory, so a second run may fail"},
        {"CP2109", true, notAsked, "no: the bridge is locked"},
        {"CP2101", false, notAsked, noBaudTable},
        {"CP2104", false, notAsked, noBaudTable},
        {"CP2105", false, notAsked, noBaudTable},
        {"CP2108", false, notAsked, noBaudTable},
        {"CP2102N-QFN20", false, notAsked, "no: its configuration is one checksummed block, not written field by field"},
        {nullptr, false, notAsked, "not known: a part this tool does not know"},
        {nullptr, true, clone, "not known: a part this tool does not know"},
    };
    for (const auto& c : cases) {
        BridgeFacts bridge;
        bridge.part = c.part != nullptr ? partByName(c.part) : nullptr;
        bridge.locked = c.locked;
        bridge.clone = c.clone;
        // A misspelt part name would become nullptr and be judged as an unknown part; the ASSERT
        // ends the test there instead.
        ASSERT_TRUE(c.part == nullptr || bridge.part != nullptr) << c.part;
        // The message names the row, with the clone answer as its enumerator's number, so a
        // failing row can be found.
        EXPECT_STREQ(programmability(bridge), c.verdict)
            << (c.part != nullptr ? c.part : "unknown part") << (c.locked ? ", locked" : "") << ", clone "
            << static_cast<int>(c.clone);
    }
}

namespace {

// The lines of the built-in simulated CP2102 after its path, without the
// ports line, and with its part line as given.
std::string factoryFields(const std::string& part) {
    // Only the part line differs between rows, so the clone row can pass the part name with its
    // clone remark.
    return "   part:           " + part + "\n"
           "   vendor ID:      0x10C4\n"
           "   product ID:     0xEA60\n"
           "   product:        \"CP2102 USB to UART Bridge Controller\"\n"
           "   serial:         \"0001\"\n"
           "   self-powered:   no\n"
           "   maximum power:  100 mA\n"
           "   device version: 1.00 (0x0100)\n"
           "   locked:         no\n";
}

// Each of the next four has the signature of the module's serial-port read and gives one fixed
// answer, so a row picks which answer showBridges meets.
CP210x_STATUS CP210X_API portOfTheBridge(uint32_t, char* text, uint32_t size) {
    snprintf(text, size, "/dev/ttyUSB3");
    return CP210x_SUCCESS;
}
CP210x_STATUS CP210X_API noPort(uint32_t, char* text, uint32_t size) {
    // An empty text, which the report shows as "none".
    snprintf(text, size, "%s", "");
    return CP210x_SUCCESS;
}
// A failed read prints its status after "?" and makes the exit code showReadFailed. An unsupported
// read drops the port line, and the run still counts as all read.
CP210x_STATUS CP210X_API portsUnreadable(uint32_t, char*, uint32_t) { return CP210x_DEVICE_IO_FAILED; }
CP210x_STATUS CP210X_API portsNotTold(uint32_t, char*, uint32_t) { return CP210x_FUNCTION_NOT_SUPPORTED; }
// Always reports a clone, which puts the remark after the part name and the clone verdict in place
// of yes.
CP210x_STATUS CP210X_API answersLikeAClone(CP210x_HANDLE, int32_t* clone) {
    *clone = 1;
    return CP210x_SUCCESS;
}

}  // namespace

// What show makes of the module's own operations: without any, as from the
// vendor's DLL, the module is named as not ours and nothing is said of ports
// or clones; with them, each answer as it comes. On the built-in simulated
// CP2102.
TEST(ShowBridges, WithAndWithoutTheModulesOwnOperations) {
    // It appears only in the module line of the expected output.
    const char* const file = "C:\\line\\CP210xManufacturing.dll";
    const std::string path = "0: simulated-bridge-0\n";
    const std::string yes = "   stelloprog:     yes\n";
    const std::string cloned =
        "   stelloprog:     no: it answers like a clone, and stelloprog can't program a clone with confidence\n";
    const struct {
        const char* name;
        StelloGetSerialPorts ports;
        StelloAnswersLikeClone clone;
        std::string bridge;
        int code;
    } rows[] = {
        {"none of ours", nullptr, nullptr, path + factoryFields("CP2102") + yes, showAllRead},
        {"a port", portOfTheBridge, nullptr,
         path + "   port:           /dev/ttyUSB3\n" + factoryFields("CP2102") + yes, showAllRead},
        {"no port", noPort, nullptr, path + "   port:           none\n" + factoryFields("CP2102") + yes, showAllRead},
        {"ports not read", portsUnreadable, nullptr,
         path + "   port:           ? (Device IO failed)\n" + factoryFields("CP2102") + yes, showReadFailed},
        {"ports not told", portsNotTold, nullptr, path + factoryFields("CP2102") + yes, showAllRead},
        {"a clone", nullptr, answersLikeAClone, path + factoryFields("CP2102 (answers like a clone)") + cloned,
         showAllRead},
    };
    // describe stays nullptr in every row, which is why each output begins with the not-ours
    // module line.
    for (const auto& row : rows) {
        ModuleView module;
        module.loaded = true;
        module.file = file;
        module.serialPorts = row.ports;
        module.answersLikeClone = row.clone;
        // The capture spans the whole call, so the comparison covers every line showBridges
        // prints.
        testing::internal::CaptureStdout();
        const int code = showBridges(module);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("Module: not one of ours (the vendor's library), loaded from ") + file +
                      "\nFound 1 devices\n" + row.bridge)
            << row.name;
        EXPECT_EQ(code, row.code) << row.name;
    }
}
