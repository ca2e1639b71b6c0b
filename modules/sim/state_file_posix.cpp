#include "modules/sim/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

std::string because(const std::string& what) {
    return what + " (" + strerror(errno) + ")";
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens without following a link and without waiting (a FIFO would block
// an open for reading until a writer comes); -1 with `why` when `path` is
// not a regular file.
int openRegular(const std::string& path, int flags, std::string& why, mode_t mode = 0) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        why = because("cannot open " + path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + " is not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file of a fresh name beside `target` holding `text`, written to the
// disk; its name, or "" with `why`. It takes the mode of `like` and, where
// this process may give it away, its owner, so a run as root leaves the
// state usable; without `like`, a new file's mode.
std::string writtenBeside(const std::string& target, const std::string& text, const struct stat* like,
                          std::string& why) {
    // mkstemp creates the name exclusively, so nothing planted beside the
    // state (a link to another file) is ever written.
    std::string temp = target + ".new-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        why = because("cannot create a file in " + folderOf(target));
        return std::string();
    }
    if (like != nullptr) {
        // Fails unless this process is root or already the owner; the file then stays its own.
        [[maybe_unused]] const int givenAway = fchown(fd, like->st_uid, like->st_gid);
        fchmod(fd, like->st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    const bool written = writeAll(fd, text);
    const int writeError = errno;
    const bool synced = written && fsync(fd) == 0;
    const int syncError = errno;
    close(fd);
    if (synced) return temp;
    errno = written ? syncError : writeError;
    why = because("cannot write " + temp);
    unlink(temp.c_str());
    return std::string();
}

}  // namespace

StateFile::StateFile(const std::string& name) {
    char* resolved = realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
        readProblem_ = because("cannot be opened");
        return;
    }
    target_ = resolved;
    free(resolved);
    struct stat st;
    if (stat(target_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        readProblem_ = "is not a regular file";
        target_.clear();
        return;
    }

    const std::string lockName = target_ + ".lock";
    const int fd = openRegular(lockName, O_RDONLY | O_CREAT, lockProblem_, 0666);
    if (fd < 0) return;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            lockProblem_ = because("cannot lock " + lockName);
            close(fd);
            return;
        }
    }
    lock_ = fd;
}

StateFile::~StateFile() {
    // Closing the lock file's only descriptor releases the lock.
    if (lock_ >= 0) close(static_cast<int>(lock_));
}

bool StateFile::read(std::string& text, std::string& why) const {
    if (target_.empty()) {
        why = readProblem_;
        return false;
    }
    const int fd = openRegular(target_, O_RDONLY, why);
    if (fd < 0) return false;
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = because("cannot read " + target_);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool StateFile::save(const std::string& text, std::string& why) const {
    if (lock_ < 0) {
        why = target_.empty() ? readProblem_ : lockProblem_;
        return false;
    }
    struct stat st;
    const std::string temp = writtenBeside(target_, text, stat(target_.c_str(), &st) == 0 ? &st : nullptr, why);
    if (temp.empty()) return false;
    if (rename(temp.c_str(), target_.c_str()) == 0) return true;
    why = because("cannot rename " + temp + " to " + target_);
    unlink(temp.c_str());
    return false;
}

bool createStateFile(const std::string& name, const std::string& text, std::string& why) {
    const std::string temp = writtenBeside(name, text, nullptr, why);
    if (temp.empty()) return false;
    // A link, unlike a rename, never replaces what another run made meanwhile.
    const bool made = link(temp.c_str(), name.c_str()) == 0 || errno == EEXIST;
    if (!made) why = because("cannot create " + name);
    unlink(temp.c_str());
    return made;
}

bool appendToFile(const std::string& name, const std::string& text, std::string& why) {
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = because("cannot open " + name);
        return false;
    }
    const bool written = writeAll(fd, text);
    if (!written) why = because("cannot write " + name);
    close(fd);
    return written;
}

}  // namespace sim
