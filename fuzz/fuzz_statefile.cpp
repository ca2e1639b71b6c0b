// Fuzz target: bytes as the simulated bridge's state file. Whatever reads as
// a state is written out and read back: it must give the same state, and be
// written again as the same text. Bytes that don't read as a state must be
// refused with the message of a std::runtime_error, never anything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "modules/sim/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::State first;
    try {
        first = sim::stateFromText(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string text = sim::textFromState(first);
    sim::State second;
    try {
        second = sim::stateFromText(text);
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "the saved state is refused: %s\n%s", e.what(), text.c_str());
        abort();
    }
    if (!(second == first)) {
        fprintf(stderr, "read back, the saved state differs:\n%s", text.c_str());
        abort();
    }
    if (sim::textFromState(second) != text) {
        fprintf(stderr, "saved again, the text differs:\n%s---\n%s", text.c_str(),
                sim::textFromState(second).c_str());
        abort();
    }
    return 0;
}
