// Secret wiping, UTC time, opening a file and replacing one on POSIX systems.
#include "common/os_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prnif {

void WipeMemory(void* data, size_t size) {
    explicit_bzero(data, size);
}

std::string FileNameProblem(const std::string& /*utf8*/) {
    return {}; // every name is a file name here, /dev/... included, and those are asked for by name
}

std::filesystem::path FilePath(const std::string& utf8) {
    return std::filesystem::path(utf8); // file names are bytes here; UTF-8 stays as it is
}

long RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

std::tm UtcTime(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    return parts;
}

std::FILE* OpenFileToRead(const std::string& utf8) {
    return std::fopen(utf8.c_str(), "rbe"); // e: not inherited by the tool's children
}

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// False with errno set when a write fails.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Letters and digits from the system's random source, so that no other user
// can make the temporary file's name ahead of the tool.
std::string RandomName() {
    static const char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) {
            Fail("no random name for a temporary file", errno);
        }
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    std::string name;
    for (const unsigned char byte : bytes) {
        name += kSymbols[byte % (sizeof kSymbols - 1)];
    }
    return name;
}

// Writes into what is already there (a device, a pipe, a terminal), as a
// shell's redirection would.
void WriteThrough(const std::string& path, int fd, const std::string& text) {
    const bool written = WriteAll(fd, text);
    const int error = errno;
    if (::close(fd) != 0 && written) {
        Fail("cannot write " + path, errno);
    }
    if (!written) {
        Fail("cannot write " + path, error);
    }
}

} // namespace

void ReplaceFileAtomically(const std::string& path, const std::string& text, bool ownerOnly) {
    // What is there now, following links as a reader would.
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        Fail("cannot write " + path, errno);
    }
    struct stat link {};
    const bool linked = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (!exists && linked) {
        throw std::runtime_error("cannot write " + path + ": it is a symbolic link to a file that does not exist");
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        throw std::runtime_error("cannot write " + path + ": it is a directory");
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            Fail("cannot write " + path, errno);
        }
        WriteThrough(path, fd, text);
        return;
    }

    // The file a link leads to is the one replaced, in its own folder; the
    // link stays. A link that names no file by a path (a descriptor of a
    // deleted file under /proc) is written through instead.
    std::string real = path;
    if (linked) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            Fail("cannot write " + path, errno);
        }
        real = resolved;
        std::free(resolved);
        struct stat named {};
        if (::stat(real.c_str(), &named) != 0 || named.st_dev != existing.st_dev || named.st_ino != existing.st_ino) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                Fail("cannot write " + path, errno);
            }
            WriteThrough(path, fd, text);
            return;
        }
    }
    const std::filesystem::path target(real);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    const std::string base = target.filename().string().substr(0, 64);

    // Made exclusively, never through a link, with its final permissions from
    // the start: a file another user made or linked at this name is never used.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + "/." + base + "." + RandomName() + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) {
            Fail("cannot create a temporary file beside " + path, errno);
        }
    }
    if (fd < 0) {
        Fail("cannot create a temporary file beside " + path, EEXIST);
    }
    const auto abandon = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        Fail(what, error);
    };
    // Also when the folder's default access rules would give others more.
    if (ownerOnly && ::fchmod(fd, 0600) != 0) {
        abandon("cannot make " + path + " readable by its owner only", errno);
    }
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
        abandon("cannot write " + path, errno);
    }
    if (::rename(temporary.c_str(), real.c_str()) != 0) {
        abandon("cannot write " + path, errno);
    }
    // In a folder others may write to, the temporary file could have been
    // swapped for another before the rename: what now has the name must be it.
    struct stat written {};
    struct stat placed {};
    const bool same = ::fstat(fd, &written) == 0 && ::lstat(real.c_str(), &placed) == 0 &&
                      written.st_dev == placed.st_dev && written.st_ino == placed.st_ino;
    if (::close(fd) != 0) {
        Fail("cannot write " + path, errno);
    }
    if (!same) {
        throw std::runtime_error("cannot write " + path + ": another program replaced the file while it was written");
    }
}

bool IsStandardOutput(const std::string& utf8) {
    struct stat named {};
    struct stat out {};
    return ::stat(utf8.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

CFileLock::CFileLock(const std::string& utf8Path) : path(utf8Path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail("cannot make the lock file " + path, errno);
    }
    handle = fd;
}

CFileLock::~CFileLock() {
    // Closing the descriptor ends the lock.
    ::close(static_cast<int>(handle));
}

bool CFileLock::TryLock() {
    if (!locked) {
        int result = 0;
        do {
            result = ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0 && errno != EWOULDBLOCK) {
            Fail("cannot lock " + path, errno);
        }
        locked = result == 0;
    }
    return locked;
}

} // namespace prnif
