/*
 * Helpers shared by the tests: reading a whole file, building the text expected from the show tool
 * for one bridge, and an environment variable scoped to an object's life.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shownBridge(const std::string& head, const std::vector<ShownField>& fields) {
    std::string text = head + "\n";
    for (const ShownField& field : fields) {
        std::string label = "   " + field.label;
        // Three spaces plus a 16-wide column: "part:" becomes "   part:" and 11 spaces; a longer
        // label is kept whole and its value follows it directly.
        if (label.size() < 3 + 16) label.resize(3 + 16, ' ');
        text += label + field.value + "\n";
    }
    return text;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* saved = getenv(name);
    wasSet_ = saved != nullptr;
    // The value getenv points at is copied, since a later setenv may overwrite it.
    if (wasSet_) before_ = saved;
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (wasSet_) {
        setenv(name_.c_str(), before_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}
