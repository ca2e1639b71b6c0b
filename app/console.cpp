/*
 * Formats printf-style into a buffer that a first measuring vsnprintf sizes, then converts it
 * through consoleText before writing.
 */
#include "console.h"

#include <cstdarg>
#include <vector>

#include "vendor/cp1252.h"

void consolePrint(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // A va_list is consumed once; the copy feeds the second pass.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        vsnprintf(text.data(), text.size(), format, again);
        const std::string shown = consoleText(std::string(text.data(), static_cast<size_t>(length)));
        fwrite(shown.data(), 1, shown.size(), stream);
    }
    va_end(again);
}
