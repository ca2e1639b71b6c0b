/*
 * Reads a nests file with one "PLACE NAME" per line: the name is the last blank-separated word and
 * the place is everything before it. Blank lines and lines whose first non-blank is # are skipped.
 * parseNests stops at the first bad line and gives a reason that carries its line number. ok is
 * set only when at least one nest was read. readNests reads the whole file and passes the text to
 * parseNests, or it gives the system's error text as the reason.
 */
#include "nests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The carriage return counts as a blank, so CRLF lines trim like LF lines.
const char blanks[] = " \t\r";

NestsResult refusedAt(size_t line, const std::string& why) {
    NestsResult result;
    result.reason = "line " + std::to_string(line) + ": " + why;
    return result;
}

bool printable(const std::string& text) {
    for (const unsigned char c : text) {
        // Refuses bytes below 0x20 and DEL; bytes from 0x80 up pass.
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

NestsResult parseNests(const std::string& text) {
    NestsResult result;
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Counted before any skip, so reported numbers match the file's lines, with comments and
        // blank lines included.
        ++number;
        const size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first, line.find_last_not_of(blanks) + 1 - first);
        const size_t gap = line.find_last_of(blanks);
        if (gap == std::string::npos) return refusedAt(number, "\"PLACE NAME\" expected, only one word found");
        Nest nest;
        nest.name = line.substr(gap + 1);
        // The place keeps its inner blanks but loses those before the name: "Bay 3\t N1" gives the
        // place "Bay 3" and the name "N1".
        nest.place = line.substr(0, line.find_last_not_of(blanks, gap) + 1);
        // A name is printed in the nest's line: it must not steer the terminal.
        if (!printable(nest.place) || !printable(nest.name)) {
            return refusedAt(number, "a control character in the line");
        }
        if (nest.name.size() > 16) return refusedAt(number, "the name " + nest.name + " is longer than 16 characters");
        // Every earlier nest is compared, so both places and names must be unique.
        for (const Nest& earlier : result.nests) {
            if (earlier.place == nest.place) return refusedAt(number, "the place " + nest.place + " is given twice");
            if (earlier.name == nest.name) return refusedAt(number, "the name " + nest.name + " is given twice");
        }
        result.nests.push_back(nest);
    }
    if (result.nests.empty()) {
        result.reason = "no nest in it: a line \"PLACE NAME\" for each";
        return result;
    }
    result.ok = true;
    return result;
}

NestsResult readNests(const std::string& path) {
    // Binary mode keeps carriage returns, which the parser then trims as blanks.
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        NestsResult result;
        result.reason = strerror(errno);
        return result;
    }
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells them
    // apart.
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        NestsResult result;
        result.reason = "it can't be read";
        return result;
    }
    return parseNests(text);
}
