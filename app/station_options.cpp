/*
 * Turns the station's command line into StationOptions or a refusal, and builds its help text.
 * optionTable is the one list both use: each row's name is matched exactly against an argument,
 * the number of words in its placeholder says how many following arguments it takes, and its
 * setter stores them. parseStationOptions walks argv once, refusing unknown, repeated or
 * value-less options, and then checks the combinations as a whole. --help and --version stop the
 * walk at once. stationHelp prints the same rows, so adding a row adds both an option and its help
 * line.
 */
#include "station_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

const char stationSynopsis[] =
    "usage: stelloprog-station --ledger LEDGER [--range NAME] [--station NAME] [--vid] [--pid | --reset-pid] "
    "[--lock] [--once] [--gang [--nests FILE]] [--rework] [--warn-left N] [--after-pass PROGRAM [--after-pass-timeout SECONDS]] "
    "[--spool FILE] | --ledger LEDGER --create-range NAME FIRST LAST [--rehearsal] | "
    "--ledger LEDGER --status | --ledger LEDGER --report [--from TIME] [--to TIME] [--shift HH:MM,...] "
    "[--html FILE]";

namespace {

// A count an option takes: a whole number from 0 to 1000000, or -1 to refuse.
int number(const char* text) {
    // Only plain digits count. A sign, a space or a trailing letter stops the digits before the
    // end and is refused, so "-5", "+5" and "12a" all give -1.
    const size_t digits = strspn(text, "0123456789");
    // At most seven digits keep atoi within int. That still lets through 1000001 to 9999999, which
    // the next check refuses.
    if (digits == 0 || digits > 7 || text[digits] != '\0') return -1;
    const int value = atoi(text);
    // For example "1000000" gives 1000000 and "1000001" gives -1. The -1 is stored as given and
    // refused later by parseStationOptions.
    return value <= 1000000 ? value : -1;
}

// A row of the option table. set receives argv starting just after the name, so v[0] to v[k-1] are
// the option's values. set is null only for --help and --version, which parseStationOptions
// answers before it would call set.
struct Option {
    const char* name;
    const char* values;  // the values it takes, as the help names them; nullptr: none
    void (*set)(StationOptions& options, const char* const* values);
    const char* help;
};

// The rows' order is the order of the lines in the help. Names must be unique, because row() takes
// the first match. Setters assign the argv text to std::string fields, so the values outlive argv.
const Option optionTable[] = {
    {"--ledger", "LEDGER", [](StationOptions& o, const char* const* v) { o.ledger = v[0]; },
     "where serials come from and rows go: a folder, a postgresql:// URI, or odbc: and an ODBC connection string"},
    {"--range", "NAME", [](StationOptions& o, const char* const* v) { o.range = v[0]; },
     "the range to take serials from (default \"default\")"},
    {"--station", "NAME", [](StationOptions& o, const char* const* v) { o.station = v[0]; },
     "the station's name in every row (default the host name)"},
    {"--vid", nullptr, [](StationOptions& o, const char* const*) { o.vid = true; }, "write vendor ID 0x10C4"},
    {"--pid", nullptr, [](StationOptions& o, const char* const*) { o.pid = true; }, "write product ID 0x813F"},
    {"--reset-pid", nullptr, [](StationOptions& o, const char* const*) { o.resetPid = true; },
     "write product ID 0xEA60 (the factory one)"},
    {"--lock", nullptr, [](StationOptions& o, const char* const*) { o.lock = true; },
     "lock each bridge once every field was read back as written (can't be undone)"},
    {"--once", nullptr, [](StationOptions& o, const char* const*) { o.once = true; },
     "one bridge, then exit: 0 PASS, 1 FAIL, 2 REFUSED (3: the station can't start or go on)"},
    {"--gang", nullptr, [](StationOptions& o, const char* const*) { o.gang = true; },
     "program every attached bridge at once; with --once, what is attached, exiting with the worst outcome"},
    {"--nests", "FILE", [](StationOptions& o, const char* const* v) { o.nests = v[0]; },
     "with --gang: name each bridge by its nest, from lines \"PLACE NAME\" in FILE (PLACE: the USB port, e.g. 1-4.2, or the path)"},
    {"--rework", nullptr, [](StationOptions& o, const char* const*) { o.rework = true; },
     "program a bridge again whose serial the ledger has as started or FAIL, with that same serial"},
    {"--warn-left", "N", [](StationOptions& o, const char* const* v) { o.warnLeft = number(v[0]); },
     "say so after each bridge once the range has N numbers left or fewer (default 100)"},
    {"--after-pass", "PROGRAM",
     [](StationOptions& o, const char* const* v) { o.afterPass = v[0]; },
     "run PROGRAM after each PASS with the serial, the path and the run id as its arguments"},
    {"--after-pass-timeout", "SECONDS",
     [](StationOptions& o, const char* const* v) { o.afterPassSeconds = number(v[0]); },
     "end PROGRAM when it takes longer (default 30)"},
    {"--spool", "FILE", [](StationOptions& o, const char* const* v) { o.spool = v[0]; },
     "where rows wait that can't reach the ledger (default in the user's data folder)"},
    {"--create-range", "NAME FIRST LAST",
     [](StationOptions& o, const char* const* v) {
         // v holds the three words of "NAME FIRST LAST" in order. FIRST and LAST are kept as text
         // and are not checked here.
         o.createRange = true;
         o.createName = v[0];
         o.createFirst = v[1];
         o.createLast = v[2];
     },
     "make a range of serial numbers in the ledger, then exit"},
    {"--rehearsal", nullptr, [](StationOptions& o, const char* const*) { o.rehearsal = true; },
     "with --create-range: a range for rehearsals, which a database gives to the simulated bridge alone"},
    {"--status", nullptr, [](StationOptions& o, const char* const*) { o.status = true; },
     "print each range's next, last and numbers left and the rows waiting, then exit"},
    {"--report", nullptr, [](StationOptions& o, const char* const*) { o.report = true; },
     "print the supervisor's report of the journal: per station and shift and in all, bridges, PASS, FAIL, "
     "REFUSED, first-pass yield, reworks, failures by step, ranges, anomalies, bridges per hour; then exit"},
    {"--from", "TIME", [](StationOptions& o, const char* const* v) { o.from = v[0]; },
     "with --report: rows from TIME on, UTC: 2026-01-31, 2026-01-31 14:00 or 2026-01-31T14:00:00Z"},
    {"--to", "TIME", [](StationOptions& o, const char* const* v) { o.to = v[0]; },
     "with --report: rows before TIME"},
    {"--shift", "HH:MM,...", [](StationOptions& o, const char* const* v) { o.shifts = v[0]; },
     "with --report: when shifts start, UTC (default 06:00,14:00,22:00), or \"day\" for one a day"},
    {"--html", "FILE", [](StationOptions& o, const char* const* v) { o.html = v[0]; },
     "with --report: write the report as one page with charts, for a browser, a mail or a printer"},
    {"--help", nullptr, nullptr, "this text"},
    {"--version", nullptr, nullptr, "the version"},
};
constexpr size_t optionCount = sizeof optionTable / sizeof optionTable[0];

// How many values an option takes: one per word of its placeholder.
int valueCount(const Option& option) {
    if (option.values == nullptr) return 0;
    // Each space in the placeholder adds a value: "NAME FIRST LAST" gives 3, and "HH:MM,..." gives
    // 1.
    int count = 1;
    for (const char* c = option.values; *c != '\0'; ++c) count += *c == ' ' ? 1 : 0;
    return count;
}

// The row of the option `name`.
size_t row(const char* name) {
    // A linear search by exact name. An argument not in the table, including a form like
    // --ledger=X, yields optionCount, which callers test for.
    size_t at = 0;
    while (at < optionCount && strcmp(name, optionTable[at].name) != 0) ++at;
    return at;
}

OptionsResult refused(const std::string& reason) {
    // A refusal carries default options, so nothing parsed before it is kept.
    OptionsResult result = {OptionsResult::refused, StationOptions(), reason};
    return result;
}

}  // namespace

