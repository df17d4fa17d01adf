// The read, write, status and purge rules shared by the serial, TCP and device transports.
#include "transports/stream_transport.h"

#include <algorithm>

namespace prnif {

CStreamTransport::CStreamTransport(std::unique_ptr<CByteChannel> ownedChannel, ReadTiming readTiming, std::string text)
    : channel(std::move(ownedChannel)), timing(readTiming), description(std::move(text)) {}

uint32_t CStreamTransport::Fail(uint32_t status) {
    if (status == PRNIF_TS_CONNECTION_1 || status == PRNIF_TS_CONNECTION_2) {
        lostStatus = status;
    }
    return status;
}

uint32_t CStreamTransport::WaitForPrinter(Milliseconds wait, bool* ready) {
    if (interrupt == nullptr) {
        return channel->WaitReadable(wait, ready);
    }
    // In slices, so that an interruption (a flag set by a signal handler) ends
    // the wait soon, however long the reply time is.
    constexpr Milliseconds kSlice{20};
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        const Milliseconds slice = std::clamp(left, Milliseconds{0}, kSlice);
        if (const uint32_t status = channel->WaitReadable(slice, ready); status != 0 || *ready) {
            return status;
        }
        if (left <= kSlice || interrupt->load()) {
            return PRNIF_TS_OK;
        }
    }
}

uint32_t CStreamTransport::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t /*timeout*/) {
    if (buffer == nullptr || count == nullptr || capacity == 0) {
        return PRNIF_TS_BAD_BUFFER;
    }
    *count = 0;
    if (lostStatus != 0) {
        return lostStatus;
    }
    readSinceWrite = true;
    purgedSinceRead = false;
    if (commands.Asked() == CCommandWatch::Ask::Reply) {
        return ReadKnownForm(buffer, capacity, count);
    }
    // The printer gets the rest of its reply time, counted from the last
    // command or byte; once that has passed, a Read only looks.
    Milliseconds firstWait{0};
    if (lastActivity) {
        const auto elapsed = std::chrono::duration_cast<Milliseconds>(Clock::now() - *lastActivity);
        firstWait = std::max(Milliseconds{0}, timing.replyTimeout - elapsed);
    }
    bool ready = false;
    if (const uint32_t status = WaitForPrinter(firstWait, &ready); status != 0) {
        return Fail(status);
    }
    if (!ready) {
        return PRNIF_TS_NO_DATA;
    }
    size_t got = 0;
    for (;;) {
        size_t taken = 0;
        const uint32_t status = channel->ReadAvailable(buffer + got, capacity - got, &taken);
        if (status != 0) {
            Fail(status);
            if (got == 0) {
                return status;
            }
            break; // hand over what arrived; the next call reports the failure
        }
        if (taken == 0) {
            break; // woken, yet nothing to take: treat the line as quiet
        }
        got += taken;
        lastActivity = Clock::now();
        const bool endsWithNul = got > 0 && buffer[got - 1] == 0;
        const Milliseconds gap = endsWithNul ? timing.endGrace : timing.quietGap;
        if (const uint32_t waitStatus = channel->WaitReadable(gap, &ready); waitStatus != 0) {
            Fail(waitStatus);
            break;
        }
        if (!ready) {
            break; // the reply is complete, or the line went quiet
        }
        if (got == capacity) {
            *count = static_cast<uint32_t>(got);
            return PRNIF_TS_MORE_DATA; // the chunk is full and more is waiting
        }
    }
    if (got == 0) {
        return PRNIF_TS_NO_DATA; // woken without a byte to take
    }
    *count = static_cast<uint32_t>(got);
    // Every reply ends with a NUL. A line that went quiet before it (a
    // Bluetooth or USB serial bridge pausing inside a reply) answers "more is
    // coming", so that the library polls again and the next Read waits the
    // rest of the reply time for the remainder.
    if (buffer[got - 1] != 0 && lostStatus == 0) {
        return PRNIF_TS_MORE_DATA;
    }
    return PRNIF_TS_OK;
}

uint32_t CStreamTransport::Refuse(std::string why) {
    fault = std::move(why);
    replyEnded = true;
    return kRefusedStatus;
}

