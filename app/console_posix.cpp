#include <csignal>
#include <cstring>

#include "console.h"
#include "vendor/cp1252.h"

void setUpConsole() {
    // Standard output to a file shared with standard error (`>log 2>&1`)
    // keeps the order of the lines only unbuffered: to a file it would be
    // fully buffered and standard error is not.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // A reader that goes away (`| head`) must not end the program half-way
    // through the writes into a bridge, before it is closed: a write to the
    // closed pipe fails instead, and the run goes on.
    signal(SIGPIPE, SIG_IGN);
}

std::string consoleText(const std::string& text) {
    return utf8FromCp1252(text);
}

std::string listedText(const char* bytes) {
    return escapedControls(bytes, strlen(bytes));
}
