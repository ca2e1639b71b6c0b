// The nests file: what it names, and each way a line is refused.
#include "app/nests.h"

#include <gtest/gtest.h>

namespace {

TEST(Nests, EachLineNamesAPathsNest) {
    const struct {
        const char* text;
        const char* nestsOrReason;  // "place=name;..." when read, else the refusal
    } cases[] = {
        {"/dev/a A1\n/dev/b A2\n", "/dev/a=A1;/dev/b=A2;"},
        {"# the fixture on line 3\n\n  /dev/a\tA1  \r\n/dev/b A2", "/dev/a=A1;/dev/b=A2;"},
        // The name is the last word: a place may hold blanks.
        {"C:\\a path\\x  B1\n", "C:\\a path\\x=B1;"},
        {"/dev/a A1\n/dev/a A2\n", "line 2: the place /dev/a is given twice"},
        {"/dev/a A1\n# x\n/dev/b A1\n", "line 3: the name A1 is given twice"},
        {"/dev/a A1\n/dev/b\n", "line 2: \"PLACE NAME\" expected, only one word found"},
        {"/dev/a A\x1b[2J\n", "line 1: a control character in the line"},
        {"/dev/a ABCDEFGHIJKLMNOPQ\n", "line 1: the name ABCDEFGHIJKLMNOPQ is longer than 16 characters"},
        {"# nothing\n\n", "no nest in it: a line \"PLACE NAME\" for each"},
    };
    for (const auto& c : cases) {
        const NestsResult r = parseNests(c.text);
        std::string got = r.reason;
        if (r.ok) {
            for (const Nest& n : r.nests) got += n.place + "=" + n.name + ";";
        }
        EXPECT_EQ(got, c.nestsOrReason) << c.text;
    }
}

TEST(Nests, AFileThatCantBeReadIsRefused) {
    const NestsResult r = readNests("/nonexistent/nests.txt");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reason.empty());
}

}  // namespace
