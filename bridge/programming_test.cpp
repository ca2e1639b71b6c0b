#include "programming.h"

#include <gtest/gtest.h>

TEST(SerialText, ThreeGroupsOfMillionsThousandsUnits) {
    const struct {
        int32_t n;
        const char* text;
    } cases[] = {
        {12345678, "12 345 678"},
        {1234567, "01 234 567"},
        {5, "00 000 005"},
        {42, "00 000 042"},
        {123456789, "123 456 789"},
        {2147483647, "2147 483 647"},
        {1000000, "01 000 000"},
    };
    for (const auto& c : cases) {
        char serial[63];
        serialText(c.n, serial, sizeof serial);
        EXPECT_STREQ(serial, c.text) << c.n;
    }
}

// A bridge is known by its serial only where it carries one this tool wrote.
TEST(SerialNumberOf, OnlyWhatSerialTextWrites) {
    const struct {
        const char* text;
        int32_t n;  // 0: not a serial of ours
    } cases[] = {
        {"00 001 000", 1000},
        {"12 345 678", 12345678},
        {"123 456 789", 123456789},
        {"2147 483 647", 2147483647},
        {"0001", 0},           // a factory serial
        {"00 000 000", 0},     // zero is never given
        {"1 000 000", 0},      // the millions take two digits
        {"00 1000 000", 0},
        {"00  01 000", 0},
        {" 00 001 000", 0},
        {"00 001 000 ", 0},
        {"00001000", 0},
        {"-0 001 000", 0},
        {"2147 483 648", 0},   // beyond the 32-bit range
        {"99999999999 999 999", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        int32_t n = 0;
        EXPECT_EQ(serialNumberOf(c.text, &n), c.n != 0) << c.text;
        if (c.n != 0) {
            EXPECT_EQ(n, c.n) << c.text;
        }
    }
}
