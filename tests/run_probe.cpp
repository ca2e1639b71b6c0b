// run_probe: runExternalProgram as the station calls it, and the programs it
// runs for the tests; built for Linux and for Windows.
//   run_probe run MILLISECONDS PROGRAM [ARGUMENT...]
//       runs PROGRAM with the arguments and prints what came of it on
//       standard error: "started=1 timedOut=0 exitCode=3 milliseconds=12 reason=..."
//   run_probe echo [ARGUMENT...]   each argument in brackets on a line of its own
//   run_probe exit CODE
//   run_probe sleep MILLISECONDS
//   run_probe tree MILLISECONDS    sleeps as long in a program started through the system's
//                                  shell, which holds our output as well
//   run_probe signal               ends by SIGTERM
// Copied under a name of its own it is a program the station runs after a
// PASS, whatever its arguments: label-echo (prints them as echo does),
// label-fail (exits with 3), label-hang (sleeps a minute).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/platform.h"

// The program's own name: no folder, no ".exe".
std::string ownName(const char* argv0) {
    std::string name = argv0;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

int main(int argc, char** argv) {
    const std::string name = ownName(argv[0]);
    if (name == "label-echo") {
        for (int i = 1; i < argc; ++i) printf("[%s]\n", argv[i]);
        return 0;
    }
    if (name == "label-fail") return 3;
    if (name == "label-hang") {
        sleepMilliseconds(60000);
        return 0;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc > 3) {
        const std::vector<std::string> arguments(argv + 3, argv + argc);
        const ProgramOutcome o = runExternalProgram(arguments, atoi(argv[2]));
        fprintf(stderr, "started=%d timedOut=%d exitCode=%d milliseconds=%lld reason=%s\n", o.started, o.timedOut,
                o.exitCode, static_cast<long long>(o.milliseconds), o.reason.c_str());
        return 0;
    }
    if (mode == "echo") {
        for (int i = 2; i < argc; ++i) printf("[%s]\n", argv[i]);
        return 0;
    }
    if (mode == "exit" && argc == 3) return atoi(argv[2]);
    if (mode == "sleep" && argc == 3) {
        sleepMilliseconds(atoi(argv[2]));
        return 0;
    }
    if (mode == "tree" && argc == 3) {
        // Quoted as both sh and cmd.exe read a path in quotes.
        const std::string command = std::string("\"") + argv[0] + "\" sleep " + argv[2];
        return std::system(command.c_str());
    }
    if (mode == "signal") {
        raise(SIGTERM);
        return 0;
    }
    fputs(
        "usage: run_probe run MILLISECONDS PROGRAM [ARGUMENT...] | echo [ARGUMENT...] | exit CODE | "
        "sleep MILLISECONDS | tree MILLISECONDS | signal\n",
        stderr);
    return 2;
}
