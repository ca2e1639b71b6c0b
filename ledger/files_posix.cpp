#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string systemReason() { return strerror(errno); }

namespace {

// What the ledger refuses to stand where a file of its own should.
const char* refusedKind(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_nlink > 1) return "a file with a second hard link";
    return nullptr;
}

// `path` opened with `flags`, never through a link and never waiting on a
// FIFO or a device; -1 with *error set when it can't be, or is refused.
int openOwnFile(const std::string& path, int flags, std::string* error) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + (errno == ELOOP ? ": a symbolic link" : ": " + systemReason());
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = path + ": " + systemReason();
        close(fd);
        return -1;
    }
    if (const char* kind = refusedKind(st)) {
        *error = path + ": " + kind + ", where the ledger keeps only regular files of their own";
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A rename or a new file lasts once its folder is on the disk.
void syncFolder(const std::string& folder) {
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

}  // namespace

intptr_t lockFile(const std::string& path, std::string* error) {
    std::string why;
    const int fd = openOwnFile(path, O_RDWR | O_CREAT, &why);
    if (fd < 0) {
        *error = "cannot lock " + why;
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            *error = "cannot lock " + path + ": " + systemReason();
            close(fd);
            return -1;
        }
    }
    return fd;
}

void unlockFile(intptr_t lock) {
    if (lock >= 0) close(static_cast<int>(lock));
}

FileKind fileKind(const std::string& path, std::string* why) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return FileKind::missing;
        *why = path + ": " + systemReason();
        return FileKind::refused;
    }
    if (const char* kind = refusedKind(st)) {
        *why = path + ": " + kind + ", where the ledger keeps only regular files of their own";
        return FileKind::refused;
    }
    return FileKind::regular;
}

bool readFileFrom(const std::string& path, uint64_t from, uint64_t limit, std::string* text, uint64_t* size,
                  std::string* error) {
    text->clear();
    const int fd = openOwnFile(path, O_RDONLY, error);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        *size = static_cast<uint64_t>(st.st_size);
        if (from < *size) {
            text->resize(static_cast<size_t>(std::min(*size - from, limit)));
            size_t done = 0;
            while (ok && done < text->size()) {
                const ssize_t n = pread(fd, &(*text)[done], text->size() - done, static_cast<off_t>(from + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            text->resize(done);
        }
    }
    if (!ok) *error = path + ": " + systemReason();
    close(fd);
    return ok;
}

bool appendDurably(const std::string& path, const std::string& text, std::string* error) {
    const int fd = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, error);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, text) && fsync(fd) == 0;
    if (!ok) *error = "cannot write " + path + ": " + systemReason();
    close(fd);
    return ok;
}

bool replaceDurably(const std::string& path, const std::string& text, std::string* error) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + systemReason();
        return false;
    }
    fchmod(fd, 0644);
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    if (!ok) *error = "cannot write " + path + ": " + systemReason();
    if (close(fd) != 0 && ok) {
        *error = "cannot write " + path + ": " + systemReason();
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot replace " + path + ": " + systemReason();
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    syncFolder(folderOf(path));
    return true;
}

bool folderWritable(const std::string& folder, std::string* error) {
    std::string probe = folder + "/.write-check.XXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        *error = "cannot write in " + folder + ": " + systemReason();
        return false;
    }
    // As much as a few rows, so a full disk shows here and not in the middle of a bridge.
    const bool ok = writeAll(fd, std::string(4096, '\n')) && fsync(fd) == 0;
    if (!ok) *error = "cannot write in " + folder + ": " + systemReason();
    close(fd);
    unlink(probe.c_str());
    return ok;
}

bool makeFolders(const std::string& path, std::string* error) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot make the folder " + part + ": " + systemReason();
            return false;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + ": not a folder";
        return false;
    }
    return true;
}

std::string dataFolder() {
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/stelloprog";
    const char* home = getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/.local/state/stelloprog";
}

void waitMilliseconds(int milliseconds) {
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}
