#include "serialnumber.h"

#include <algorithm>

namespace {

bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

const int64_t largest = INT32_MAX;

// A decimal number as the standard conversion reads it, its magnitude
// capped one past the largest, so any number of digits neither overflows nor
// hides that the number is too large.
struct Decimal {
    size_t start = 0;  // after the leading white space
    bool negative = false;
    bool digits = false;
    int64_t magnitude = 0;
    size_t end = 0;  // just after the last digit
};

Decimal readDecimal(const std::string& text) {
    Decimal d;
    size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    d.start = at;
    if (at + 1 < text.size() && (text[at] == '+' || text[at] == '-') && isDigit(text[at + 1])) {
        d.negative = text[at] == '-';
        ++at;
    }
    for (; at < text.size() && isDigit(text[at]); ++at) {
        d.digits = true;
        d.magnitude = std::min(d.magnitude * 10 + (text[at] - '0'), largest + 1);
    }
    d.end = at;
    return d;
}

int32_t clamped(const Decimal& d) {
    return static_cast<int32_t>(d.negative ? -d.magnitude : std::min(d.magnitude, largest));
}

// What shows, after a number and any blanks or tabs, that more of the number
// follows: one of `marks` (none: the digit comes at once), then, where
// `sign` says so, an optional sign, then a digit.
struct Continuation {
    const char* marks;
    bool sign;
};

const Continuation continuations[] = {
    {"", false},     // another group of digits: 12 345 678
    {".,'", false},  // a decimal or thousands separator: 3.7, 12,345
    {"eE", true},    // an exponent: 1e9, 1.5e+7
};

bool moreOfANumber(const std::string& line, size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const auto isOneOf = [&line](size_t i, const std::string& chars) {
        return i < line.size() && chars.find(line[i]) != std::string::npos;
    };
    for (const Continuation& c : continuations) {
        size_t next = at;
        if (*c.marks != '\0') {
            if (!isOneOf(next, c.marks)) continue;
            ++next;
        }
        if (c.sign && isOneOf(next, "+-")) ++next;
        if (next < line.size() && isDigit(line[next])) return true;
    }
    return false;
}

}  // namespace

int32_t decimalValue(const char* text) {
    return clamped(readDecimal(text));
}

SerialReading serialFromText(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool tooLong = line.size() > serialLineLimit;
    line.resize(std::min(line.size(), serialLineLimit));

    const Decimal d = readDecimal(line);
    SerialReading reading = {tooLong, 0, line.substr(d.start)};
    if (tooLong || !d.digits) return reading;
    if (d.negative && d.magnitude > 0) {
        reading.value = clamped(d);
        return reading;
    }
    reading.refused = d.magnitude > largest || moreOfANumber(line, d.end);
    if (!reading.refused) reading.value = clamped(d);
    return reading;
}
