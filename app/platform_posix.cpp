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
}

bool interrupted() { return interruptSeen != 0; }

intptr_t lockFile(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

void unlockFile(intptr_t lock) {
    if (lock >= 0) close(static_cast<int>(lock));
}

namespace {

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool appendDurably(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, text) && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

bool replaceDurably(const char* path, const std::string& text) {
    const std::string temporary = std::string(path) + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = writeAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself lasts once the folder is on the disk.
    std::string folder = path;
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}