std::string stationHelp() {
    std::string text = std::string(stationSynopsis) + "\n"
                       "Programs one CP210x bridge after another, or with --gang every attached bridge at once,\n"
                       "each with the next serial number of its range in the ledger, reads every field back and\n"
                       "records each bridge in the ledger's journal.\n";
    for (const Option& option : optionTable) {
        std::string name = std::string(option.name) + (option.values != nullptr ? std::string(" ") + option.values : "");
        // Pads the name column to 18 characters, or to two past a longer name. "--vid" becomes 18
        // wide and "--after-pass-timeout SECONDS" (28) becomes 30, so the help text always starts
        // at least two spaces after the name.
        name.resize(std::max<size_t>(name.size() + 2, 18), ' ');
        text += "  " + name + option.help + "\n";
    }
    return text;
}

OptionsResult parseStationOptions(int argc, const char* const* argv) {
    OptionsResult result = {OptionsResult::run, StationOptions(), std::string()};
    // Indexed like optionTable. It refuses a repeated option, and later tells the combination
    // checks which options were given at all, even where a value equals its default.
    bool seen[optionCount] = {};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const size_t at = row(arg);
        if (at == optionCount) {
            // A leading '-' decides between the two messages, so a stray value such as a path
            // reads as an unexpected argument.
            if (arg[0] == '-') return refused(std::string("unknown option '") + arg + "'");
            return refused(std::string("unexpected argument '") + arg + "'");
        }
        const Option& option = optionTable[at];
        if (seen[at]) return refused(std::string("option ") + option.name + " given twice");
        seen[at] = true;
        // --help and --version answer at once with default options and need no --ledger. Later
        // arguments are not read, but an unknown or repeated option before them has already been
        // refused.
        if (strcmp(option.name, "--help") == 0) return {OptionsResult::help, StationOptions(), std::string()};
        if (strcmp(option.name, "--version") == 0) return {OptionsResult::version, StationOptions(), std::string()};
        const int count = valueCount(option);
        for (int v = 1; v <= count; ++v) {
            // An option's value never begins with "--": that is the next
            // option, and taking it as a name would drop it silently.
            if (i + v >= argc || argv[i + v][0] == '\0' || strncmp(argv[i + v], "--", 2) == 0) {
                // The end of argv and an empty next argument are refused the same way. The message
                // names the whole placeholder, for example "--create-range needs NAME FIRST LAST",
                // even when only LAST is missing.
                return refused(std::string("option ") + option.name + " needs " + option.values);
            }
        }
        // After the setter runs, i skips the consumed values, so the loop's ++i lands on the next
        // option.
        option.set(result.options, argv + i + 1);
        i += count;
    }
    const StationOptions& o = result.options;
    // Both counts arrive as -1 from number() on bad text. The timeout also refuses 0, which
    // number() accepts.
    if (o.warnLeft < 0) return refused("--warn-left needs a whole number from 0 to 1000000");
    if (o.afterPassSeconds < 1) return refused("--after-pass-timeout needs a whole number of seconds from 1 to 1000000");
    // Tests seen rather than the value, because an explicit "--after-pass-timeout 30" equals the
    // default yet still needs --after-pass.
    if (seen[row("--after-pass-timeout")] && o.afterPass.empty()) {
        return refused("--after-pass-timeout goes with --after-pass");
    }
    if (!o.nests.empty() && !o.gang) return refused("--nests goes with --gang");
    if (o.pid && o.resetPid) return refused("--pid and --reset-pid exclude each other");
    // Every mode needs a ledger, including --status, --report and --create-range. Only --help and
    // --version, answered in the loop, go without one.
    if (o.ledger.empty()) return refused("a station needs a ledger: --ledger FOLDER, a postgresql:// URI or odbc:...");
    if (o.status && o.createRange) return refused("--status and --create-range exclude each other");
    if (o.rehearsal && !o.createRange) return refused("--rehearsal goes with --create-range");
    // Each report-only option given without --report is refused by its own name.
    for (const char* name : {"--from", "--to", "--shift", "--html"}) {
        if (seen[row(name)] && !o.report) return refused(std::string(name) + " goes with --report");
    }
    if (o.report && (o.status || o.createRange)) {
        return refused(std::string("--report and ") + (o.status ? "--status" : "--create-range") + " exclude each other");
    }
    // By now at most one of the three modes is set, since the pairs were refused above. noBridge
    // names that mode, or is null for an ordinary programming run.
    const char* const noBridge = o.status ? "--status" : o.report ? "--report" : o.createRange ? "--create-range" : nullptr;
    if (noBridge != nullptr && (o.vid || o.pid || o.resetPid || o.lock || o.once || o.rework || !o.afterPass.empty())) {
        return refused(std::string(noBridge) + " programs no bridge: it takes no "
                       "--vid, --pid, --reset-pid, --lock, --once, --rework or --after-pass");
    }
    // --nests needs no test of its own here: it was already refused without --gang, and --gang is
    // refused now.
    if (noBridge != nullptr && o.gang) return refused(std::string(noBridge) + " programs no bridge: it takes no --gang or --nests");
    return result;
}
