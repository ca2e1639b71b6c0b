// stelloprog-station's command line: long options, each meaning one thing.
#pragma once

#include <string>

struct StationOptions {
    bool vid = false;
    bool pid = false;
    bool resetPid = false;
    bool lock = false;
    bool once = false;
    bool gang = false;              // every attached bridge at once, each followed from plugging to removal
    std::string nests;              // with gang: a file naming the nest of each path
    bool rework = false;            // a bridge whose serial the ledger has as started or FAIL is programmed again with it
    int warnLeft = 100;             // say so after a bridge once the range has this many numbers left or fewer
    std::string afterPass;          // a program run after each PASS with the serial, the path and the run id
    int afterPassSeconds = 30;      // how long it may take before it is ended
    std::string ledger;             // a folder, a postgresql:// URI or odbc:...; required
    std::string range = "default";  // the range serials are taken from
    std::string station;            // the station's name in every row; empty: the host name
    std::string spool;              // where rows wait that can't reach the ledger; empty: the default
    bool status = false;            // print the ranges and the waiting rows, then exit
    bool createRange = false;       // make the range createName..., then exit
    std::string createName, createFirst, createLast;
    bool rehearsal = false;         // the range made is for rehearsals on the simulated bridge
    bool report = false;            // print the supervisor's report, then exit
    std::string from, to;           // the report's span, as given; empty: open
    std::string shifts;             // the report's shift starts, as given; empty: the default
    std::string html;               // the report's page is written here too; empty: none
};

// What the command line asks for: a run with these options, the help or the
// version, or nothing, refused for `reason`.
struct OptionsResult {
    enum { run, help, version, refused } what;
    StationOptions options;
    std::string reason;  // one line, without its line end
};

OptionsResult parseStationOptions(int argc, const char* const* argv);

// The synopsis, one line; and the help: the synopsis and a line per option.
extern const char stationSynopsis[];
std::string stationHelp();
