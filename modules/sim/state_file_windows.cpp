// Windows takes the state file's name as it is given: links there are rare
// and need privileges to make.
#include "modules/sim/state_file.h"

#include <windows.h>

#include <cstdio>

namespace sim {

namespace {

// Turns a Windows error code into "what (system text)", trimming the message's trailing CR, LF,
// periods and spaces; when the system has no text it gives "error N". The default argument reads
// GetLastError at the call, so a caller must call this before any other API that could change the
// last error.
std::string because(const std::string& what, DWORD error = GetLastError()) {
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' ')) {
        text[--n] = '\0';
    }
    if (n == 0) snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
    return what + " (" + text + ")";
}

// lock_ holds the lock file's HANDLE as an integer; -1 means no lock is held.
HANDLE asHandle(intptr_t lock) {
    return reinterpret_cast<HANDLE>(lock);
}

// Other runs can open the same files at the same time, and the delete share lets another run's
// save move a new file over the state while this one has it open.
const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A named pipe or a device is no state file, and reading one could wait.
bool isDiskFile(HANDLE file) {
    return GetFileType(file) == FILE_TYPE_DISK;
}

// Only used in messages; either separator counts, and a bare name such as "state.json" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A new file of a fresh name beside `target` holding `text`, written to the
// disk; its name, or "" with `why`.
std::string writtenBeside(const std::string& target, const std::string& text, std::string& why) {
    // CREATE_NEW fails on anything already there, a link included, so
    // nothing planted beside the state is ever written.
    static unsigned counter = 0;
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Names come from the process id, the tick count and a counter, so two runs at once don't
    // collide; it tries up to 100 names and gives up early on any error other than the name
    // already existing.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[40];
        snprintf(suffix, sizeof suffix, ".new-%lx-%lx-%x", static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount()), ++counter);
        temp = target + suffix;
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        why = because("cannot create a file in " + folderOf(target));
        return std::string();
    }
    DWORD written = 0;
    // A single WriteFile of the whole text; it counts as done only when every byte is written and
    // flushed to the disk.
    const bool complete = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                          written == text.size() && FlushFileBuffers(file);
    // Read before CloseHandle, which would overwrite the last error.
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (complete) return temp;
    why = because("cannot write " + temp, writeError);
    DeleteFileA(temp.c_str());
    return std::string();
}

}  // namespace

// The name is taken as given, without resolving links; a directory is refused here, and other
// non-disk kinds are caught when the file is opened. target_ is set before the lock is tried, so
// read still works when locking fails.
StateFile::StateFile(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        readProblem_ = because("cannot be opened");
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        readProblem_ = "is not a regular file";
        return;
    }
    target_ = name;

    const std::string lockName = target_ + ".lock";
    // OPEN_ALWAYS creates the lock file when it is missing; FILE_FLAG_OPEN_REPARSE_POINT opens a
    // link named .lock itself instead of what it points to.
    HANDLE lock = CreateFileA(lockName.c_str(), GENERIC_READ | GENERIC_WRITE, shareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        lockProblem_ = because("cannot open " + lockName);
        return;
    }
    if (!isDiskFile(lock)) {
        lockProblem_ = lockName + " is not a regular file";
        CloseHandle(lock);
        return;
    }
    OVERLAPPED whole = {};
    // The range from offset 0 with MAXDWORD, MAXDWORD covers the whole file at any size; without
    // LOCKFILE_FAIL_IMMEDIATELY this waits until any other run closes its handle.
    if (!LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        lockProblem_ = because("cannot lock " + lockName);
        CloseHandle(lock);
        return;
    }
    lock_ = reinterpret_cast<intptr_t>(lock);
}

StateFile::~StateFile() {
    // Closing the handle releases the lock.
    if (lock_ != -1) CloseHandle(asHandle(lock_));
}

bool StateFile::read(std::string& text, std::string& why) const {
    if (target_.empty()) {
        why = readProblem_;
        return false;
    }
    HANDLE file = CreateFileA(target_.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = because("cannot open " + target_);
        return false;
    }
    if (!isDiskFile(file)) {
        why = "is not a regular file";
        CloseHandle(file);
        return false;
    }
    text.clear();
    char buffer[65536];
    DWORD n = 0;
    BOOL ok;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &n, nullptr)) && n > 0) text.append(buffer, n);
    if (!ok) why = because("cannot read " + target_);
    CloseHandle(file);
    return ok;
}

bool StateFile::save(const std::string& text, std::string& why) const {
    if (lock_ == -1) {
        why = target_.empty() ? readProblem_ : lockProblem_;
        return false;
    }
    const std::string temp = writtenBeside(target_, text, why);
    if (temp.empty()) return false;
    // With MOVEFILE_WRITE_THROUGH the call returns only after the move is on the disk.
    if (MoveFileExA(temp.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    why = because("cannot rename " + temp + " to " + target_);
    DeleteFileA(temp.c_str());
    return false;
}

bool createStateFile(const std::string& name, const std::string& text, std::string& why) {
    const std::string temp = writtenBeside(name, text, why);
    if (temp.empty()) return false;
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces what another
    // run made meanwhile.
    const bool moved = MoveFileExA(temp.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH);
    // Read straight after the move, before any other call changes it.
    const DWORD error = GetLastError();
    // A file that another run made first counts as success, since a state file of that name now
    // exists.
    const bool made = moved || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    if (!made) why = because("cannot create " + name, error);
    if (!moved) DeleteFileA(temp.c_str());
    return made;
}

bool appendToFile(const std::string& name, const std::string& text, std::string& why) {
    // Opened with FILE_APPEND_DATA only, so every write lands at the current end of the file, even
    // when other processes append at the same time.
    HANDLE file = CreateFileA(name.c_str(), FILE_APPEND_DATA, shareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = because("cannot open " + name);
        return false;
    }
    DWORD written = 0;
    const bool complete =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    if (!complete) why = because("cannot write " + name);
    CloseHandle(file);
    return complete;
}

}  // namespace sim
