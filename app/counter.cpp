#include "counter.h"

#include "bridge/serialnumber.h"

namespace {

// A line read by the serial file's rule, whole or refused, and then from 1
// to 2147483647.
bool wholeNumber(const std::string& line, int32_t* value) {
    const SerialReading reading = serialFromText(line);
    // Zero and negative numbers are refused along with unreadable lines.
    if (reading.refused || reading.value < 1) return false;
    *value = reading.value;
    return true;
}

CounterValue refused(const std::string& why) {
    return {false, 0, 0, why};
}

}  // namespace

CounterValue parseCounter(const std::string& text) {
    std::string lines[3];
    size_t count = 0;
    for (size_t at = 0; at < text.size() && count < 3; ++count) {
        const size_t end = text.find('\n', at);
        lines[count] = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    CounterValue counter = {true, 0, 0, std::string()};
    if (count == 0) return refused("it is empty");
    if (!wholeNumber(lines[0], &counter.next)) {
        return refused("line 1 is not a serial number from 1 to 2147483647: \"" + lines[0] + "\"");
    }
    // A lone "\r" counts as an empty second line, so no range.
    const std::string second = lines[1] == "\r" ? std::string() : lines[1];
    if (count >= 2 && !second.empty() && !wholeNumber(second, &counter.last)) {
        return refused("line 2 is not the range's last number from 1 to 2147483647: \"" + lines[1] + "\"");
    }
    if (count == 3 && !lines[2].empty() && lines[2] != "\r") return refused("it has more than two lines");
    return counter;
}

std::string counterText(int32_t next, int32_t last) {
    std::string text = std::to_string(next) + "\n";
    // For next 1001 and last 2000 the text is "1001\n2000\n"; with last 0 it is just "1001\n".
    if (last != 0) text += std::to_string(last) + "\n";
    return text;
}

bool rangeUsedUp(const CounterValue& counter) {
    // Last 2000 with next 2001 is used up; with no range, never.
    return counter.last != 0 && counter.next > counter.last;
}
