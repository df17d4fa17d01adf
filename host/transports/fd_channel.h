// CFdChannel: a byte channel over a POSIX file descriptor in non-blocking mode,
// used for TCP sockets, device files and terminals.
#pragma once

#include <string>

#include "transports/byte_channel.h"

namespace prnif {

class CFdChannel : public CByteChannel {
public:
    enum class Kind { Socket, Device, Terminal };
    // Takes ownership of `fd` and makes it non-blocking.
    CFdChannel(int fd, Kind kind);
    ~CFdChannel() override;
    CFdChannel(const CFdChannel&) = delete;
    CFdChannel& operator=(const CFdChannel&) = delete;

    uint32_t WaitReadable(Milliseconds timeout, bool* ready) override;
    uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) override;
    uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) override;
    uint32_t LineStatus() override;
    uint32_t DropInput() override;
    // A device file (a printer-class device) may hold more than one read hands over.
    bool ReadTakesAllWaiting() const override { return kind != Kind::Device; }

    int Descriptor() const { return fd; }

private:
    int fd;
    Kind kind;
};

} // namespace prnif
