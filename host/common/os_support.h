// The few C library calls the host code needs that POSIX and Windows spell
// differently, one file per platform (os_support_posix.cpp, os_support_win.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace prnif {

// Clears memory that held a secret, in a way the compiler may not leave out.
void WipeMemory(void* data, size_t size);

// `when` as calendar time in UTC (thread-safe).
std::tm UtcTime(std::time_t when);

// Why a file name the tool was given cannot name a file here, or empty: on
// Windows a reserved device name (PRN, CON, NUL, COM1, LPT1... with any
// extension, common/device_names.h) opens the device; nothing on POSIX. A
// device named in the device namespace (\\.\NUL, \\.\COM3) is meant as one.
std::string FileNameProblem(const std::string& utf8);

// A file name the tool was given, as UTF-8 text (its arguments and settings are
// UTF-8 on every platform), as a path the C++ library opens: on Windows a
// narrow name would be read in the console's code page instead. Throws
// std::runtime_error with FileNameProblem's text for a name that is no file.
std::filesystem::path FilePath(const std::string& utf8);

// Opens a file named in UTF-8 text for reading its bytes; null with errno set
// when it cannot be opened. Throws std::runtime_error with FileNameProblem's
// text for a name that is no file.
std::FILE* OpenFileToRead(const std::string& utf8);

// Writes `text` to `path`. A regular file (or none yet) is replaced in one
// step: `text` goes to a new file of an unpredictable name, made exclusively
// in the same folder (never through a link planted there), which is then
// renamed over it, so that readers see the old file or the new one, never a
// part; a link to a regular file replaces the file it leads to and stays a
// link. Anything else that exists (a device, a pipe, a terminal, /dev/stdout)
// is written to as it is, never replaced. `ownerOnly` keeps other users from
// reading the file from its creation on (mode 0600 on POSIX; on Windows rules
// that admit the tool's user alone instead of the folder's).
// Throws std::runtime_error, naming the file and the system's reason, also
// for a name FileNameProblem refuses (a device is named as \\.\NUL then).
void ReplaceFileAtomically(const std::string& path, const std::string& text, bool ownerOnly);

// Whether `utf8` names what this process's standard output goes to (a file,
// a pipe or a terminal: /dev/stdout, a link to /proc/self/fd/1, the file
// stdout was redirected to), so that a command does not print a second
// document into the file it just wrote there. False when either cannot be
// looked at.
bool IsStandardOutput(const std::string& utf8);

// An exclusive lock on a lock file, held until the object goes: one run at a
// time on something the file stands for. The file is made if missing and
// left in place afterwards (removing it would let a third run lock a new file
// while a second still holds the old one). flock on POSIX, LockFileEx on
// Windows; a lock dies with its process.
class CFileLock {
public:
    // Opens or makes the lock file; throws std::runtime_error naming it when
    // it cannot be made.
    explicit CFileLock(const std::string& utf8Path);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;
    // Takes the lock unless another holder has it (false then); never waits.
    bool TryLock();

private:
    std::string path;
    intptr_t handle = -1;
    bool locked = false;
};

// Raises this process's soft limit on open descriptors to its hard limit and
// returns the limit now in force (POSIX; a sweep keeps a socket per address
// in flight). Windows has no such limit on sockets: returns 0.
long RaiseOpenFileLimit();

} // namespace prnif
