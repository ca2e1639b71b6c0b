#include "serialnumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(DecimalValue, ConvertsLikeTheStandardConversionButClamps) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"", 0},
        {"12345678", 12345678},
        {"12345678\r\n", 12345678},
        {"  42 and more", 42},
        {"12 345 678", 12},
        {"\t\n\v\f\r 7", 7},
        {"+42", 42},
        {"-5", -5},
        {"+-5", 0},
        {"- 5", 0},
        {"+", 0},
        {"0x1F", 0},
        {"0123", 123},
        {"000", 0},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999", 2147483647},
        {"99999999999999999999999999999999", 2147483647},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {"\xEF\xBB\xBF" "42", 0},  // byte-order mark
        {"\xA0" "42", 0},          // no-break space is no white space
        {"abc", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(decimalValue(c.text), c.value) << '"' << c.text << '"';
}

// A serial file's first line: the number read whole, or refused. Values are
// those a run takes (positive), ends with "0 is not a valid serial number"
// (0) or with the usage screen (negative); a refusal names the line.
TEST(SerialFromText, ReadsTheNumberWholeOrRefusesIt) {
    const std::string limitBlanks(serialLineLimit - 8, ' ');
    const struct {
        std::string text;
        bool refused;
        int32_t value;
        std::string line;
    } rows[] = {
        // Taken.
        {"12345678\n", false, 12345678, "12345678"},
        {"12345678\r\n", false, 12345678, "12345678"},
        {"12345678", false, 12345678, "12345678"},
        {"7\n8\n", false, 7, "7"},
        {"\t\v\f\r 42\n", false, 42, "42"},
        {"+42", false, 42, "+42"},
        {"0123", false, 123, "0123"},
        {"2147483647", false, 2147483647, "2147483647"},
        {"12345678 # unit 7\n", false, 12345678, "12345678 # unit 7"},
        {"  42 and further text\n", false, 42, "42 and further text"},
        {"12345678-9", false, 12345678, "12345678-9"},  // a dash is no part of a number
        {"7e", false, 7, "7e"},
        {"7e+", false, 7, "7e+"},
        {"7.x", false, 7, "7.x"},
        {"7, 8", false, 7, "7, 8"},  // a separator counts only right before a digit
        {"0x1F", false, 0, "0x1F"},
        {"12\r34\n", false, 12, "12\r34"},  // a lone carriage return ends the number
        {std::string("4\0" "2", 3), false, 4, std::string("4\0" "2", 3)},
        // The whole line is read, however many blanks come first.
        {std::string(120, ' ') + "12345678\n", false, 12345678, "12345678"},
        {limitBlanks + "12345678\r\n", false, 12345678, "12345678"},
        // No number, or zero.
        {"", false, 0, ""},
        {"\n12345678\n", false, 0, ""},
        {"0", false, 0, "0"},
        {"-0", false, 0, "-0"},
        {"000", false, 0, "000"},
        {"abc", false, 0, "abc"},
        {"\xEF\xBB\xBF" "12345678", false, 0, "\xEF\xBB\xBF" "12345678"},  // byte-order mark
        {"\xA0" "42", false, 0, "\xA0" "42"},  // no-break space is no white space
        {"+ 5", false, 0, "+ 5"},
        {"+-5", false, 0, "+-5"},
        {"-", false, 0, "-"},
        // Negative, as it was: clamped, and whatever follows.
        {"-5\n", false, -5, "-5"},
        {"-5 5", false, -5, "-5 5"},
        {"-2147483648", false, INT32_MIN, "-2147483648"},
        {"-99999999999", false, INT32_MIN, "-99999999999"},
        // More of a number after the digits.
        {"12 345 678\n", true, 0, "12 345 678"},
        {"  12 345 678\r\n", true, 0, "12 345 678"},
        {"12\t345", true, 0, "12\t345"},
        {"00 000 042", true, 0, "00 000 042"},
        {"0 5", true, 0, "0 5"},
        {"-0 5", true, 0, "-0 5"},
        {"12,345,678", true, 0, "12,345,678"},
        {"12.345.678", true, 0, "12.345.678"},
        {"12'345'678", true, 0, "12'345'678"},
        {"3.7", true, 0, "3.7"},
        {"1e9", true, 0, "1e9"},
        {"1E9", true, 0, "1E9"},
        {"1e+9", true, 0, "1e+9"},
        {"1e-9", true, 0, "1e-9"},
        {"1.5e7", true, 0, "1.5e7"},
        {"12345678 ,5", true, 0, "12345678 ,5"},  // the blanks may come before any of them
        // Beyond the largest.
        {"2147483648", true, 0, "2147483648"},
        {"4294967297", true, 0, "4294967297"},
        {"99999999999\n", true, 0, "99999999999"},
        {std::string(1000, '9'), true, 0, std::string(1000, '9')},
        // A line longer than the limit, named as far as the limit.
        {limitBlanks + "123456789\n", true, 0, "12345678"},
        {std::string(serialLineLimit + 2, '7'), true, 0, std::string(serialLineLimit, '7')},
    };
    for (const auto& row : rows) {
        const SerialReading r = serialFromText(row.text);
        const std::string shown = row.text.substr(0, 40);
        EXPECT_EQ(r.refused, row.refused) << '"' << shown << '"';
        EXPECT_EQ(r.value, row.value) << '"' << shown << '"';
        EXPECT_EQ(r.line, row.line) << '"' << shown << '"';
    }
}
