// A recorded conversation between the library and a printer, and the instant
// in-memory printer that replays it: every Write takes all its bytes at once and
// every Read hands over the next recorded reply complete, with PRNIF_TS_OK, so an
// operation runs without a single poll pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "prnif/prnif.h"

using ByteString = std::vector<uint8_t>;

// One transport call as the library made it.
struct TransportEvent {
    enum class Call { Read, Write, GetStatus, Purge };
    Call call;
    ByteString bytes; // Write: the bytes offered; Read: the bytes handed over
};

struct RecordedExchange {
    std::vector<TransportEvent> events;

    size_t Count(TransportEvent::Call call) const;
    // Replies that brought bytes, and their bytes in all.
    size_t ReplyCount() const;
    size_t ReplyBytes() const;
    // Bytes the library wrote in all.
    size_t WrittenBytes() const;
};

// Passes every call on to `inner` and records it.
class CRecordingTransport final : public CHostTransport {
public:
    explicit CRecordingTransport(CHostTransport& inner) : inner(inner) {}
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override;
    uint32_t Purge() override;

    RecordedExchange exchange;

private:
    CHostTransport& inner;
};

// The instant printer: replays the replies of a recorded exchange in order.
// With `checkWrites` set it also compares every write against the recording
// (used once, before timing, to prove that the replay is the same exchange).
class CReplayPrinter final : public CHostTransport {
public:
    explicit CReplayPrinter(const RecordedExchange& recorded);
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override { return 0; }
    uint32_t Purge() override { return 0; }

    void Rewind() {
        nextReply = 0;
        nextWrite = 0;
    }

    bool checkWrites = false;
    bool mismatch = false;
    size_t reads = 0;

private:
    std::vector<const ByteString*> replies;
    std::vector<const ByteString*> writes;
    size_t nextReply = 0;
    size_t nextWrite = 0;
};

// The baseline: the same transport calls in the same order, made by a plain
// loop that writes the known command bytes and copies the known replies into
// `sink`. Returns the number of reply bytes copied.
size_t ReplayByHand(const RecordedExchange& recorded, CHostTransport& transport, uint8_t* sink, size_t sinkSize);

// The baseline plus the one heap allocation per reply that the library's
// behaviour needs: each reply goes into a buffer of exactly its length that
// replaces the previous one, as the engine's reply buffer does.
size_t ReplayWithReplyBuffers(const RecordedExchange& recorded, CHostTransport& transport);

// Runs `operation` once against `printer` through a recording transport.
RecordedExchange Record(CHostTransport& printer, const std::function<int32_t(PrnifHandle)>& operation, int32_t* result);

// Plays `operation` against the replay of `recorded` with the library's pause
// seam counting instead of sleeping, and checks that the library made exactly
// the recorded writes and reads, returned `expectedResult` and never paused.
// Returns an empty string on success, otherwise what differed.
std::string VerifyReplay(const RecordedExchange& recorded, const std::function<int32_t(PrnifHandle)>& operation,
                         int32_t expectedResult);
