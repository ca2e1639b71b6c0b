// The file system as the ledger uses it: only regular files, each reached
// directly (no symbolic link, no second hard link), every write on the disk
// before the call returns, and every failure with the system's reason.
#pragma once

#include <cstdint>
#include <string>

// The system's words for the last failed call (strerror, FormatMessage).
std::string systemReason();

// An exclusive lock on the lock file `path` (created when missing), waited
// for; -1, and why in *error, when it can't be had. Held until unlockFile.
intptr_t lockFile(const std::string& path, std::string* error);
void unlockFile(intptr_t lock);

// Whether `path` is missing, a regular file of its own, or something the
// ledger refuses (a link, a folder, a FIFO, a device, a file with a second
// hard link): then *why says which.
enum class FileKind { missing, regular, refused };
FileKind fileKind(const std::string& path, std::string* why);

// Reads a regular file of its own from byte `from`, at most `limit` bytes;
// *size gets its size. A FIFO or a device is refused without waiting on it.
bool readFileFrom(const std::string& path, uint64_t from, uint64_t limit, std::string* text, uint64_t* size,
                  std::string* error);

// Appends `text` to a regular file of its own (created when missing),
// flushed to the disk.
bool appendDurably(const std::string& path, const std::string& text, std::string* error);

// Replaces `path` whole: the text goes into a temporary file beside it,
// created exclusively (never through a planted link), flushed, then renamed
// over it, so a reader sees the old or the new file whole.
bool replaceDurably(const std::string& path, const std::string& text, std::string* error);

// Whether a file can be created and written in `folder` now: one is made,
// flushed and removed.
bool folderWritable(const std::string& folder, std::string* error);

// Creates a folder and its parents where missing.
bool makeFolders(const std::string& path, std::string* error);

// Waits, for a retry.
void waitMilliseconds(int milliseconds);

// The user's folder for the programs' own data (the spool):
// $XDG_STATE_HOME/stelloprog or ~/.local/state/stelloprog on Linux,
// %LOCALAPPDATA%\stelloprog on Windows.
std::string dataFolder();
