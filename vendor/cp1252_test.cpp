#include "cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Character {
    unsigned char byte;
    char32_t code;
    std::string utf8;
};

// 0x80 to 0x9F, where Windows-1252 differs from Unicode's first 256
// characters; the unassigned bytes keep the control character of their number.
const Character high[] = {
    {0x80, 0x20AC, "\xE2\x82\xAC"}, {0x81, 0x0081, "\xC2\x81"},
    {0x82, 0x201A, "\xE2\x80\x9A"}, {0x83, 0x0192, "\xC6\x92"},
    {0x84, 0x201E, "\xE2\x80\x9E"}, {0x85, 0x2026, "\xE2\x80\xA6"},
    {0x86, 0x2020, "\xE2\x80\xA0"}, {0x87, 0x2021, "\xE2\x80\xA1"},
    {0x88, 0x02C6, "\xCB\x86"},     {0x89, 0x2030, "\xE2\x80\xB0"},
    {0x8A, 0x0160, "\xC5\xA0"},     {0x8B, 0x2039, "\xE2\x80\xB9"},
    {0x8C, 0x0152, "\xC5\x92"},     {0x8D, 0x008D, "\xC2\x8D"},
    {0x8E, 0x017D, "\xC5\xBD"},     {0x8F, 0x008F, "\xC2\x8F"},
    {0x90, 0x0090, "\xC2\x90"},     {0x91, 0x2018, "\xE2\x80\x98"},
    {0x92, 0x2019, "\xE2\x80\x99"}, {0x93, 0x201C, "\xE2\x80\x9C"},
    {0x94, 0x201D, "\xE2\x80\x9D"}, {0x95, 0x2022, "\xE2\x80\xA2"},
    {0x96, 0x2013, "\xE2\x80\x93"}, {0x97, 0x2014, "\xE2\x80\x94"},
    {0x98, 0x02DC, "\xCB\x9C"},     {0x99, 0x2122, "\xE2\x84\xA2"},
    {0x9A, 0x0161, "\xC5\xA1"},     {0x9B, 0x203A, "\xE2\x80\xBA"},
    {0x9C, 0x0153, "\xC5\x93"},     {0x9D, 0x009D, "\xC2\x9D"},
    {0x9E, 0x017E, "\xC5\xBE"},     {0x9F, 0x0178, "\xC5\xB8"},
};

// Around that range: ASCII, and 0xA0 to 0xFF as Latin-1.
const Character others[] = {
    {0x00, 0x0000, std::string(1, '\0')},
    {'A', 'A', "A"},
    {0x7F, 0x007F, "\x7F"},
    {0xA0, 0x00A0, "\xC2\xA0"},
    {0xC4, 0x00C4, "\xC3\x84"},
    {0xD6, 0x00D6, "\xC3\x96"},
    {0xDF, 0x00DF, "\xC3\x9F"},
    {0xE4, 0x00E4, "\xC3\xA4"},
    {0xFC, 0x00FC, "\xC3\xBC"},
    {0xFF, 0x00FF, "\xC3\xBF"},
};

void expectBothWays(const Character& c) {
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(unicodeFromCp1252(c.byte), c.code) << std::hex << int(c.byte);
    EXPECT_EQ(cp1252FromUnicode(c.code), c.byte) << std::hex << int(c.byte);
    EXPECT_EQ(utf8FromCp1252(byte), c.utf8) << std::hex << int(c.byte);
    EXPECT_EQ(cp1252FromUtf8(c.utf8), byte) << std::hex << int(c.byte);
}

TEST(Cp1252, EachByteOf0x80To0x9F) {
    for (const Character& c : high) expectBothWays(c);
}

TEST(Cp1252, AsciiAndLatin1Bytes) {
    for (const Character& c : others) expectBothWays(c);
}

TEST(Cp1252, EveryByteComesBackFromUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(cp1252FromUtf8(utf8FromCp1252(all)), all);
}

TEST(Cp1252, CharactersWithoutAByte) {
    // The C1 controls Windows-1252 puts characters in place of, and beyond.
    for (char32_t code : {0x0080u, 0x009Bu, 0x0100u, 0x20ADu, 0xFFFDu, 0x1F600u}) {
        EXPECT_EQ(cp1252FromUnicode(code), -1) << std::hex << static_cast<unsigned>(code);
    }
}

TEST(Cp1252, FromUtf8QuestionMarksWhatHasNoByteOrIsMalformed) {
    const struct {
        std::string utf8;
        std::string bytes;
    } rows[] = {
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xFC\xDF" "e \x80"},
        {"\xC2\x80", "?"},                 // U+0080: 0x80 is the euro sign
        {"\xC4\x80 x", "? x"},             // U+0100
        {"\xF0\x9F\x98\x80!", "?!"},       // one character of four bytes
        {"\xFF" "a", "?a"},                // no lead byte
        {"\x80" "a", "?a"},                // a continuation byte alone
        {"a\xC3", "a?"},                   // cut short at the end
        {"\xE2\x82", "??"},
        {"\xC3(", "?("},                   // the next byte not a continuation
        {"\xC0\xBC", "??"},                // '<' spelt long
        {"\xE0\x80\xBC", "???"},
        {"\xED\xA0\x80", "???"},           // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "????"},      // beyond U+10FFFF
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(cp1252FromUtf8(row.utf8), row.bytes) << row.utf8;
}

}  // namespace
