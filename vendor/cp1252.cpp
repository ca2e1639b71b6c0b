#include "cp1252.h"

#include <cstdio>

namespace {

// The characters of 0x80 to 0x9F; below and above that a byte is the
// character of the same number.
const char32_t high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The lead bytes of a character of several bytes: the bits that mark it,
// how many bytes follow, and the smallest character that needs that many (a
// smaller one spelt longer is malformed).
struct Lead {
    unsigned char mask;
    unsigned char marks;
    size_t following;
    char32_t smallest;
};
const Lead leads[] = {
    {0xE0, 0xC0, 1, 0x80},
    {0xF0, 0xE0, 2, 0x800},
    {0xF8, 0xF0, 3, 0x10000},
};

// The character whose UTF-8 begins at text[i], and its length in bytes;
// length 0 when the bytes there are not well-formed UTF-8.
char32_t decodeUtf8(const std::string& text, size_t i, size_t* length) {
    *length = 0;
    const unsigned char first = static_cast<unsigned char>(text[i]);
    for (const Lead& lead : leads) {
        if ((first & lead.mask) != lead.marks) continue;
        if (i + lead.following >= text.size()) return 0;
        char32_t code = first & static_cast<unsigned char>(~lead.mask);
        for (size_t k = 1; k <= lead.following; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return 0;
            code = code << 6 | (c & 0x3Fu);
        }
        if (code < lead.smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        *length = 1 + lead.following;
        return code;
    }
    return 0;
}

void appendUtf8(char32_t code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Every character of Windows-1252 lies in the basic plane.
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

char32_t unicodeFromCp1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : byte;
}

int cp1252FromUnicode(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<int>(code);
    for (int i = 0; i < 32; ++i) {
        if (high[i] == code) return 0x80 + i;
    }
    return -1;
}

std::string utf8FromCp1252(const std::string& bytes) {
    std::string text;
    for (char byte : bytes) appendUtf8(unicodeFromCp1252(static_cast<unsigned char>(byte)), &text);
    return text;
}

std::string cp1252FromUtf8(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t length = 0;
        const char32_t code = decodeUtf8(text, i, &length);
        const int byte = length > 0 ? cp1252FromUnicode(code) : -1;
        bytes += byte >= 0 ? static_cast<char>(byte) : '?';
        i += length > 0 ? length : 1;
    }
    return bytes;
}

std::string escapedControls(const char* bytes, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        const char32_t code = unicodeFromCp1252(byte);
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}
