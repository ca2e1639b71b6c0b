// The station's serial counter file: line 1 the next serial number, an
// optional line 2 the last number of the station's range.
#pragma once

#include <cstdint>
#include <string>

struct CounterValue {
    bool ok;
    int32_t next;
    int32_t last;          // the range's last number; 0: no range
    std::string refusal;   // why the text is no counter, when !ok
};

// The counter a file's text holds: each line read as a serial file's first
// line is (a number whole or refused), from 1 to 2147483647.
CounterValue parseCounter(const std::string& text);

// The file's text for a counter.
std::string counterText(int32_t next, int32_t last);

// Whether the range holds no number left to hand out.
bool rangeUsedUp(const CounterValue& counter);
