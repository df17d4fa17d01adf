// The bytes of a setting-mode transaction as the printer sees them, and a
// printer stand-in that answers the enter command.
#pragma once

#include <vector>

#include "support/fake_transport.h"

// ESC S, GS T 0, ESC a 0, ESC ! 0: the opening of every transaction.
inline const Bytes kOpeningCommand = {0x1B, 0x53, 0x1D, 0x54, 0x00, 0x1B, 0x61, 0x00, 0x1B, 0x21, 0x00};
inline const Bytes kEnterCommand = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};       // "IN"
inline const Bytes kLeaveCommand = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}; // "OUT"
inline const Bytes kEnterAck = {0x37, 0x20, 0x00};

// Queues `reply` whenever the enter command is written.
inline void AnswerEnter(FakeTransport& fake, Bytes reply = kEnterAck) {
    fake.onWrite = [&fake, reply](const Bytes& accepted) {
        if (accepted == kEnterCommand) {
            fake.QueueReply(reply);
        }
    };
}

// A write step that fails with a connection error after taking nothing.
inline FakeTransport::WriteStep FailingWrite(uint32_t status = 0x80000001u) {
    return {status, 0u};
}

// `count` write steps that take everything.
inline std::deque<FakeTransport::WriteStep> GoodWrites(size_t count) {
    return std::deque<FakeTransport::WriteStep>(count, FakeTransport::WriteStep{});
}

// Starts a table case afresh: no recorded calls, queued replies or progress,
// and the `failingWrite`-th write (counting from 1; 0 for none) fails.
inline void StartCase(FakeTransport& fake, ProgressRecorder& progress, size_t failingWrite) {
    fake.events.clear();
    fake.reads.clear();
    progress.points.clear();
    fake.writes.clear();
    if (failingWrite > 0) {
        fake.writes = GoodWrites(failingWrite - 1);
        fake.writes.push_back(FailingWrite());
    }
}
