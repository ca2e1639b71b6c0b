// stelloprog-sim: plugs, unplugs and lists the simulated bridge's bridges in
// its state file, under the lock the module takes for each operation and
// with the file replaced the way the module replaces it, so a program
// running on the file meanwhile loses no write and never reads half a state.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "modules/sim/state.h"
#include "modules/sim/state_file.h"
#include "vendor/cp1252.h"

namespace {

const char* const usage =
    "usage: stelloprog-sim [--state FILE] plug [BRIDGE-JSON...]\n"
    "       stelloprog-sim [--state FILE] unplug PATH...|all\n"
    "       stelloprog-sim [--state FILE] list\n"
    "       stelloprog-sim [--state FILE] fault OPERATION STATUS\n"
    "Plugs and unplugs the simulated bridge's bridges in its state file, under the\n"
    "lock the simulated module takes for each call, so a program running on it\n"
    "loses no write and never reads half a state.\n"
    "  plug     appends a factory-fresh CP2102, or the bridge BRIDGE-JSON gives\n"
    "           with the keys of a bridge of the state file ('{\"serial\": \"0042\"}');\n"
    "           unless it names its path, simulated-bridge-N, N the first free one\n"
    "           from its place in the list. Several are plugged at once. Prints\n"
    "           each one's path. A missing state file is made.\n"
    "  unplug   removes the bridges of those paths, or every bridge; prints the\n"
    "           paths it removed.\n"
    "  list     each bridge on a line of its own, as the state file holds it.\n"
    "  fault    OPERATION (GetNumDevices, Open, a read or a write) refuses with\n"
    "           STATUS for every bridge from now on; 0 lets it answer again.\n"
    "  --state FILE  the state file; without it, CP210X_SIM_STATE names it.\n"
    "Exit code: 0 done; 1 nothing changed: a path to unplug that no bridge has, a\n"
    "path to plug that one has already, or a state file that can't be read or\n"
    "saved; 2 nothing changed: wrong arguments.";

enum ExitCode { done = 0, refused = 1, wrongArguments = 2 };

// What a subcommand did: its exit code, the lines for standard output (on
// success) or the reason for standard error.
struct Outcome {
    int code = done;
    std::vector<std::string> lines;  // a bridge's bytes, Windows-1252
    std::string why;
};

Outcome failed(int code, const std::string& why) {
    Outcome o;
    o.code = code;
    o.why = why;
    return o;
}

// The command line's text as the bridges' bytes, and those bytes as the
// console's text: Windows hands both over in Windows-1252 already, Linux in
// UTF-8.
std::string bytesFromArgument(const char* argument) {
#ifdef _WIN32
    return argument;
#else
    return cp1252FromUtf8(argument);
#endif
}

std::string consoleText(const std::string& bytes) {
#ifdef _WIN32
    return bytes;
#else
    return utf8FromCp1252(bytes);
#endif
}

bool hasPath(const sim::State& state, const std::string& path) {
    for (const sim::Bridge& b : state.bridges) {
        if (b.path == path) return true;
    }
    return false;
}

// The state as the file holds it, read under the lock `held` keeps.
bool readState(const sim::StateFile& held, const std::string& file, sim::State& state, std::string& why) {
    std::string text;
    if (!held.read(text, why)) {
        why = file + ": " + why;
        return false;
    }
    try {
        state = sim::stateFromText(text);
    } catch (const std::exception& e) {
        why = file + ": " + e.what();
        return false;
    }
    return true;
}

// Reads the state under its lock, lets `change` change it (an outcome with
// no `why` to go on, else the refusal) and saves it, all under the lock.
template <typename Change>
Outcome changed(const std::string& file, Change change) {
    const sim::StateFile held(file);
    sim::State state;
    std::string why;
    if (!readState(held, file, state, why)) return failed(refused, why + "; nothing changed");
    Outcome outcome = change(state);
    if (outcome.code != done) return outcome;
    if (!held.save(sim::textFromState(state), why)) {
        return failed(refused, file + ": not saved: " + why + "; nothing changed");
    }
    return outcome;
}

// The bridge `texts[i]` gives, read over `start` into `b`; the refusal when
// it gives none.
Outcome readBridge(const std::vector<std::string>& texts, size_t i, const sim::Bridge& start, sim::Bridge& b) {
    const std::string name = texts.size() == 1 ? "the bridge given" : "bridge " + std::to_string(i + 1) + " given";
    try {
        b = sim::bridgeFromText(texts[i], start, name);
    } catch (const std::exception& e) {
        return failed(wrongArguments, std::string(e.what()) + "; nothing plugged");
    }
    return Outcome();
}

Outcome plug(const std::string& file, const std::vector<std::string>& given) {
    std::vector<std::string> texts;
    for (const std::string& g : given) texts.push_back(utf8FromCp1252(g));
    if (texts.empty()) texts.push_back("{}");
    // Every bridge read once before the state file is made or locked, so bad
    // input changes nothing; under the lock only its path may differ.
    for (size_t i = 0; i < texts.size(); ++i) {
        sim::Bridge b;
        const Outcome read = readBridge(texts, i, sim::Bridge(), b);
        if (read.code != done) return read;
    }
    std::string why;
    if (!sim::createStateFile(file, sim::textFromState(sim::State()), why)) {
        return failed(refused, why + "; nothing plugged");
    }
    return changed(file, [&](sim::State& state) {
        Outcome outcome;
        for (size_t i = 0; i < texts.size(); ++i) {
            size_t n = state.bridges.size();
            while (hasPath(state, sim::factoryBridge(n).path)) ++n;
            sim::Bridge b;
            const Outcome read = readBridge(texts, i, sim::factoryBridge(n), b);
            if (read.code != done) return read;
            if (hasPath(state, b.path)) {
                return failed(refused, "a bridge has the path " + consoleText(b.path) + " already; nothing plugged");
            }
            state.bridges.push_back(b);
            outcome.lines.push_back(b.path);
        }
        return outcome;
    });
}

Outcome unplug(const std::string& file, const std::vector<std::string>& paths) {
    if (paths.empty()) return failed(wrongArguments, "unplug takes the paths of the bridges or all");
    const bool all = paths.size() == 1 && paths[0] == "all";
    return changed(file, [&](sim::State& state) {
        if (!all) {
            for (const std::string& path : paths) {
                if (!hasPath(state, path)) {
                    return failed(refused, "no bridge has the path " + consoleText(path) + "; nothing unplugged");
                }
            }
        }
        Outcome outcome;
        std::vector<sim::Bridge> kept;
        for (const sim::Bridge& b : state.bridges) {
            bool gone = all;
            for (const std::string& path : paths) gone = gone || b.path == path;
            if (gone) {
                outcome.lines.push_back(b.path);
            } else {
                kept.push_back(b);
            }
        }
        state.bridges = kept;
        return outcome;
    });
}

// A fault for every bridge (and the count): OPERATION refuses with STATUS
// from now on; 0 lets it answer again. A rehearsal of a count that fails.
Outcome fault(const std::string& file, const std::vector<std::string>& operands) {
    const std::string& status = operands.size() == 2 ? operands[1] : std::string();
    const size_t digits = status.find_first_not_of("0123456789", status.rfind('-', 0) == 0 ? 1 : 0);
    if (operands.size() != 2 || digits != std::string::npos || status.empty() || status == "-") {
        return failed(wrongArguments, "fault takes an operation and a status, a whole number (0: none)");
    }
    sim::State given;
    try {
        given = sim::stateFromText("{\"faults\": {\"" + utf8FromCp1252(operands[0]) + "\": " + operands[1] + "}}");
    } catch (const std::exception& e) {
        return failed(wrongArguments, std::string(e.what()) + "; nothing changed");
    }
    if (given.faults.size() != 1) {
        return failed(wrongArguments, "fault takes an operation and a status, a whole number (0: none)");
    }
    const auto set = *given.faults.begin();
    return changed(file, [&](sim::State& state) {
        if (set.second == CP210x_SUCCESS) {
            state.faults.erase(set.first);
        } else {
            state.faults[set.first] = set.second;
        }
        return Outcome();
    });
}

Outcome list(const std::string& file, const std::vector<std::string>& operands) {
    if (!operands.empty()) return failed(wrongArguments, "list takes no arguments");
    const sim::StateFile held(file);
    sim::State state;
    std::string why;
    if (!readState(held, file, state, why)) return failed(refused, why);
    Outcome outcome;
    for (const sim::Bridge& b : state.bridges) outcome.lines.push_back(cp1252FromUtf8(sim::textFromBridge(b)));
    return outcome;
}

const struct {
    const char* name;
    Outcome (*run)(const std::string& file, const std::vector<std::string>& operands);
} subcommands[] = {
    {"plug", plug},
    {"unplug", unplug},
    {"list", list},
    {"fault", fault},
};

// The command line read and its subcommand run; --state and --help may
// stand anywhere before "--".
Outcome run(int argc, char** argv) {
    const char* fromEnvironment = getenv("CP210X_SIM_STATE");
    std::string file = fromEnvironment != nullptr ? fromEnvironment : "";
    std::vector<std::string> words;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--help") {
            Outcome help;
            help.lines.push_back(usage);
            return help;
        } else if (options && arg == "--state") {
            if (i + 1 == argc) return failed(wrongArguments, "--state needs the state file");
            file = argv[++i];
        } else if (options && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return failed(wrongArguments, "unknown option " + arg);
        } else {
            words.push_back(bytesFromArgument(argv[i]));
        }
    }
    if (words.empty()) return failed(wrongArguments, "no subcommand: plug, unplug, list or fault");
    if (file.empty()) return failed(wrongArguments, "no state file: give --state FILE or set CP210X_SIM_STATE");
    for (const auto& s : subcommands) {
        if (words[0] == s.name) return s.run(file, std::vector<std::string>(words.begin() + 1, words.end()));
    }
    return failed(wrongArguments, "unknown subcommand " + consoleText(words[0]) + ": plug, unplug, list or fault");
}

}  // namespace

int main(int argc, char** argv) {
    const Outcome outcome = run(argc, argv);
    if (outcome.code != done) {
        fprintf(stderr, "stelloprog-sim: %s\n", outcome.why.c_str());
        if (outcome.code == wrongArguments) fputs("Try 'stelloprog-sim --help'.\n", stderr);
        return outcome.code;
    }
    for (const std::string& line : outcome.lines) printf("%s\n", consoleText(line).c_str());
    return done;
}
