// CStreamTransport: the CHostTransport of every byte-stream connection. Its Read
// waits a bounded time for the printer and hands over a reply as soon as it is
// complete, so that a normal exchange never makes the library pause between
// polls: at the last byte of the form the command asks for, or, for a command
// the reply form table does not know, at a NUL nothing follows or a quiet line.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transports/byte_channel.h"
#include "transports/reply_form_table.h"
#include "transports/transport_base.h"

namespace prnif {

struct ReadTiming {
    // How long after the last command or byte the printer may take to start
    // its answer; a Read returns PRNIF_TS_NO_DATA only when nothing came in this time.
    // For a command whose reply form is known, the longest the whole reply may
    // take from the command, however many bytes arrive.
    Milliseconds replyTimeout{1000};
    // How long the line must stay quiet before a reply without a final NUL is
    // taken as complete.
    Milliseconds quietGap{50};
    // For a command the reply form table does not know: after a NUL, how long
    // to wait for a following byte (a NUL may also be a value byte, or one of
    // several answers sent together).
    Milliseconds endGrace{1};
    // How long a Write may wait for the line to take its bytes before it
    // answers PRNIF_TS_WRITE_BUSY and lets the library retry.
    Milliseconds writeTimeout{2000};
};

class CStreamTransport : public CTransportBase {
public:
    CStreamTransport(std::unique_ptr<CByteChannel> channel, ReadTiming timing, std::string description);

    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override;
    uint32_t Purge() override;
    std::string Describe() const override { return description; }
    std::string ReplyFault() const override { return fault; }

    // The status of a Read whose bytes are not one well-formed reply of the
    // command's form; the library reports it as PRNIF_ERR_UNEXPECTED_REPLY.
    static constexpr uint32_t kRefusedStatus = PRNIF_TS_DEVICE_5;

    const ReadTiming& Timing() const { return timing; }
    void SetTiming(const ReadTiming& newTiming) { timing = newTiming; }
    // While `flag` (borrowed, may be null) is set, a Read stops waiting for the
    // printer within a few milliseconds and answers that nothing arrived.
    void SetInterrupt(const std::atomic<bool>* flag) { interrupt = flag; }

private:
    using Clock = std::chrono::steady_clock;
    // Remembers a failure that ends the connection, so later calls answer it at once.
    uint32_t Fail(uint32_t status);
    // Waits for the first byte of a reply, ending early on an interruption.
    uint32_t WaitForPrinter(Milliseconds wait, bool* ready);
    // Read for a command that asks for one reply of a known form.
    uint32_t ReadKnownForm(uint8_t* buffer, uint32_t capacity, uint32_t* count);
    uint32_t Refuse(std::string why);

    std::unique_ptr<CByteChannel> channel;
    ReadTiming timing;
    std::string description;
    // The last write or received byte: the printer's reply time counts from here.
    std::optional<Clock::time_point> lastActivity;
    uint32_t lostStatus = 0;
    const std::atomic<bool>* interrupt = nullptr;

    // The exchange under way: the command written, the reply it asks for and
    // the bytes of that reply so far.
    CCommandWatch commands;
    bool readSinceWrite = true;
    // The library purged the input since the last Read: a new command then
    // needs no drop of stale input of its own.
    bool purgedSinceRead = false;
    Clock::time_point commandTime{};
    std::vector<uint8_t> reply;
    bool replyEnded = false;
    std::string fault;
};

} // namespace prnif
