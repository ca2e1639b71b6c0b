// The programs' console: every text they print reaches standard output and
// standard error through here, as the platform's console takes it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "vendor/cp1252.h"

// Sets up the console for a program, before it prints anything.
void setUpConsole();

// Prints like fprintf. The program's texts are Windows-1252, as are a
// bridge's strings; they go out as the platform takes them (consoleText). A
// user's own bytes, an argument or a line of a file, are printed with plain
// fprintf instead: they are in the user's encoding already.
void consolePrint(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Windows-1252 text as the console takes it: UTF-8 on Linux, where terminals
// and logs read UTF-8 whether or not a terminal is attached; the bytes
// themselves on Windows, whose console has always been given them.
std::string consoleText(const std::string& text);

// A bridge's string as stelloprog lists it: on Linux escapedControls; on
// Windows the bytes exactly as the bridge holds them.
std::string listedText(const char* bytes);
