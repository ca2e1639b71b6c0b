#include "console.h"

#include <cstdarg>
#include <vector>

#include "vendor/cp1252.h"

void consolePrint(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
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

std::string escapedControls(const char* bytes, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        const char32_t code = unicodeFromCp1252(byte);
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}
