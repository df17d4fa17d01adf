// The probe: an interface-selection read through the exports, bounded by a
// decorator that ends the exchange instead of letting the library poll.
#include "find/printer_probe.h"

#include <algorithm>
#include <cstring>

namespace prnif::find {
namespace {

using Clock = std::chrono::steady_clock;

// How long the library pauses before it reads again after "more is coming".
constexpr Milliseconds kLibraryPollPause{100};

// Forwards to the probed connection. A read that heard nothing, or any call
// after the deadline, is answered with a failure: the library then gives up at
// once instead of polling fifty times a tenth of a second apart.
class CBoundedTransport : public CHostTransport {
public:
    CBoundedTransport(CHostTransport& wrapped, Clock::time_point end, uint32_t bytesPerSecond)
        : inner(wrapped), deadline(end), lineRate(bytesPerSecond) {}

    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override {
        if (Clock::now() >= deadline) {
            return PRNIF_TS_FAILURE;
        }
        uint32_t status = inner.Read(buffer, Chunk(capacity), count, timeout);
        // A reply that stopped short of the chunk with more to come is
        // collected here, so that the library does not pause 100 ms before
        // asking again; whatever has come when the line stays quiet (or the
        // deadline passes) is the reply the library parses.
        while (status == PRNIF_TS_MORE_DATA && *count < capacity && Clock::now() < deadline) {
            uint32_t more = 0;
            status = inner.Read(buffer + *count, Chunk(capacity - *count), &more, timeout);
            *count += more;
            if (status == PRNIF_TS_NO_DATA) {
                status = PRNIF_TS_OK;
            }
        }
        if (status == PRNIF_TS_MORE_DATA && *count < capacity) {
            status = PRNIF_TS_OK; // the deadline passed
        }
        heard += *count;
        NoteLost(status);
        // A full chunk with more coming makes the library pause before it
        // reads on; a pause that would end past the deadline ends the probe
        // now instead (a line that keeps sending is no printer's answer).
        if (status == PRNIF_TS_MORE_DATA && deadline - Clock::now() < kLibraryPollPause) {
            return PRNIF_TS_FAILURE;
        }
        if (status == PRNIF_TS_NO_DATA && *count == 0) {
            silentRead = true;
            return PRNIF_TS_FAILURE;
        }
        return status;
    }
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override {
        if (Clock::now() >= deadline) {
            *count = 0;
            return PRNIF_TS_FAILURE;
        }
        return NoteLost(inner.Write(data, size, count, timeout));
    }
    uint32_t GetStatus() override { return Clock::now() >= deadline ? PRNIF_TS_FAILURE : NoteLost(inner.GetStatus()); }
    uint32_t Purge() override { return inner.Purge(); }

    // At most what the line delivers in the time left, and never more than a
    // short reply: the inner read gathers bytes until its chunk is full, and
    // a stream without pause would otherwise hold it past the deadline.
    uint32_t Chunk(uint32_t capacity) const {
        constexpr uint32_t kLongestChunk = 64;
        uint32_t chunk = std::min(capacity, kLongestChunk);
        if (lineRate > 0) {
            const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
            const uint64_t fits = static_cast<uint64_t>(std::max<long long>(left, 0)) * lineRate / 1000;
            chunk = static_cast<uint32_t>(std::clamp<uint64_t>(fits, 1, chunk));
        }
        return chunk;
    }

    // Bytes heard since the last call, and whether the exchange ended on silence.
    uint32_t TakeHeard() {
        const uint32_t bytes = heard;
        heard = 0;
        return bytes;
    }
    bool EndedSilent() const { return silentRead || Clock::now() >= deadline; }
    // Whether the peer closed or broke the connection.
    bool Lost() const { return lost; }

private:
    CHostTransport& inner;
    Clock::time_point deadline;
    uint32_t lineRate;
    uint32_t heard = 0;
    bool silentRead = false;
    bool lost = false;

    uint32_t NoteLost(uint32_t status) {
        lost = lost || status == PRNIF_TS_CONNECTION_1 || status == PRNIF_TS_CONNECTION_2;
        return status;
    }
};

struct Handle {
    PrnifHandle value = nullptr;
    ~Handle() {
        if (value != nullptr) {
            Finalize(&value);
        }
    }
};

} // namespace

const char* ProbeOutcomeName(ProbeOutcome outcome) {
    switch (outcome) {
    case ProbeOutcome::Confirmed:
        return "confirmed";
    case ProbeOutcome::Silent:
        return "silent";
    case ProbeOutcome::Garbled:
        return "garbled";
    case ProbeOutcome::Closed:
        return "closed";
    case ProbeOutcome::Failed:
        break;
    }
    return "failed";
}

ProbeResult ProbePrinter(CHostTransport& transport, const ProbeLimits& limits) {
    ProbeResult probe;
    CBoundedTransport bounded(transport, Clock::now() + limits.deadline, limits.lineBytesPerSecond);
    Handle handle;
    handle.value = Initialize(&bounded);
    if (handle.value == nullptr) {
        probe.result = PRNIF_ERR_NO_MEMORY;
        return probe;
    }
    if (limits.purgeFirst) {
        bounded.Purge();
    }
    CommunicationIFSettings record{};
    record.selectMask = PRNIF_SEL_CUSTOM_VALUE_10;
    probe.result = GetCommunicationInterfaceSetting(handle.value, &record, 0);
    probe.bytesHeard = bounded.TakeHeard();
    if (probe.result == PRNIF_OK) {
        probe.outcome = ProbeOutcome::Confirmed;
        probe.answer.interfaceSelection = record.customValue10;
    } else if (probe.bytesHeard > 0) {
        probe.outcome = ProbeOutcome::Garbled;
        // The library's result after the bounded read is a side effect of
        // the cut (PRNIF_ERR_UNKNOWN); a refusal of the reply's form is kept.
        if (probe.result != PRNIF_ERR_UNEXPECTED_REPLY && probe.result != PRNIF_ERR_MALFORMED_REPLY) {
            probe.result = PRNIF_ERR_MALFORMED_REPLY;
        }
    } else if (bounded.Lost()) {
        probe.outcome = ProbeOutcome::Closed;
        probe.result = PRNIF_ERR_CONNECTION;
    } else if (bounded.EndedSilent() || probe.result == PRNIF_ERR_NO_REPLY) {
        probe.outcome = ProbeOutcome::Silent;
        probe.result = PRNIF_ERR_NO_REPLY;
    } else {
        probe.outcome = ProbeOutcome::Failed;
        if (probe.result == PRNIF_ERR_UNKNOWN) {
            probe.result = PRNIF_ERR_CONNECTION;
        }
    }
    if (probe.outcome == ProbeOutcome::Confirmed && limits.readName) {
        // Whatever followed the answer (a late second copy) is not the name's reply.
        bounded.Purge();
        CommunicationIFSettings named{};
        named.selectMask = PRNIF_SEL_BT_ITEM_1;
        if (GetCommunicationInterfaceSetting(handle.value, &named, 0) == PRNIF_OK) {
            probe.answer.name = std::string(named.btItem1, strnlen(named.btItem1, sizeof named.btItem1));
        }
    }
    return probe;
}

} // namespace prnif::find
