// The state file held for one operation: locked from construction to
// destruction, read whole, and replaced whole.
//
// Runs at once serialise on a lock file beside the state, `<state>.lock`,
// not on the state file itself: a save renames a new file over the state, and
// a lock on the old file would not keep out a run that opens the new one. The
// lock file is never renamed or removed, so every run locks the same file;
// Windows, besides, refuses to rename over a file another process holds open.
// The state is only ever replaced by a rename, so even a run without the lock
// (its folder read-only) reads one whole state; it just can't save.
//
// A symbolic link is followed to the file it names, and the lock file and
// the new state go beside that file, so the link stays a link. Anything but a
// regular file is refused without waiting on it.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class StateFile {
public:
    // `name` as the user gave it.
    explicit StateFile(const std::string& name);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // The whole file into `text`; false with `why` when it can't be read.
    bool read(std::string& text, std::string& why) const;
    // Replaces the file by a new one holding `text`, written to the disk
    // first; false with `why` when the file is left as it was.
    bool save(const std::string& text, std::string& why) const;

private:
    std::string target_;      // the regular file the name leads to; empty when there is none
    std::string readProblem_; // why target_ is empty
    std::string lockProblem_; // why the lock isn't held; empty when it is
    intptr_t lock_ = -1;      // the lock file, held open (a descriptor or a HANDLE)
};

// Makes the state file `name` holding `text` unless something of that name
// is there already, in one step, so no reader ever sees it empty or half
// written; false with `why` when there is still no file of that name.
bool createStateFile(const std::string& name, const std::string& text, std::string& why);

// Appends `text` to the file `name` (made when missing) in one write at its
// end, so lines appended by processes at once stay whole and none is lost.
bool appendToFile(const std::string& name, const std::string& text, std::string& why);

}  // namespace sim
