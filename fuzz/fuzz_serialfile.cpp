// Fuzz target: serial-file contents in, what readSerialFile makes of them
// out, held against the reference reading. The bytes are served as a file
// through fmemopen, so the amount read and the line feed are those of the
// real read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/serialfile.h"
#include "fuzz/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FILE* file = fmemopen(&bytes[0], bytes.size(), "r");
    if (file == nullptr) abort();
    const SerialReading reading = readSerialFile(file);
    fclose(file);

    const SerialReading expected = referenceReading(bytes.data(), bytes.size());
    if (reading.refused != expected.refused || reading.value != expected.value || reading.line != expected.line) {
        fprintf(stderr, "readSerialFile gave %s %d, the reference %s %d\n", reading.refused ? "refused" : "value",
                reading.value, expected.refused ? "refused" : "value", expected.value);
        abort();
    }
    return 0;
}