uint32_t CStreamTransport::ReadKnownForm(uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    // A reply handed over whole or refused ends the exchange; so does the
    // reply time since the command once the reply has begun, whatever the
    // printer keeps sending. When nothing came in the reply time, a Read only
    // looks (a reply time of 0 leaves the waiting to the library's polls).
    const auto deadline = commandTime + timing.replyTimeout;
    if (!replyEnded && !reply.empty() && Clock::now() >= deadline) {
        replyEnded = true;
    }
    if (replyEnded) {
        // The exchange is over: a Read only looks, so that a printer that
        // closed the connection meanwhile is reported (and remembered) now.
        // Bytes behind the ended reply belong to no reply of this command,
        // and go as the next command's stale input would.
        bool ready = false;
        if (const uint32_t status = channel->WaitReadable(Milliseconds{0}, &ready); status != 0) {
            return Fail(status);
        }
        if (ready) {
            size_t taken = 0;
            if (const uint32_t status = channel->ReadAvailable(buffer, capacity, &taken); status != 0) {
                return Fail(status);
            }
        }
        return PRNIF_TS_NO_DATA;
    }
    const ReplyForm& form = commands.Form();
    size_t got = 0;
    for (;;) {
        const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now());
        bool ready = false;
        const uint32_t waitStatus = WaitForPrinter(std::max(left, Milliseconds{0}), &ready);
        if (waitStatus != 0 || !ready) {
            *count = static_cast<uint32_t>(got);
            if (waitStatus != 0) {
                Fail(waitStatus);
                return got > 0 ? PRNIF_TS_MORE_DATA : waitStatus; // the next call reports the failure
            }
            if (interrupt != nullptr && interrupt->load()) {
                return got > 0 ? PRNIF_TS_MORE_DATA : PRNIF_TS_NO_DATA; // an interruption ended the wait
            }
            if (Clock::now() < deadline) {
                continue; // the wait, counted in whole milliseconds, ended just short of the deadline
            }
            if (reply.empty()) {
                return PRNIF_TS_NO_DATA;
            }
            // The reply time is over: the library parses what came, and a
            // reply cut short is malformed.
            replyEnded = true;
            return PRNIF_TS_OK;
        }
        size_t taken = 0;
        if (const uint32_t status = channel->ReadAvailable(buffer + got, capacity - got, &taken); status != 0) {
            Fail(status);
            if (got == 0) {
                return status;
            }
            *count = static_cast<uint32_t>(got);
            return PRNIF_TS_MORE_DATA;
        }
        if (taken == 0) {
            continue; // woken, yet nothing to take: wait again within the reply time
        }
        reply.insert(reply.end(), buffer + got, buffer + got + taken);
        got += taken;
        lastActivity = Clock::now();
        const ReplyScan scan = ScanReply(form, reply.data(), reply.size());
        // A refused read still tells the bytes that came, for the trace and
        // for a host that tells a garbled line from a silent one; the library
        // takes none of them.
        if (scan.state == ReplyState::Refused) {
            *count = static_cast<uint32_t>(got);
            return Refuse(scan.reason);
        }
        if (scan.state == ReplyState::Complete) {
            // Bytes after the reply's last one, in the same read or already
            // waiting, make it a doubled reply or a reply with junk behind it.
            // A line whose read hands over all it holds, read short of the
            // buffer's end, has nothing more waiting: no look needed.
            bool more = scan.length < reply.size();
            if (!more && (got == capacity || !channel->ReadTakesAllWaiting())) {
                channel->WaitReadable(Milliseconds{0}, &more);
            }
            if (more) {
                *count = static_cast<uint32_t>(got);
                return Refuse(std::string("more bytes follow the complete ") + form.name);
            }
            replyEnded = true;
            *count = static_cast<uint32_t>(got);
            return PRNIF_TS_OK;
        }
        if (got == capacity) {
            *count = static_cast<uint32_t>(got);
            return PRNIF_TS_MORE_DATA; // the chunk is full and the reply goes on
        }
    }
}

uint32_t CStreamTransport::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t /*timeout*/) {
    if (data == nullptr || count == nullptr) {
        return PRNIF_TS_BAD_BUFFER;
    }
    *count = 0;
    if (lostStatus != 0) {
        return lostStatus;
    }
    if (size == 0) {
        return PRNIF_TS_OK;
    }
    if (readSinceWrite) {
        // A new command: what is still on the line from an earlier exchange
        // (the tail of a reply that came late, a doubled reply, noise)
        // belongs to no reply of this one. What came before the first command
        // is kept: a service that greets on connecting is no printer, and its
        // greeting in front of the first reply shows it.
        readSinceWrite = false;
        commands.Begin();
        reply.clear();
        replyEnded = false;
        fault.clear();
        // The library purges before most commands; a second drop right
        // behind it would only cost a call per exchange (under Wine, a round
        // trip to its server).
        if (commandTime != Clock::time_point{} && !purgedSinceRead) {
            if (const uint32_t dropped = channel->DropInput(); dropped != 0) {
                return Fail(dropped);
            }
        }
    }
    size_t written = 0;
    const uint32_t status = channel->WriteWithin(data, size, &written, timing.writeTimeout);
    *count = static_cast<uint32_t>(std::min<size_t>(written, size));
    if (written > 0) {
        lastActivity = Clock::now();
        commandTime = *lastActivity;
        commands.Wrote(data, *count);
    }
    if (status != 0) {
        return Fail(status);
    }
    // The line did not take everything in time: busy, so the library pauses
    // and offers the rest again.
    return written < size ? PRNIF_TS_WRITE_BUSY : PRNIF_TS_OK;
}

uint32_t CStreamTransport::GetStatus() {
    if (lostStatus != 0) {
        return lostStatus;
    }
    return Fail(channel->LineStatus());
}

uint32_t CStreamTransport::Purge() {
    if (lostStatus != 0) {
        return lostStatus;
    }
    const uint32_t status = Fail(channel->DropInput());
    purgedSinceRead = status == PRNIF_TS_OK;
    return status;
}

} // namespace prnif
