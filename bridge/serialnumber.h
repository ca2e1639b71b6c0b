// Serial numbers as the tool reads them: the decimal conversion of the
// bridge's serial string, and the rule for a serial file's first line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Leading white space (0x09-0x0D, 0x20), one optional sign directly before a
// digit, then decimal digits; 0 when there is no digit; clamped to the
// signed 32-bit range.
int32_t decimalValue(const char* text);

// The longest first line of a serial file, its line end not counted; a
// longer one is refused. serialLineLimit + 2 bytes of a file are all its
// reading needs.
constexpr size_t serialLineLimit = 4096;

// What the first line of a serial file gives: a number read whole, or a
// refusal.
struct SerialReading {
    bool refused;      // more of a number follows it, it is beyond 2147483647, or the line is too long
    int32_t value;     // unless refused: the number; 0 for none or zero; a negative number clamped
    std::string line;  // the first line without its leading white space and line end
};

// The first line of `text` (up to a line feed; a carriage return before it
// is part of the line end) read as a serial number: the decimal conversion of
// decimalValue, except that the number is refused when it is positive and
// beyond 2147483647, or when after its digits and any blanks or tabs more of
// a number follows: another digit ("12 345 678"), one of . , ' before a digit
// ("12,345", "3.7"), or e or E before a digit or a sign and a digit ("1e9").
// Anything else may follow ("12345678 # unit 7" is 12345678). A negative
// number is taken as it is.
SerialReading serialFromText(const std::string& text);
