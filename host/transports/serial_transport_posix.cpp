// Serial ports through libserialport, and pseudo-terminals through termios.
#include "transports/serial_transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libserialport.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "transports/fd_channel.h"
#include "transports/serial_line.h"
#include "transports/serial_lock.h"
#include "transports/termios_rates.h"
#include "transports/transport_status.h"

namespace prnif {
namespace {

uint32_t StatusFromSp(sp_return result) {
    switch (result) {
    case SP_ERR_ARG:
        return PRNIF_TS_BAD_BUFFER;
    case SP_ERR_FAIL:
        return StatusFromErrno(sp_last_error_code());
    case SP_ERR_MEM:
        return PRNIF_TS_NO_MEMORY;
    default:
        return PRNIF_TS_FAILURE;
    }
}

// A byte channel over an open libserialport port.
class CSerialPortChannel : public CByteChannel {
public:
    CSerialPortChannel(sp_port* openPort, sp_event_set* events) : port(openPort), rxEvents(events) {}
    ~CSerialPortChannel() override {
        sp_free_event_set(rxEvents);
        sp_close(port);
        sp_free_port(port);
    }
    CSerialPortChannel(const CSerialPortChannel&) = delete;
    CSerialPortChannel& operator=(const CSerialPortChannel&) = delete;

    uint32_t WaitReadable(Milliseconds timeout, bool* ready) override {
        *ready = false;
        // sp_wait treats 0 as "for ever", so a zero wait only looks.
        if (timeout.count() > 0) {
            if (const sp_return waited = sp_wait(rxEvents, static_cast<unsigned>(timeout.count())); waited < 0) {
                return StatusFromSp(waited);
            }
        }
        const sp_return waiting = sp_input_waiting(port);
        if (waiting < 0) {
            return StatusFromSp(waiting);
        }
        *ready = waiting > 0;
        return PRNIF_TS_OK;
    }

    uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) override {
        *got = 0;
        const sp_return result = sp_nonblocking_read(port, buffer, capacity);
        if (result < 0) {
            return StatusFromSp(result);
        }
        *got = static_cast<size_t>(result);
        return PRNIF_TS_OK;
    }

    uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) override {
        *written = 0;
        // A time-out of 0 would block for ever; at least one millisecond.
        const unsigned wait = static_cast<unsigned>(std::max<long long>(1, timeout.count()));
        const sp_return result = sp_blocking_write(port, data, size, wait);
        if (result < 0) {
            return StatusFromSp(result);
        }
        *written = static_cast<size_t>(result);
        return PRNIF_TS_OK;
    }

    uint32_t LineStatus() override { return PRNIF_TS_OK; }
    bool ReadTakesAllWaiting() const override { return true; } // one read() of the terminal

    uint32_t DropInput() override {
        const sp_return result = sp_flush(port, SP_BUF_INPUT);
        return result < 0 ? StatusFromSp(result) : PRNIF_TS_OK;
    }

private:
    sp_port* port;
    sp_event_set* rxEvents;
};

// The tool's hold on a port while it has it open: the port's lock file, taken
// as other serial programs take it, and the line settings the port had
// before, put back exactly when the tool lets go, whatever happened meanwhile
// (a probe at another rate, a failed open, an interruption). It keeps a
// descriptor of its own so that it can restore the settings after the
// channel has closed its own.
class CPortClaim {
public:
    CPortClaim(const std::string& device, const std::string& where) {
        TakeLock(device, where);
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            ReleaseLock();
            if (error == EBUSY) {
                throw std::runtime_error(where + ": busy: another program has the port open for itself");
            }
            throw std::runtime_error(where + ": cannot open: " + std::strerror(error));
        }
        saved = ::isatty(fd) && ::tcgetattr(fd, &before) == 0;
#ifdef TIOCGEXCL
        int exclusive = 0;
        if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
            // Another program asked for the port alone (only root gets past that).
            ::close(fd);
            fd = -1;
            ReleaseLock();
            throw std::runtime_error(where + ": busy: another program has the port open for itself");
        }
