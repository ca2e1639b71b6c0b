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
    // A name no other file has: mkstemp creates it exclusively, so nothing
    // planted beside the state (a link to another file) is ever written.
    std::string temp = target_ + ".new-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        why = because("cannot create a file in " + folderOf(target_));
        return false;
    }
    // The new file takes the old one's permissions and, where this process
    // may give it away, its owner, so a run as root leaves the file usable.
    struct stat st;
    if (stat(target_.c_str(), &st) == 0) {
        // Fails unless this process is root or already the owner; the file then stays its own.
        [[maybe_unused]] const int givenAway = fchown(fd, st.st_uid, st.st_gid);
        fchmod(fd, st.st_mode & 07777);
    }
    const bool written = writeAll(fd, text);
    const int writeError = errno;
    const bool synced = written && fsync(fd) == 0;
    const int syncError = errno;
    close(fd);
    if (!synced) {
        errno = written ? syncError : writeError;
        why = because("cannot write " + temp);
    } else if (rename(temp.c_str(), target_.c_str()) != 0) {
        why = because("cannot rename " + temp + " to " + target_);
    } else {
        return true;
    }
    unlink(temp.c_str());
    return false;
}

}  // namespace sim
