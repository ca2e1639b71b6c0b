// The fixture's nests: which name the operator reads on the fixture for the
// bridge in each place (stelloprog-station --nests FILE). A place is where a
// bridge is plugged in as the module tells it (the USB module: the port,
// e.g. "1-4.2", which stays through a reset and a replug), or the bridge's
// path where the module can't tell.
#pragma once

#include <string>
#include <vector>

// A line of the file: a place, blanks, the nest's name (the last word, so a
// place may hold blanks). '#' begins a comment line; blank lines are skipped.
struct Nest {
    std::string place;
    std::string name;
};

struct NestsResult {
    bool ok = false;
    std::vector<Nest> nests;  // in the file's order
    std::string reason;       // "line N: ...", one line, when not ok
};

// The nests a file's text names; a bad line or a place or name given twice
// refuses the whole file, naming the line.
NestsResult parseNests(const std::string& text);

// The same, read from the file at `path`; a file that can't be read is refused.
NestsResult readNests(const std::string& path);
