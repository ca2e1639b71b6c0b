#include <io.h>
#include <share.h>
#include <windows.h>

#include "console.h"
#include "platform.h"

// Whether the C runtime expands wildcards in the arguments before main sees
// them depends on how the toolchain was built; this says it doesn't. A
// pattern is a serial-file name like any other, one that can't be opened.
extern "C" {
int _dowildcard = 0;
}

namespace {

HMODULE libraryHandle = nullptr;

}  // namespace

void loadManufacturingLibrary() {
    // The program is already bound to the DLL; this only counts a reference.
    libraryHandle = LoadLibraryA("CP210xManufacturing.dll");
    if (libraryHandle == nullptr) consolePrint(stderr, "Error loading CP210xManufacturing.dll\n");
}

void unloadManufacturingLibrary() {
    if (libraryHandle != nullptr && FreeLibrary(libraryHandle)) libraryHandle = nullptr;
}

std::string manufacturingLibraryFile() {
    char path[MAX_PATH];
    if (libraryHandle == nullptr) return std::string();
    const DWORD length = GetModuleFileNameA(libraryHandle, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

void* manufacturingLibraryOperation(const char* name) {
    if (libraryHandle == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(libraryHandle, name));
}

FILE* openSerialFile(const char* path) {
    // Text mode; other programs may have the file open for reading and
    // writing. A folder can't be opened as a file here. Only a file on a
    // disk is a serial file: NUL, CON, COM1 and the like open, but are
    // devices, and a pipe is none either.
    FILE* file = _fsopen(path, "r", _SH_DENYNO);
    if (file == nullptr) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        fclose(file);
        return nullptr;
    }
    return file;
}

int exitCode(int32_t result) {
    // Windows passes on the whole 32-bit result.
    return result;
}

// --- stelloprog-station -------------------------------------------------------

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size) || name[0] == '\0') return "unknown";
    return name;
}

std::string utcTime() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    return text;
}

void sleepMilliseconds(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}

bool colourOutput() {
    // A console shows ANSI colours once asked to (Windows 10 and later).
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    return SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */) != 0;
}

namespace {

// Set from the console's Ctrl-C handler, which runs on a thread of its own
// and may touch nothing else: the one variable of the station that isn't
// handed around.
volatile LONG interruptSeen = 0;

BOOL WINAPI onInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    InterlockedExchange(&interruptSeen, 1);
    return TRUE;
}

}  // namespace

void catchInterrupt() {
    SetConsoleCtrlHandler(onInterrupt, TRUE);
}

bool interrupted() {
    return InterlockedCompareExchange(&interruptSeen, 0, 0) != 0;
}
