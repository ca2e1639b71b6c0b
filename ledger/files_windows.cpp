#include "files.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

std::string systemReason() {
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

namespace {

// What the ledger refuses to stand where a file of its own should.
const char* refusedKind(HANDLE file) {
    if (GetFileType(file) != FILE_TYPE_DISK) return "not a file on a disk";
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return "a file whose kind can't be read";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a link";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    if (info.nNumberOfLinks > 1) return "a file with a second hard link";
    return nullptr;
}

// `path` opened with `access` and `disposition`, never through a link;
// INVALID_HANDLE_VALUE with *error set when it can't be, or is refused.
// Others may read and write it meanwhile, as they may on Linux.
HANDLE openOwnFile(const std::string& path, DWORD access, DWORD disposition, std::string* error) {
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = path + ": " + systemReason();
        return file;
    }
    if (const char* kind = refusedKind(file)) {
        *error = path + ": " + kind + ", where the ledger keeps only regular files of their own";
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool writeAll(HANDLE file, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(text.size() - done);
        if (!WriteFile(file, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
        done += wrote;
    }
    return true;
}

// A name beside `path` no one else uses now: the process and a count.
std::string temporaryName(const std::string& path) {
    static LONG count = 0;
    return path + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(InterlockedIncrement(&count)) +
           ".tmp";
}

}  // namespace

intptr_t lockFile(const std::string& path, std::string* error) {
    std::string why;
    HANDLE file = openOwnFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &why);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot lock " + why;
        return -1;
    }
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        *error = "cannot lock " + path + ": " + systemReason();
        CloseHandle(file);
        return -1;
    }
    return reinterpret_cast<intptr_t>(file);
}

void unlockFile(intptr_t lock) {
    if (lock == -1) return;
    HANDLE file = reinterpret_cast<HANDLE>(lock);
    OVERLAPPED at = {};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(file);
}

FileKind fileKind(const std::string& path, std::string* why) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileKind::missing;
    }
    HANDLE file = openOwnFile(path, 0, OPEN_EXISTING, why);
    if (file == INVALID_HANDLE_VALUE) return FileKind::refused;
    CloseHandle(file);
    return FileKind::regular;
}

bool readFileFrom(const std::string& path, uint64_t from, uint64_t limit, std::string* text, uint64_t* size,
                  std::string* error) {
    text->clear();
    HANDLE file = openOwnFile(path, GENERIC_READ, OPEN_EXISTING, error);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length;
    bool ok = GetFileSizeEx(file, &length) != 0;
    if (ok) {
        *size = static_cast<uint64_t>(length.QuadPart);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(from);
        if (from < *size && SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
            text->resize(static_cast<size_t>(std::min(*size - from, limit)));
            size_t done = 0;
            while (done < text->size()) {
                DWORD got = 0;
                const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text->size() - done, 1u << 20));
                if (!ReadFile(file, &(*text)[done], chunk, &got, nullptr) || got == 0) break;
                done += got;
            }
            text->resize(done);
        }
    }
    if (!ok) *error = path + ": " + systemReason();
    CloseHandle(file);
    return ok;
}

bool appendDurably(const std::string& path, const std::string& text, std::string* error) {
    HANDLE file = openOwnFile(path, FILE_APPEND_DATA, OPEN_ALWAYS, error);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + *error;
        return false;
    }
    const bool ok = writeAll(file, text) && FlushFileBuffers(file);
    if (!ok) *error = "cannot write " + path + ": " + systemReason();
    CloseHandle(file);
    return ok;
}

bool replaceDurably(const std::string& path, const std::string& text, std::string* error) {
    const std::string temporary = temporaryName(path);
    // CREATE_NEW: a file or link planted at the name is never written through.
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + path + ": " + systemReason();
        return false;
    }
    bool ok = writeAll(file, text) && FlushFileBuffers(file);
    if (!ok) *error = "cannot write " + path + ": " + systemReason();
    CloseHandle(file);
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = "cannot replace " + path + ": " + systemReason();
        ok = false;
    }
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

bool folderWritable(const std::string& folder, std::string* error) {
    const std::string probe = temporaryName(folder + "\\.write-check");
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot write in " + folder + ": " + systemReason();
        return false;
    }
    // As much as a few rows, so a full disk shows here and not in the middle of a bridge.
    const bool ok = writeAll(file, std::string(4096, '\n')) && FlushFileBuffers(file);
    if (!ok) *error = "cannot write in " + folder + ": " + systemReason();
    CloseHandle(file);
    return ok;
}

bool makeFolders(const std::string& path, std::string* error) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/' && path[at] != '\\') continue;
        const std::string part = path.substr(0, at);
        if (part.size() == 2 && part[1] == ':') continue;  // a drive
        if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = "cannot make the folder " + part + ": " + systemReason();
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = path + ": not a folder";
        return false;
    }
    return true;
}

std::string dataFolder() {
    const char* local = getenv("LOCALAPPDATA");
    return std::string(local != nullptr && local[0] != '\0' ? local : ".") + "\\stelloprog";
}

void waitMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
