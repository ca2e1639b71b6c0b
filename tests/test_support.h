// Small helpers every test layer shares.
#pragma once

#include <string>
#include <vector>

// The whole file, byte for byte; empty when it can't be read.
std::string readFile(const std::string& path);

// What stelloprog-show prints of one bridge: the line `head` ("0: <path>"),
// then each field as "   <label><value>", the labels in a column 16 wide.
struct ShownField {
    std::string label;  // "part:"
    std::string value;
};
std::string shownBridge(const std::string& head, const std::vector<ShownField>& fields);

// An environment variable set (or, with nullptr, unset) while the object
// lives; afterwards as it was before, set or unset.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool wasSet_;
    std::string before_;
};
