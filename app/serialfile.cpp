/*
 * Reads the first bytes of an open file and converts them to a serial reading.
 */
#include "serialfile.h"

SerialReading readSerialFile(FILE* file) {
    std::string text(serialLineLimit + 2, '\0');
    text.resize(fread(&text[0], 1, text.size(), file));
    return serialFromText(text);
}
