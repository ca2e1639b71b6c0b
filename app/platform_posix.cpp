#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
