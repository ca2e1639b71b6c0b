#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console.h"
#include "platform.h"

namespace {

// The soname of the module the program is linked against, so the loader
// hands back the copy it already holds and only counts a reference.
const char* const libraryName = "libcp210xmanufacturing.so.1";

void* libraryHandle = nullptr;

}  // namespace

void loadManufacturingLibrary() {
    libraryHandle = dlopen(libraryName, RTLD_NOW);
    if (libraryHandle == nullptr) consolePrint(stderr, "Error loading CP210xManufacturing.dll\n");
}

void unloadManufacturingLibrary() {
    if (libraryHandle != nullptr && dlclose(libraryHandle) == 0) libraryHandle = nullptr;
}

std::string manufacturingLibraryFile() {
    // The file that defines the library's first operation, without links.
    Dl_info info;
    void* operation = manufacturingLibraryOperation("CP210x_GetNumDevices");
    if (operation == nullptr || dladdr(operation, &info) == 0 || info.dli_fname == nullptr) return std::string();
    char path[PATH_MAX];
    return realpath(info.dli_fname, path) != nullptr ? path : info.dli_fname;
}

void* manufacturingLibraryOperation(const char* name) {
    return libraryHandle != nullptr ? dlsym(libraryHandle, name) : nullptr;
}

FILE* openSerialFile(const char* path) {
    // Only a regular file is a serial file. A FIFO would block the open and
    // the read for ever, a device such as /dev/urandom would hand out a
    // number, a folder holds none. Such a name isn't even opened, as opening a
    // serial port's device already changes its lines; the file that was
    // opened is checked again in case the name meanwhile stands for another.
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "r");
    if (file == nullptr) close(fd);
    return file;
}

int exitCode(int32_t result) {
    // Only the low eight bits reach the caller: -1 and -2 read as 255 and
    // 254. A status such as 256 would read as success, so it reads as 255.
    return (result != 0 && (result & 0xFF) == 0) ? 255 : result;
}

// --- stelloprog-station -------------------------------------------------------

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

std::string utcTime() {
    const time_t now = time(nullptr);
    struct tm parts = {};
    gmtime_r(&now, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

void sleepMilliseconds(int milliseconds) {
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

bool colourOutput() {
    const char* term = getenv("TERM");
    return isatty(STDOUT_FILENO) && term != nullptr && strcmp(term, "dumb") != 0;
}

int terminalColumns() {
    struct winsize size = {};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

namespace {

// Set from the signal handler, which may touch nothing else: the one
// variable of the station that isn't handed around.
volatile sig_atomic_t interruptSeen = 0;

void onInterrupt(int) { interruptSeen = 1; }

}  // namespace

void catchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal: the bridge in hand is finished and recorded all the
    // same; what can no longer be printed is lost (SIGPIPE is ignored).
    sigaction(SIGHUP, &action, nullptr);
}

bool interrupted() { return interruptSeen != 0; }

void readyToEnd() {}

extern char** environ;

namespace {

// How long a program that ran past its time has to end after SIGTERM before
// SIGKILL ends it.
const int graceMilliseconds = 2000;

// Signals the program gets with their default action whatever the station
// does with them: SIGPIPE is ignored here, and an ignored signal stays
// ignored across exec.
const int defaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Whether the child ended within `milliseconds`. It is left unreaped: as a
// zombie it keeps its process id, and so its process group's, from being
// handed to another, and the group can still be signalled.
bool endedWithin(pid_t pid, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        siginfo_t info = {};
        const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // ECHILD: it is gone already, reaped where SIGCHLD is ignored.
        if ((waited == 0 && info.si_pid == pid) || (waited != 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        sleepMilliseconds(10);
    }
}

// Reaps the child; its wait status, or -1 when it was reaped already.
int reaped(pid_t pid) {
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return got == pid ? status : -1;
}

}  // namespace

ProgramOutcome runExternalProgram(const std::vector<std::string>& arguments, int timeoutMilliseconds) {
    ProgramOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(""));
    argv.push_back(nullptr);

    // Standard input empty, none of our other files passed on (a lock held
    // by a file of ours would outlive us in a program that stays); a
    // process group of its own, so that a time-out reaches what it started.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : defaultSignals) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) {
        outcome.reason = strerror(error);
        outcome.milliseconds = millisecondsSince(start);
        return outcome;
    }
    outcome.started = true;

    if (!endedWithin(pid, timeoutMilliseconds > 0 ? timeoutMilliseconds : 0)) {
        outcome.timedOut = true;
        kill(-pid, SIGTERM);
        endedWithin(pid, graceMilliseconds);
        // Also what it started and what ignores SIGTERM.
        kill(-pid, SIGKILL);
    }
    const int status = reaped(pid);
    outcome.milliseconds = millisecondsSince(start);
    if (outcome.timedOut || status < 0) return outcome;
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        outcome.exitCode = 128 + signal;
        outcome.reason = "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    return outcome;
}
