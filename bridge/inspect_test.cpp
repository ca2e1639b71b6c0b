#include "inspect.h"

#include <gtest/gtest.h>

// What stelloprog-show says about each part the tool knows: only a genuine
// part that takes every write of a run, unlocked, gets a plain yes.
TEST(Programmability, ByPartLockAndClone) {
    const CloneAnswer notAsked = CloneAnswer::notAsked, genuine = CloneAnswer::genuine,
                      clone = CloneAnswer::clone, unreadable = CloneAnswer::unreadable;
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
        ASSERT_TRUE(c.part == nullptr || bridge.part != nullptr) << c.part;
        EXPECT_STREQ(programmability(bridge), c.verdict)
            << (c.part != nullptr ? c.part : "unknown part") << (c.locked ? ", locked" : "") << ", clone "
            << static_cast<int>(c.clone);
    }
}
