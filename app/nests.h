// The fixture's nests: which name the operator reads on the fixture for the
// bridge at each path (stelloprog-station --nests FILE).
#pragma once

#include <string>
#include <vector>

// A line of the file: a path, blanks, the nest's name (the last word, so a
// path may hold blanks). '#' begins a comment line; blank lines are skipped.
struct Nest {
    std::string path;
    std::string name;
};

struct NestsResult {
    bool ok = false;
    std::vector<Nest> nests;  // in the file's order
    std::string reason;       // "line N: ...", one line, when not ok
};

// The nests a file's text names; a bad line or a path or name given twice
// refuses the whole file, naming the line.
NestsResult parseNests(const std::string& text);

// The same, read from the file at `path`; a file that can't be read is refused.
NestsResult readNests(const std::string& path);

// The nest at `path`, or nullptr where `nests` names none.
const Nest* nestAt(const std::vector<Nest>& nests, const std::string& path);