#endif
    }
    ~CPortClaim() {
        if (fd >= 0) {
            if (saved) {
                // Bytes still leaving at the probe's rate would come out garbled
                // at the old one: let them go first, but never wait for long
                // (a line held by flow control would wait for ever).
                for (int round = 0; round < 20; ++round) {
                    int queued = 0;
                    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ::tcsetattr(fd, TCSANOW, &before);
            }
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
        }
        ReleaseLock();
    }
    CPortClaim(const CPortClaim&) = delete;
    CPortClaim& operator=(const CPortClaim&) = delete;

    // Keeps other programs from opening the port while the tool has it.
    void Exclusive() {
        ::ioctl(fd, TIOCEXCL);
    }

    // Reads the line settings back: a driver may take a request and keep some
    // of its old settings (a rate or a character size it cannot do), and a
    // probe on such a line would be taken for a printer at another rate.
    void Verify(const SerialAddress& address, const std::string& where) const {
        termios now{};
        if (!saved || ::tcgetattr(fd, &now) != 0) {
            return;
        }
        const tcflag_t size = address.dataBits == 5   ? CS5
                              : address.dataBits == 6 ? CS6
                              : address.dataBits == 7 ? CS7
                                                      : CS8;
        const bool parity = address.parity != Parity::None;
        // A pseudo-terminal carries whole bytes whatever the character format
        // says, and the kernel reports its own (8 bits, no parity) for it.
        const bool formatFixed = SerialDeviceName(address.device).rfind("pts_", 0) == 0;
        std::string refused;
        if (TermiosRate(::cfgetospeed(&now)) != address.baudRate) {
            refused = std::to_string(address.baudRate) + " bit/s (it stays at " +
                      std::to_string(TermiosRate(::cfgetospeed(&now))) + ")";
        } else if (!formatFixed && (now.c_cflag & CSIZE) != size) {
            refused = std::to_string(address.dataBits) + " data bits";
        } else if (!formatFixed && ((now.c_cflag & PARENB) != 0) != parity) {
            refused = std::string("parity ") + ParityName(address.parity);
        } else if (((now.c_cflag & CSTOPB) != 0) != (address.stopBits == 2)) {
            refused = std::to_string(address.stopBits) + " stop bits";
        }
        if (!refused.empty()) {
            throw std::runtime_error(where + ": the port refused the line setting " + refused);
        }
    }

private:
    void TakeLock(const std::string& device, const std::string& where) {
        const std::string path = SerialLockPath(device);
        if (path.empty()) {
            return;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int lock = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (lock >= 0) {
                char text[16];
                const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
                const bool written = ::write(lock, text, static_cast<size_t>(length)) == length;
                ::close(lock);
                if (written) {
                    lockPath = path;
                } else {
                    ::unlink(path.c_str());
                }
                return;
            }
            if (errno != EEXIST) {
                return; // a lock folder this user may not write to: go without
            }
            if (const int holder = SerialLockHolder(path); holder != 0) {
                throw std::runtime_error(where + ": busy: held by another program (PID " + std::to_string(holder) +
                                         ", " + path + ")");
            }
            // A stale lock, or this process's own from an earlier open: taken over.
            ::unlink(path.c_str());
        }
    }
    void ReleaseLock() {
        if (!lockPath.empty()) {
            ::unlink(lockPath.c_str());
            lockPath.clear();
        }
    }

    int fd = -1;
    bool saved = false;
    termios before{};
    std::string lockPath;
};

// A channel on a claimed port: the channel closes first, then the claim puts
// the port back as it was.
class CClaimedChannel : public CByteChannel {
public:
    CClaimedChannel(std::unique_ptr<CPortClaim> portClaim, std::unique_ptr<CByteChannel> channel)
        : claim(std::move(portClaim)), inner(std::move(channel)) {}
    uint32_t WaitReadable(Milliseconds timeout, bool* ready) override { return inner->WaitReadable(timeout, ready); }
    uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) override {
        return inner->ReadAvailable(buffer, capacity, got);
    }
    uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) override {
        return inner->WriteWithin(data, size, written, timeout);
    }
    uint32_t LineStatus() override { return inner->LineStatus(); }
    uint32_t DropInput() override { return inner->DropInput(); }
    bool ReadTakesAllWaiting() const override { return inner->ReadTakesAllWaiting(); }

private:
    std::unique_ptr<CPortClaim> claim; // destroyed after `inner`
    std::unique_ptr<CByteChannel> inner;
};

