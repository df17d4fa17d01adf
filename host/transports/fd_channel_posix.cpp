// Non-blocking reads and writes on a file descriptor, with ppoll() for the waits.
#include "transports/fd_channel.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "prnif/prnif.h"
#include "transports/transport_status.h"

namespace prnif {
namespace {

using Clock = std::chrono::steady_clock;

// ppoll() on one descriptor, restarted after signals; returns the revents or
// -1. The wait keeps its sub-millisecond part: the grace after a reply's NUL
// is 1 ms, which whole milliseconds counted from "now" would round to nothing.
int PollOne(int fd, short events, Milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd entry{fd, events, 0};
        const auto left = std::max(std::chrono::nanoseconds{0},
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()));
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        const int result = ::ppoll(&entry, 1, &wait, nullptr);
        if (result >= 0) {
            return result == 0 ? 0 : entry.revents;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

} // namespace

CFdChannel::CFdChannel(int descriptor, Kind channelKind) : fd(descriptor), kind(channelKind) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

CFdChannel::~CFdChannel() {
    if (fd >= 0) {
        ::close(fd);
    }
}

uint32_t CFdChannel::WaitReadable(Milliseconds timeout, bool* ready) {
    *ready = false;
    const int revents = PollOne(fd, POLLIN, timeout);
    if (revents < 0) {
        return StatusFromErrno(errno);
    }
    if (revents & POLLNVAL) {
        return PRNIF_TS_CONNECTION_2;
    }
    // A hang-up or error is reported by the read that follows, which also
    // drains any bytes that arrived before it.
    *ready = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return PRNIF_TS_OK;
}

uint32_t CFdChannel::ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) {
    *got = 0;
    if (capacity == 0) {
        return PRNIF_TS_OK;
    }
    for (;;) {
        const ssize_t result = ::read(fd, buffer, capacity);
        if (result > 0) {
            *got = static_cast<size_t>(result);
            return PRNIF_TS_OK;
        }
        if (result == 0) {
            // End of stream: the peer closed the connection. A device file
            // (such as a printer-class device) simply has nothing to say.
            return kind == Kind::Device ? PRNIF_TS_OK : PRNIF_TS_CONNECTION_1;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return PRNIF_TS_OK;
        }
        return StatusFromErrno(errno);
    }
}

uint32_t CFdChannel::WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) {
    *written = 0;
    const auto deadline = Clock::now() + timeout;
    while (*written < size) {
        ssize_t result = 0;
        if (kind == Kind::Socket) {
            result = ::send(fd, data + *written, size - *written, MSG_NOSIGNAL);
        } else {
            result = ::write(fd, data + *written, size - *written);
        }
        if (result > 0) {
            *written += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return StatusFromErrno(errno);
        }
        // The line is full: wait for room until the deadline.
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return PRNIF_TS_OK; // the caller sees a short count and answers busy
        }
        const int revents = PollOne(fd, POLLOUT, left);
        if (revents < 0) {
            return StatusFromErrno(errno);
        }
        if (revents & POLLNVAL) {
            return PRNIF_TS_CONNECTION_2;
        }
        if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLOUT)) {
            return kind == Kind::Socket ? PRNIF_TS_CONNECTION_1 : PRNIF_TS_CONNECTION_2;
        }
    }
    return PRNIF_TS_OK;
}

uint32_t CFdChannel::LineStatus() {
    if (kind == Kind::Socket) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return StatusFromErrno(errno);
        }
        if (error != 0) {
            return StatusFromErrno(error);
        }
    }
    const int revents = PollOne(fd, 0, Milliseconds{0});
    if (revents < 0) {
        return StatusFromErrno(errno);
    }
    if (revents & POLLNVAL) {
        return PRNIF_TS_CONNECTION_2;
    }
    if (revents & POLLERR) {
        return kind == Kind::Socket ? PRNIF_TS_CONNECTION_1 : PRNIF_TS_CONNECTION_2;
    }
    return PRNIF_TS_OK;
}

uint32_t CFdChannel::DropInput() {
    if (kind == Kind::Terminal) {
        ::tcflush(fd, TCIFLUSH);
    }
    // Sockets and device files have no flush: read and discard what is there.
    uint8_t scratch[512];
    for (int round = 0; round < 1024; ++round) {
        const ssize_t result = ::read(fd, scratch, sizeof scratch);
        if (result > 0) {
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result == 0 && kind != Kind::Device) {
            return PRNIF_TS_CONNECTION_1;
        }
        break;
    }
    return PRNIF_TS_OK;
}

} // namespace prnif
