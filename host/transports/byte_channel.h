// A byte channel: the small set of operations a stream transport needs from a
// connection (socket, device file, serial port). Every operation answers a
// transport status, 0 for success.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace prnif {

using Milliseconds = std::chrono::milliseconds;

class CByteChannel {
public:
    virtual ~CByteChannel() = default;
    // Waits until at least one byte can be read or `timeout` passes (0: only
    // looks); *ready tells which.
    virtual uint32_t WaitReadable(Milliseconds timeout, bool* ready) = 0;
    // Takes what has arrived, at most `capacity` bytes, without waiting. The end
    // of the stream is a failure (connection lost), never a read of 0 bytes.
    virtual uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) = 0;
    // Writes, waiting at most `timeout` in all for the line to take the bytes;
    // *written tells how many it took, also on failure.
    virtual uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) = 0;
    // PRNIF_TS_OK when the line can take a write.
    virtual uint32_t LineStatus() = 0;
    // Drops every byte that has arrived and not been read.
    virtual uint32_t DropInput() = 0;
    // True when a ReadAvailable that took less than its capacity left nothing
    // waiting (a socket or a terminal hands over all it holds): a look for
    // bytes behind a reply the read ended would tell nothing new.
    virtual bool ReadTakesAllWaiting() const { return false; }
};

} // namespace prnif
