// The serial line's present state through termios (POSIX).
#include "transports/serial_line.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "transports/serial_lock.h"
#include "transports/termios_rates.h"

namespace prnif {
namespace {

// The terminals the kernel writes its messages to: the names in
// /sys/class/tty/console/active ("tty0 ttyS0") and the first word of each
// line of /proc/consoles.
std::vector<std::string> KernelConsoles() {
    std::vector<std::string> names;
    for (const char* list : {"/sys/class/tty/console/active", "/proc/consoles"}) {
        std::ifstream file(list);
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream words(line);
            std::string word;
            while (words >> word) {
                names.push_back(word);
                if (std::string(list) == "/proc/consoles") {
                    break; // the rest of the line is its flags
                }
            }
        }
    }
    return names;
}

} // namespace

std::string SerialDeviceName(const std::string& device) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(device, error);
    if (error) {
        path = device;
    }
    std::string name = path.string();
    if (name.rfind("/dev/", 0) == 0) {
        name = name.substr(5);
    }
    for (char& c : name) {
        c = c == '/' ? '_' : c;
    }
    return name;
}

std::string SerialLockPath(const std::string& device) {
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        if (::access(folder, W_OK) == 0 || ::access(folder, F_OK) == 0) {
            return std::string(folder) + "/LCK.." + SerialDeviceName(device);
        }
    }
    return {};
}

int SerialLockHolder(const std::string& lockPath) {
    std::ifstream file(lockPath, std::ios::binary);
    if (!file) {
        return 0;
    }
    // Lock files hold the PID as ASCII (ten columns and a line feed), or as a
    // binary int in the oldest form.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    long pid = 0;
    if (text.size() == sizeof(int) && text.find_first_of("0123456789 \n") == std::string::npos) {
        int binary = 0;
        std::memcpy(&binary, text.data(), sizeof binary);
        pid = binary;
    } else {
        pid = std::strtol(text.c_str(), nullptr, 10);
    }
    if (pid <= 0 || pid == ::getpid()) {
        return 0;
    }
    // Signal 0 only asks whether the process exists.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
        return static_cast<int>(pid);
    }
    return 0; // a stale lock: its process is gone
}

std::string SerialPortHolder(const std::string& device) {
    const std::string name = SerialDeviceName(device);
    for (const std::string& console : KernelConsoles()) {
        if (console == name) {
            return "the kernel console";
        }
    }
    const std::string lock = SerialLockPath(device);
    if (const int pid = lock.empty() ? 0 : SerialLockHolder(lock); pid != 0) {
        return "held by another program (PID " + std::to_string(pid) + ", " + lock + ")";
    }
    return {};
}

int CurrentLineRate(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) {
        throw std::runtime_error(device + ": cannot open: " + std::strerror(errno));
    }
    if (!S_ISCHR(info.st_mode)) {
        throw CNotATerminalError(device + " is not a serial port or terminal");
    }
    // Non-blocking, so that a port waiting for carrier does not hang the open.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(device + ": cannot open: " + std::strerror(errno));
    }
    termios settings{};
    const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &settings) == 0;
    ::close(fd);
    if (!terminal) {
        throw CNotATerminalError(device + " is not a serial port or terminal");
    }
    return TermiosRate(::cfgetospeed(&settings));
}

bool IsSettableLineRate(int rate) {
    return TermiosSpeed(rate) != B0;
}

} // namespace prnif
