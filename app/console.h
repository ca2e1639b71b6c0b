// The console streams as both programs set them up.
#pragma once

#include <cstdio>

// Makes standard output reach a file it shares with standard error (`>log
// 2>&1`) in the order the lines were printed: to a file it is fully buffered
// and standard error is not, so an error line would come out before the
// lines printed ahead of it. Line buffering would not do on Windows, where the
// runtime treats it as full buffering. Unbuffered, each line goes out as it
// is printed, byte for byte the same.
inline void orderOutput() {
    setvbuf(stdout, nullptr, _IONBF, 0);
}
