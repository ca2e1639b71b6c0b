// What differs between the platforms the tool runs on; one source file each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Takes a reference to the manufacturing library by its file name; says so on
// standard error when the loader has none.
void loadManufacturingLibrary();

// Drops that reference, when there is one.
void unloadManufacturingLibrary();

// While that reference is held: the file the library was loaded from (empty
// when not known), and its operation `name`, or nullptr where it has none.
std::string manufacturingLibraryFile();
void* manufacturingLibraryOperation(const char* name);

// Opens a serial file for reading in text mode, sharing it with other
// programs; nullptr when it can't be opened or is no regular file on a disk
// (a folder, a FIFO, a device).
FILE* openSerialFile(const char* path);

// The process exit code for the tool's result. Where only eight bits reach
// the caller, a failure must not read as 0.
int exitCode(int32_t result);

// --- What stelloprog-station needs besides ---------------------------------

// This machine's name; "unknown" when the system doesn't say.
std::string hostName();

// Now in UTC, as ISO 8601: "2026-01-31T14:05:09Z".
std::string utcTime();

void sleepMilliseconds(int milliseconds);

// Whether standard output is a terminal that shows ANSI colours; switches
// them on where the console needs it.
bool colourOutput();

// The width of the terminal on standard output in characters; 80 where it
// doesn't say.
int terminalColumns();

// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) from now on only set what
// interrupted() reports. On Windows so do a closed console, a logoff and a
// shutdown, which hold the process until readyToEnd().
void catchInterrupt();
bool interrupted();

// The station's last row is written: a process held by a closed console, a
// logoff or a shutdown may end now. Nothing to do on Linux.
void readyToEnd();

// What came of a program run by runExternalProgram.
struct ProgramOutcome {
    bool started = false;   // false: it couldn't be started; `reason` says why, in the system's words
    bool timedOut = false;  // ended by us after the time-out
    int exitCode = -1;      // when it ended by itself (a signal on Linux: 128 + its number, and `reason` says
                            // which); -1 when it didn't
    std::string reason;     // empty on a plain exit
    int64_t milliseconds = 0;
};

// Runs `arguments[0]` (a path, or a name looked up on PATH) with the rest as
// its arguments, bytes as given (Windows-1252 on Windows), no shell; its
// standard input empty, its output and errors on ours. Waits at most
// `timeoutMilliseconds`, then ends it and what it started.
ProgramOutcome runExternalProgram(const std::vector<std::string>& arguments, int timeoutMilliseconds);
