// What differs between the platforms the tool runs on; one source file each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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

// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) from now on only set what
// interrupted() reports.
void catchInterrupt();
bool interrupted();
