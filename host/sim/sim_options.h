// How the simulated printer misbehaves on demand, and how it sizes and times
// its replies. Every field defaults to a well-behaved printer.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "prnif/prnif.h"

namespace prnif::sim {

struct SimOptions {
    // Time between a command arriving and its reply becoming readable.
    std::chrono::microseconds replyDelay{0};
    // In-process Read: true waits (really) until a pending reply is due and
    // returns it; false answers PRNIF_TS_NO_DATA until it is due, so the library polls.
    bool readWaitsForReply = true;
    // Size of one part of Bluetooth item 'A' (at least 1).
    uint32_t itemAPartSize = 32;
    // Bytes returned by one Read at most (0: up to the 128 offered); a reply cut
    // this way is answered with PRNIF_TS_MORE_DATA before its last chunk.
    uint32_t chunkSize = 0;
    // Bytes put in front of every reply (left over from "earlier traffic").
    std::vector<uint8_t> staleBytes;
    // The next `busyWrites` writes take nothing and answer `busyStatus`.
    uint32_t busyWrites = 0;
    // The busy writes begin once this many writes were taken (0: at once),
    // so that a long operation meets them in its middle.
    uint32_t busyAfterWrites = 0;
    uint32_t busyStatus = PRNIF_TS_WRITE_BUSY;
    // Each write takes at most this many bytes (0: all of them).
    uint32_t maxWriteBytes = 0;
    // The printer takes commands (and applies them) but never answers.
    bool silent = false;
    // Non-zero k: the printer answers k times, then falls silent as above.
    uint32_t silentAfterReplies = 0;
    // Non-zero: GetStatus answers this status and nothing can be sent.
    uint32_t getStatusFailure = 0;
    // Non-zero k: after the k-th accepted write the line drops; every later
    // Read, Write and GetStatus answers `disconnectStatus`.
    uint32_t disconnectAfterWrites = 0;
    uint32_t disconnectStatus = PRNIF_TS_CONNECTION_1;
    // Bluetooth security items ('Q' to 'X') are masked in the log unless set.
    bool revealSecrets = false;
};

} // namespace prnif::sim
