// A scriptable CHostTransport for unit tests: answers from queued steps, records
// every call, and can act as a printer by queuing replies when bytes are written.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "engine/pause_seam.h"
#include "prnif/prnif.h"

using Bytes = std::vector<uint8_t>;

class FakeTransport : public CHostTransport {
public:
    // One answer to Read: the status, the bytes stored, and optionally a count
    // that differs from the bytes' size (a faulty host).
    struct ReadStep {
        uint32_t status = 0;
        Bytes bytes;
        std::optional<uint32_t> reportedCount;
    };
    // One answer to Write: the status and how many bytes it reports written
    // (all of them when unset).
    struct WriteStep {
        uint32_t status = 0;
        std::optional<uint32_t> accept;
    };
    enum class Call { Read, Write, GetStatus, Purge };
    struct Event {
        Call call;
        Bytes bytes;         // Write: the bytes offered; Read: the bytes stored
        uint32_t status = 0; // what the fake answered
        uint32_t count = 0;  // the count stored
        uint32_t capacity = 0;
        int32_t timeout = 0;
    };

    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override;
    uint32_t Purge() override;

    // Queues a reply for the next reads: the bytes with `status` (0 by default).
    void QueueReply(const Bytes& bytes, uint32_t status = 0) { reads.push_back({status, bytes, std::nullopt}); }

    // Everything the library wrote and the transport accepted, concatenated.
    Bytes Written() const;
    // The bytes offered by each Write call, in order.
    std::vector<Bytes> WriteCalls() const;
    int Count(Call call) const;
    // The calls in order, e.g. {Purge, GetStatus, Write, Read, ...}.
    std::vector<Call> Calls() const;

    std::deque<ReadStep> reads;    // consumed in order; then defaultRead
    std::deque<WriteStep> writes;  // consumed in order; then accept everything with 0
    std::deque<uint32_t> statuses; // GetStatus answers; then 0
    ReadStep defaultRead{PRNIF_TS_NO_DATA, {}, std::nullopt};
    // Called after each accepted write with the bytes accepted; a test acting as
    // a printer queues its replies here.
    std::function<void(const Bytes& accepted)> onWrite;
    std::vector<Event> events;
};

// Counts the pauses an engine asks for instead of sleeping.
struct PauseCounter {
    std::vector<uint32_t> pauses;
    static void Record(void* context, uint32_t milliseconds) {
        static_cast<PauseCounter*>(context)->pauses.push_back(milliseconds);
    }
    PauseSeam Seam() { return PauseSeam{&PauseCounter::Record, this}; }
    size_t Count(uint32_t milliseconds) const;
};

// Records the progress percentages a host callback receives.
struct ProgressRecorder {
    std::vector<int32_t> points;
    static void PRNIF_CALL Callback(int32_t percent, void* userData) {
        static_cast<ProgressRecorder*>(userData)->points.push_back(percent);
    }
};
