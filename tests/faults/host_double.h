// The host side of the fault-injection tests: a transport that acts as a
// printer (answering known commands with scripted replies), keeps its own
// bookkeeping out of the allocation watch, and can throw from its n-th call;
// and a progress callback that can throw from its n-th report.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fault_allocator.h"
#include "support/fake_transport.h"

namespace faults {

// What a host-side call throws when its turn comes.
enum class Throw { Nothing, BadAlloc, RuntimeError, LengthError, Integer };

// Throws the kind asked for; Nothing returns.
void ThrowNow(Throw kind);

class PrinterDouble : public CHostTransport {
public:
    // Whenever `command` is written in one piece, `replies` are queued for the
    // following reads, each ended by PRNIF_TS_OK.
    void Answer(const Bytes& command, std::vector<Bytes> replies);
    // The same, but the replies are the pieces of one reply: all but the last
    // come with PRNIF_TS_MORE_DATA (more is coming).
    void AnswerInPieces(const Bytes& command, std::vector<Bytes> pieces);
    // Drops the logs and the pending replies; the answers stay.
    void Reset();

    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override;
    uint32_t Purge() override;

    FakeTransport fake;
    uint64_t calls = 0;   // host calls made so far
    uint64_t throwAt = 0; // the call (counting from 1) that throws; 0 for none
    Throw throwKind = Throw::Nothing;

private:
    void CountCall();
    struct Answering {
        Bytes command;
        std::vector<Bytes> replies;
        bool inPieces;
    };
    void Learn(const Bytes& command, std::vector<Bytes> replies, bool inPieces);
    std::vector<Answering> answers;
};

// Records progress reports into a HostProgress (the user data); throws from
// the report numbered `throwAt` when set.
struct HostProgress {
    std::vector<int32_t> points;
    uint64_t throwAt = 0;
    Throw throwKind = Throw::Nothing;
    static void PRNIF_CALL Callback(int32_t percent, void* userData);
};

} // namespace faults
