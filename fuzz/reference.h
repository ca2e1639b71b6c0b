// A slow, plainly written serial-file reading for the fuzz targets to hold
// the tool's against: the digits are compared as text, never accumulated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/serialnumber.h"

// What the first line of the file `data` gives, by the rule serialFromText
// states.
inline SerialReading referenceReading(const char* data, size_t size) {
    const std::string whiteSpace = "\t\n\v\f\r ";
    const std::string digits = "0123456789";
    const auto isDigit = [&digits](char c) { return digits.find(c) != std::string::npos; };

    std::string line;
    for (size_t i = 0; i < size && data[i] != '\n'; ++i) line += data[i];
    if (!line.empty() && line[line.size() - 1] == '\r') line.erase(line.size() - 1);
    const bool tooLong = line.size() > serialLineLimit;
    if (tooLong) line.erase(serialLineLimit);

    size_t i = 0;
    while (i < line.size() && whiteSpace.find(line[i]) != std::string::npos) ++i;
    SerialReading reading = {tooLong, 0, line.substr(i)};
    if (tooLong) return reading;

    bool negative = false;
    if (i + 1 < line.size() && (line[i] == '+' || line[i] == '-') && isDigit(line[i + 1])) {
        negative = line[i] == '-';
        ++i;
    }
    std::string number;
    while (i < line.size() && isDigit(line[i])) number += line[i++];
    if (number.empty()) return reading;
    while (!number.empty() && number[0] == '0') number.erase(0, 1);

    // Same length: text order is number order.
    const auto beyond = [&number](const std::string& limit) {
        return number.size() > limit.size() || (number.size() == limit.size() && number > limit);
    };
    if (negative && !number.empty()) {
        if (beyond("2147483648")) number = "2147483648";
        reading.value = static_cast<int32_t>(-std::stoll(number));
        return reading;
    }

    size_t next = i;
    while (next < line.size() && (line[next] == ' ' || line[next] == '\t')) ++next;
    // Past the end of the line: its line feed, which no part of a number is.
    const auto at = [&line](size_t k) { return k < line.size() ? line[k] : '\n'; };
    const bool separatorThenDigit = std::string(".,'").find(at(next)) != std::string::npos && isDigit(at(next + 1));
    const bool exponent = (at(next) == 'e' || at(next) == 'E') &&
                          (isDigit(at(next + 1)) || ((at(next + 1) == '+' || at(next + 1) == '-') && isDigit(at(next + 2))));
    reading.refused = isDigit(at(next)) || separatorThenDigit || exponent || beyond("2147483647");
    if (!reading.refused && !number.empty()) reading.value = static_cast<int32_t>(std::stoll(number));
    return reading;
}
