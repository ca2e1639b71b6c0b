#include <io.h>
#include <share.h>
#include <windows.h>

#include <string>
#include <vector>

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

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

namespace {

// What the console's handler touches, on a thread of its own: the only
// variables of the station that aren't handed around. The handler sets
// interruptSeen; readyToEnd() sets endAllowed, which is made before the
// handler is registered.
volatile LONG interruptSeen = 0;
HANDLE endAllowed = nullptr;

BOOL WINAPI onInterrupt(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        InterlockedExchange(&interruptSeen, 1);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns: held until the
        // station has finished the bridge in hand and recorded it, or until
        // the system's own time-out ends the process all the same.
        InterlockedExchange(&interruptSeen, 1);
        WaitForSingleObject(endAllowed, INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void catchInterrupt() {
    if (endAllowed == nullptr) endAllowed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onInterrupt, TRUE);
}

bool interrupted() {
    return InterlockedCompareExchange(&interruptSeen, 0, 0) != 0;
}

void readyToEnd() {
    if (endAllowed != nullptr) SetEvent(endAllowed);
}

namespace {

// One argument quoted so that the C runtime's parser hands it to the
// program unchanged: in quotes when it is empty or holds white space or a
// quote; backslashes count double only before a quote.
std::string quotedArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char ch : arg) {
        if (ch == '\\') {
            ++backslashes;
            continue;
        }
        out.append(ch == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += ch;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// The system's words for `error`; "%1" in them stands for `name`.
std::string systemMessage(DWORD error, const std::string& name) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    const size_t mark = message.find("%1");
    if (mark != std::string::npos) message.replace(mark, 2, name);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// A copy of `handle` that a program started with it inherits; nullptr
// where there is none.
HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// The program's standard handles: NUL to read, our output and errors. They
// are the only handles it inherits, so no file or socket of ours outlives
// us in a program that stays.
struct StandardHandles {
    HANDLE list[3] = {};
    DWORD count = 0;
    HANDLE input = nullptr, output = nullptr, error = nullptr;

    StandardHandles() {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
        if (input == INVALID_HANDLE_VALUE) input = nullptr;
        output = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
        error = inheritable(GetStdHandle(STD_ERROR_HANDLE));
        for (HANDLE h : {input, output, error}) {
            if (h != nullptr) list[count++] = h;
        }
    }
    ~StandardHandles() {
        for (DWORD i = 0; i < count; ++i) CloseHandle(list[i]);
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;
};

// Ends the process, and what it started where the job holds it, then
// waits until it has ended.
void endProgram(const PROCESS_INFORMATION& process, HANDLE job, bool inJob) {
    if (!inJob || !TerminateJobObject(job, ERROR_TIMEOUT)) TerminateProcess(process.hProcess, ERROR_TIMEOUT);
    WaitForSingleObject(process.hProcess, INFINITE);
}

}  // namespace

ProgramOutcome runExternalProgram(const std::vector<std::string>& arguments, int timeoutMilliseconds) {
    ProgramOutcome outcome;
    const ULONGLONG start = GetTickCount64();
    // The system looks a name up as CreateProcess does: the station's
    // folder, the current one, the system's, then PATH. A batch file runs
    // through cmd.exe, which reads its arguments by rules of its own.
    const std::string name = arguments.empty() ? std::string() : arguments[0];
    std::string commandLine = quotedArgument(name);
    for (size_t i = 1; i < arguments.size(); ++i) commandLine += " " + quotedArgument(arguments[i]);

    StandardHandles handles;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributeSpace(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeSpace.data());
    const bool listed = size > 0 && handles.count > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.list,
                                                  handles.count * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.input;
    startup.StartupInfo.hStdOutput = handles.output;
    startup.StartupInfo.hStdError = handles.error;
    startup.lpAttributeList = listed ? attributes : nullptr;

    // Started suspended and put in a job before it runs, so that whatever it
    // starts is in the job too and a time-out ends them all. Where the job
    // can't be had (a job of ours that allows none inside), only the
    // program itself is ended.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    PROCESS_INFORMATION process = {};
    const DWORD flags = CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const bool started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, handles.count > 0, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &process);
    const DWORD startError = GetLastError();
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (!started) {
        if (job != nullptr) CloseHandle(job);
        outcome.reason = systemMessage(startError, name);
        outcome.milliseconds = static_cast<int64_t>(GetTickCount64() - start);
        return outcome;
    }
    outcome.started = true;
    const bool inJob = job != nullptr && AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutMilliseconds > 0 ? timeoutMilliseconds : 0)) !=
        WAIT_OBJECT_0) {
        outcome.timedOut = true;
        endProgram(process, job, inJob);
    }
    DWORD code = 0;
    if (!outcome.timedOut && GetExitCodeProcess(process.hProcess, &code)) outcome.exitCode = static_cast<int>(code);
    CloseHandle(process.hProcess);
    if (job != nullptr) CloseHandle(job);
    outcome.milliseconds = static_cast<int64_t>(GetTickCount64() - start);
    return outcome;
}
