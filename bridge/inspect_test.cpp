#include "inspect.h"

#include <gtest/gtest.h>

// What stelloprog-show says about each part the tool knows: only parts that
// take every write of a run, unlocked, get a plain yes.
TEST(Programmability, ByPartAndLock) {
    const struct {
        const char* part;  // nullptr: a part no row knows
        bool locked;
        const char* verdict;
    } cases[] = {
        {"CP2102", false, "yes"},
        {"CP2103", false, "yes"},
        {"CP2102", true, "no: the bridge is locked"},
        {"CP2109", false, "once: it keeps its fields in one-time-programmable memory, so a second run may fail"},
        {"CP2109", true, "no: the bridge is locked"},
        {"CP2101", false, "no: it takes no baud-rate table, where a run stops with \"Function not supported\""},
        {"CP2104", false, "no: it takes no baud-rate table, where a run stops with \"Function not supported\""},
        {"CP2105", false, "no: it takes no baud-rate table, where a run stops with \"Function not supported\""},
        {"CP2108", false, "no: it takes no baud-rate table, where a run stops with \"Function not supported\""},
        {"CP2102N-QFN20", false, "no: its configuration is one checksummed block, not written field by field"},
        {nullptr, false, "not known: a part this tool does not know"},
        {nullptr, true, "not known: a part this tool does not know"},
    };
    for (const auto& c : cases) {
        const PartInfo* part = c.part != nullptr ? partByName(c.part) : nullptr;
        ASSERT_TRUE(c.part == nullptr || part != nullptr) << c.part;
        EXPECT_STREQ(programmability(part, c.locked), c.verdict)
            << (c.part != nullptr ? c.part : "unknown part") << (c.locked ? ", locked" : "");
    }
}
