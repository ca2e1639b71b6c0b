// The console's escaping of a bridge's control bytes, at the edges of the
// ranges; the whole-program cases show where it applies.
#include "console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapedControls, EachByteWhoseCharacterIsAControl) {
    const struct {
        std::string bytes;
        std::string shown;
    } rows[] = {
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1F\x20", "\\x1F "},
        {"\x7E\x7F", "~\\x7F"},
        {"\x80\x81\x82", "\x80\\x81\x82"},          // the euro sign, then a C1 control
        {"\x8D\x8F\x90\x9D", "\\x8D\\x8F\\x90\\x9D"},  // the other unassigned bytes
        {"\x9F\xA0\xFF", "\x9F\xA0\xFF"},
        {"\t\n\r\x1B[2J", "\\x09\\x0A\\x0D\\x1B[2J"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(escapedControls(row.bytes.data(), row.bytes.size()), row.shown) << row.shown;
    }
}

}  // namespace