std::unique_ptr<CByteChannel> OpenWithLibserialport(sp_port* port, const SerialAddress& address,
                                                    const std::string& where) {
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        const std::string message = where + ": cannot open: " + sp_last_error_message();
        sp_free_port(port);
        throw std::runtime_error(message);
    }
    sp_parity parity = SP_PARITY_NONE;
    switch (address.parity) {
    case Parity::None:
        parity = SP_PARITY_NONE;
        break;
    case Parity::Odd:
        parity = SP_PARITY_ODD;
        break;
    case Parity::Even:
        parity = SP_PARITY_EVEN;
        break;
    case Parity::Mark:
        parity = SP_PARITY_MARK;
        break;
    case Parity::Space:
        parity = SP_PARITY_SPACE;
        break;
    }
    sp_flowcontrol flow = address.flow == FlowControl::RtsCts    ? SP_FLOWCONTROL_RTSCTS
                          : address.flow == FlowControl::XonXoff ? SP_FLOWCONTROL_XONXOFF
                                                                 : SP_FLOWCONTROL_NONE;
    const char* failedStep = nullptr;
    if (sp_set_baudrate(port, address.baudRate) != SP_OK) {
        failedStep = "cannot set the baud rate";
    } else if (sp_set_bits(port, address.dataBits) != SP_OK) {
        failedStep = "cannot set the data bits";
    } else if (sp_set_parity(port, parity) != SP_OK) {
        failedStep = "cannot set the parity";
    } else if (sp_set_stopbits(port, address.stopBits) != SP_OK) {
        failedStep = "cannot set the stop bits";
    } else if (sp_set_flowcontrol(port, flow) != SP_OK) {
        failedStep = "cannot set the flow control";
    }
    sp_event_set* events = nullptr;
    if (failedStep == nullptr &&
        (sp_new_event_set(&events) != SP_OK || sp_add_port_events(events, port, SP_EVENT_RX_READY) != SP_OK)) {
        failedStep = "cannot watch the port";
    }
    if (failedStep != nullptr) {
        const std::string message = where + ": " + failedStep + ": " + sp_last_error_message();
        if (events != nullptr) {
            sp_free_event_set(events);
        }
        sp_close(port);
        sp_free_port(port);
        throw std::runtime_error(message);
    }
    sp_flush(port, SP_BUF_BOTH);
    return std::make_unique<CSerialPortChannel>(port, events);
}

// A terminal libserialport does not list (a pseudo-terminal): the same line
// settings through termios.
std::unique_ptr<CByteChannel> OpenWithTermios(const SerialAddress& address, const std::string& where) {
    const speed_t speed = TermiosSpeed(address.baudRate);
    if (speed == B0) {
        throw std::runtime_error(where + ": baud " + std::to_string(address.baudRate) +
                                 " is not a standard rate this terminal can be set to");
    }
    const int fd = ::open(address.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(where + ": cannot open: " + std::strerror(errno));
    }
    termios settings{};
    if (!::isatty(fd) || ::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        throw std::runtime_error(where + ": not a serial port");
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag |= address.dataBits == 5 ? CS5 : address.dataBits == 6 ? CS6 : address.dataBits == 7 ? CS7 : CS8;
    switch (address.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        settings.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        settings.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case Parity::Space:
        settings.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (address.stopBits == 2) {
        settings.c_cflag |= CSTOPB;
    }
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (address.flow == FlowControl::RtsCts) {
        settings.c_cflag |= CRTSCTS;
    } else if (address.flow == FlowControl::XonXoff) {
        settings.c_iflag |= IXON | IXOFF;
    }
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error(where + ": cannot set the line settings: " + reason);
    }
    ::tcflush(fd, TCIOFLUSH);
    return std::make_unique<CFdChannel>(fd, CFdChannel::Kind::Terminal);
}

} // namespace

std::unique_ptr<CStreamTransport> OpenSerial(const SerialAddress& address, ReadTiming timing) {
    const std::string where = FormatTransportAddress(address);
    if (::access(address.device.c_str(), F_OK) != 0) {
        throw std::runtime_error(where + ": cannot open: " + std::strerror(errno));
    }
    // Taken first and let go last: a failure below, or the channel's close
    // later, finds the port as it was.
    auto claim = std::make_unique<CPortClaim>(address.device, where);
    std::unique_ptr<CByteChannel> channel;
    sp_port* port = nullptr;
    if (sp_get_port_by_name(address.device.c_str(), &port) == SP_OK) {
        channel = OpenWithLibserialport(port, address, where);
    } else {
        channel = OpenWithTermios(address, where);
    }
    claim->Verify(address, where);
    claim->Exclusive();
    return std::make_unique<CStreamTransport>(std::make_unique<CClaimedChannel>(std::move(claim), std::move(channel)),
                                              SerialReadTiming(address, timing), where);
}

} // namespace prnif
