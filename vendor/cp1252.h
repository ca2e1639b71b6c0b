// Windows-1252, the single-byte text of the manufacturing library's
// interface, and Unicode. Every byte has a character and back: the five bytes
// Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the
// control characters of the same number, as Windows maps them.
#pragma once

#include <cstddef>
#include <string>

char32_t unicodeFromCp1252(unsigned char byte);

// The byte of a character; -1 when Windows-1252 has none for it.
int cp1252FromUnicode(char32_t code);

std::string utf8FromCp1252(const std::string& bytes);

// UTF-8 text as bytes: a character without a byte, and each byte that is not
// part of well-formed UTF-8, as '?'.
std::string cp1252FromUtf8(const std::string& text);

// A bridge's string with each byte whose character is a control character
// as \xNN, so the string can't steer a terminal: below 0x20, 0x7F, and the
// five bytes that stand for the C1 controls of their number.
std::string escapedControls(const char* bytes, size_t length);
