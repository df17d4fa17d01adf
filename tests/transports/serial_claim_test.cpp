// A serial port the tool opens is the tool's only while it has it: the line
// settings come back exactly as they were, after a failure too; the port's
// UUCP lock file is taken meanwhile and honoured when another program holds
// it; a port another program has asked to have alone is left to it.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "transports/serial_line.h"
#include "transports/serial_lock.h"
#include "transports/serial_transport.h"

using namespace prnif;

namespace {

// A pseudo-terminal set up as a person's terminal: canonical input with echo
// and signals, output processing, 19200 bit/s, 7E1.
struct CookedTerminal {
    CookedTerminal() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        path = name;
        termios modes{};
        ::tcgetattr(slave, &modes);
        modes.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
        modes.c_oflag |= OPOST | ONLCR;
        modes.c_iflag |= ICRNL | IXON;
        modes.c_cflag = (modes.c_cflag & ~(CSIZE | PARODD)) | CS7 | PARENB;
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        ::cfsetispeed(&modes, B19200);
        ::cfsetospeed(&modes, B19200);
        ::tcsetattr(slave, TCSANOW, &modes);
        ::tcgetattr(slave, &original);
    }
    ~CookedTerminal() {
        ::close(master);
        ::close(slave);
    }
    // Whether every setting of the line is as it was made.
    ::testing::AssertionResult Unchanged() const {
        termios now{};
        ::tcgetattr(slave, &now);
        if (now.c_iflag != original.c_iflag || now.c_oflag != original.c_oflag || now.c_cflag != original.c_cflag ||
            now.c_lflag != original.c_lflag || std::memcmp(now.c_cc, original.c_cc, sizeof now.c_cc) != 0 ||
            ::cfgetispeed(&now) != ::cfgetispeed(&original) || ::cfgetospeed(&now) != ::cfgetospeed(&original)) {
            return ::testing::AssertionFailure()
                   << "the line settings changed (now at " << ::cfgetospeed(&now) << ", lflag " << now.c_lflag << ")";
        }
        return ::testing::AssertionSuccess();
    }
    int master = -1;
    int slave = -1;
    std::string path;
    termios original{};
};

SerialAddress At(const std::string& device, int rate) {
    SerialAddress line;
    line.device = device;
    line.baudRate = rate;
    return line;
}

// A lock file for `device` naming `pid`, removed at the end of the test.
struct LockFile {
    LockFile(const std::string& device, long pid) : path(SerialLockPath(device)) {
        std::ofstream(path) << std::string(10 - std::to_string(pid).size(), ' ') << pid << "\n";
    }
    ~LockFile() { ::unlink(path.c_str()); }
    std::string path;
};

std::string OpenError(const SerialAddress& line) {
    try {
        OpenSerial(line);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "opened";
}

TEST(SerialClaim, TheLineSettingsComeBackExactlyOnCloseAndAfterAFailedOpen) {
    CookedTerminal terminal;
    for (const int rate : {1200, 115200}) {
        auto line = OpenSerial(At(terminal.path, rate));
        termios during{};
        ::tcgetattr(terminal.slave, &during);
        EXPECT_FALSE(during.c_lflag & ICANON) << "the tool's line is raw while it has it";
        line.reset();
        EXPECT_TRUE(terminal.Unchanged()) << rate;
    }
    // A rate the terminal cannot take fails the open, after the claim.
    EXPECT_NE(OpenError(At(terminal.path, 12345)).find("not a standard rate"), std::string::npos);
    EXPECT_TRUE(terminal.Unchanged());
}

TEST(SerialClaim, TheLockFileIsTakenWhileOpenAndAnotherProgramsLockIsHonoured) {
    CookedTerminal terminal;
    const std::string lock = SerialLockPath(terminal.path);
    if (lock.empty() || ::access(lock.substr(0, lock.rfind('/')).c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no writable lock folder on this machine";
    }
    {
        auto line = OpenSerial(At(terminal.path, 9600));
        std::ifstream file(lock);
        long pid = 0;
        file >> pid;
        EXPECT_EQ(pid, ::getpid()) << lock;
    }
    EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "the lock outlived the port";

    // A live process (init) holds it: the port is busy and left alone.
    {
        const LockFile held(terminal.path, 1);
        EXPECT_NE(SerialPortHolder(terminal.path).find("held by another program (PID 1"), std::string::npos);
        EXPECT_NE(OpenError(At(terminal.path, 9600)).find("busy: held by another program (PID 1"), std::string::npos);
        EXPECT_TRUE(terminal.Unchanged());
    }
    // A process that is gone left it: the lock is stale and taken over.
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    const LockFile stale(terminal.path, gone);
    EXPECT_EQ(SerialPortHolder(terminal.path), "");
    EXPECT_EQ(OpenError(At(terminal.path, 9600)), "opened");
    EXPECT_TRUE(terminal.Unchanged());
}

TEST(SerialClaim, APortAnotherProgramHasAloneIsBusy) {
    CookedTerminal terminal;
    ASSERT_EQ(::ioctl(terminal.slave, TIOCEXCL), 0);
    EXPECT_NE(OpenError(At(terminal.path, 9600)).find("busy"), std::string::npos);
    ::ioctl(terminal.slave, TIOCNXCL);
    EXPECT_TRUE(terminal.Unchanged());
}

TEST(SerialClaim, TheKernelConsoleIsBusy) {
    std::ifstream consoles("/proc/consoles");
    std::string name;
    if (!(consoles >> name) || ::access(("/dev/" + name).c_str(), F_OK) != 0) {
        GTEST_SKIP() << "no kernel console device on this machine";
    }
    // Only looked at: nothing is opened.
    EXPECT_EQ(SerialPortHolder("/dev/" + name), "the kernel console");
}

} // namespace
