#include "console.h"

void setUpConsole() {
    // Standard output to a file shared with standard error (`>log 2>&1`)
    // keeps the order of the lines only unbuffered: to a file it would be
    // fully buffered, and line buffering is full buffering to this runtime.
    // Standard error too: the runtime gives it a buffer at its first fwrite.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

std::string consoleText(const std::string& text) {
    return text;
}

std::string listedText(const char* bytes) {
    return bytes;
}
