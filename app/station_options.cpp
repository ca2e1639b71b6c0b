#include "station_options.h"

#include <cstring>

const char stationSynopsis[] =
    "usage: stelloprog-station [--vid] [--pid | --reset-pid] [--lock] [--serials FILE] [--journal FILE] [--once]";

namespace {

struct Option {
    const char* name;
    bool takesFile;
    void (*set)(StationOptions& options, const char* file);
    const char* help;
};

const Option optionTable[] = {
    {"--vid", false, [](StationOptions& o, const char*) { o.vid = true; },
     "write vendor ID 0x10C4"},
    {"--pid", false, [](StationOptions& o, const char*) { o.pid = true; },
     "write product ID 0x813F"},
    {"--reset-pid", false, [](StationOptions& o, const char*) { o.resetPid = true; },
     "write product ID 0xEA60 (the factory one)"},
    {"--lock", false, [](StationOptions& o, const char*) { o.lock = true; },
     "lock each bridge once every field was read back as written (can't be undone)"},
    {"--serials", true, [](StationOptions& o, const char* file) { o.serials = file; },
     "the serial counter: line 1 the next serial number, line 2 the range's last; without it a bridge keeps its serial"},
    {"--journal", true, [](StationOptions& o, const char* file) { o.journal = file; },
     "the journal, one CSV row per event (default stelloprog-journal.csv)"},
    {"--once", false, [](StationOptions& o, const char*) { o.once = true; },
     "one bridge, then exit: 0 PASS, 1 FAIL, 2 REFUSED (3: the station can't start or go on)"},
    {"--help", false, nullptr, "this text"},
    {"--version", false, nullptr, "the version"},
};

OptionsResult refused(const std::string& reason) {
    OptionsResult result = {OptionsResult::refused, StationOptions(), reason};
    return result;
}

}  // namespace

std::string stationHelp() {
    std::string text = std::string(stationSynopsis) + "\n"
                       "Programs one CP210x bridge after another, each with the next serial number, reads every\n"
                       "field back and records each in the journal.\n";
    for (const Option& option : optionTable) {
        std::string name = std::string(option.name) + (option.takesFile ? " FILE" : "");
        name.resize(16, ' ');
        text += "  " + name + option.help + "\n";
    }
    return text;
}

OptionsResult parseStationOptions(int argc, const char* const* argv) {
    OptionsResult result = {OptionsResult::run, StationOptions(), std::string()};
    bool seen[sizeof optionTable / sizeof optionTable[0]] = {};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        size_t row = 0;
        while (row < sizeof optionTable / sizeof optionTable[0] && strcmp(arg, optionTable[row].name) != 0) ++row;
        if (row == sizeof optionTable / sizeof optionTable[0]) {
            if (arg[0] == '-') return refused(std::string("unknown option '") + arg + "'");
            return refused(std::string("unexpected argument '") + arg + "'");
        }
        const Option& option = optionTable[row];
        if (seen[row]) return refused(std::string("option ") + option.name + " given twice");
        seen[row] = true;
        if (strcmp(option.name, "--help") == 0) return {OptionsResult::help, StationOptions(), std::string()};
        if (strcmp(option.name, "--version") == 0) return {OptionsResult::version, StationOptions(), std::string()};
        const char* file = nullptr;
        if (option.takesFile) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                return refused(std::string("option ") + option.name + " needs a file name");
            }
            file = argv[++i];
        }
        option.set(result.options, file);
    }
    if (result.options.pid && result.options.resetPid) return refused("--pid and --reset-pid exclude each other");
    return result;
}
