// Small helpers every test layer shares.
#pragma once

#include <string>

// The whole file, byte for byte; empty when it can't be read.
std::string readFile(const std::string& path);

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
