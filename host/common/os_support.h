// The few C library calls the host code needs that POSIX and Windows spell
// differently, one file per platform (os_support_posix.cpp, os_support_win.cpp).
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

namespace prnif {

// Clears memory that held a secret, in a way the compiler may not leave out.
void WipeMemory(void* data, size_t size);

// `when` as calendar time in UTC (thread-safe).
std::tm UtcTime(std::time_t when);

// A file name the tool was given, as UTF-8 text (its arguments and settings are
// UTF-8 on every platform), as a path the C++ library opens: on Windows a
// narrow name would be read in the console's code page instead.
std::filesystem::path FilePath(const std::string& utf8);

// Writes `text` to a new file beside `path` and puts it in place of `path` in
// one step, so that readers see the old file or the new one, never a part.
// `ownerOnly` keeps other users from reading it (mode 0600 on POSIX; on
// Windows rules that admit the tool's user alone instead of the folder's).
// Throws std::runtime_error.
void ReplaceFileAtomically(const std::string& path, const std::string& text, bool ownerOnly);

} // namespace prnif
