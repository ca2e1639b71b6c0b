// console_close EVENT: registers the station's console handler
// (catchInterrupt) and raises EVENT (close, logoff, shutdown, ctrl-c, break)
// as the console does: a thread of the process that starts at the system's
// CtrlRoutine, which calls the registered handlers. Prints whether the
// handler still held that thread a second later and whether interrupted()
// said so then, and after readyToEnd() whether the handler let go:
// "held=1 interrupted=1" then "released=1". Exit 0 once it got that far.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/platform.h"

namespace {

const struct {
    const char* name;
    DWORD event;
} events[] = {
    {"close", CTRL_CLOSE_EVENT}, {"logoff", CTRL_LOGOFF_EVENT}, {"shutdown", CTRL_SHUTDOWN_EVENT},
    {"ctrl-c", CTRL_C_EVENT},    {"break", CTRL_BREAK_EVENT},
};

}  // namespace

int main(int argc, char** argv) {
    const DWORD* event = nullptr;
    for (const auto& e : events) {
        if (argc == 2 && strcmp(argv[1], e.name) == 0) event = &e.event;
    }
    if (event == nullptr) {
        fputs("usage: console_close close|logoff|shutdown|ctrl-c|break\n", stderr);
        return 2;
    }
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) {
        fputs("console_close: the system has no CtrlRoutine\n", stderr);
        return 3;
    }

    catchInterrupt();
    HANDLE thread =
        CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(static_cast<DWORD_PTR>(*event)), 0, nullptr);
    if (thread == nullptr) return 4;
    const bool held = WaitForSingleObject(thread, 1000) == WAIT_TIMEOUT;
    printf("held=%d interrupted=%d\n", held, interrupted());
    // The system may end the process as soon as the handler returns.
    fflush(stdout);
    readyToEnd();
    printf("released=%d\n", WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
    return 0;
}
