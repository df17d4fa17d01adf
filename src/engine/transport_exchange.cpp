// SendBytes and ReceiveReply: writing a command with partial-write continuation
// and busy retries, and collecting a reply by polling in 128-byte chunks.
#include <cstring>
#include <new>

#include "engine/base_engine.h"
#include "engine/result_codes.h"

namespace {
constexpr uint32_t kRetryPauseMs = 500;
constexpr uint32_t kPollPauseMs = 100;
constexpr uint32_t kChunkSize = 128;

bool IsBusy(uint32_t status) {
    return status == PRNIF_TS_WRITE_BUSY || status == PRNIF_TS_WRITE_BUSY_B;
}
} // namespace

int32_t CBaseEngine::SendBytes(const uint8_t* data, uint32_t size, uint32_t* written, int32_t retryLimit) {
    if (data == nullptr || size == 0 || written == nullptr || transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    *written = 0;
    const uint32_t ready = transport->GetStatus();
    if (ready != PRNIF_TS_OK) {
        return MapTransportStatus(ready);
    }

    uint32_t sent = 0;   // bytes confirmed before the current write
    uint32_t last = 0;   // count reported by the most recent write
    uint32_t status = 0; // status of the most recent write
    int32_t retries = 0;
    // A transport that answers PRNIF_TS_OK but takes no byte makes no progress;
    // such writes count as retries of a busy write (with its pause), so that a
    // stuck connection fails with PRNIF_ERR_UNEXPECTED_REPLY instead of looping
    // forever.
    bool stalled = false;
    for (;;) {
        if (size - sent <= last) {
            break;
        }
        if (IsBusy(status) || stalled) {
            Pause(kRetryPauseMs);
        }
        sent += last;
        last = 0;
        status = transport->Write(data + sent, size - sent, &last, -1);
        if (status == PRNIF_TS_OK) {
            if (last >= size - sent) {
                *written = sent + last;
                return PRNIF_OK;
            }
            if (last > 0) {
                retries = 0;
                stalled = false;
                continue;
            }
            stalled = true;
            if (++retries <= retryLimit) {
                continue;
            }
            return PRNIF_ERR_UNEXPECTED_REPLY;
        }
        stalled = false;
        if (IsBusy(status)) {
            if (++retries <= retryLimit) {
                continue;
            }
        }
        break;
    }
    if (status == PRNIF_TS_WRITE_BUSY && size - sent <= last) {
        *written = sent + last;
        return PRNIF_OK;
    }
    return MapTransportStatus(status);
}

int32_t CBaseEngine::ReceiveReply(int32_t maxPolls) {
    delete[] replyBuffer;
    replyBuffer = nullptr;
    replyLength = 0;
    if (transport == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // The 128-byte chunk lives on the stack: one heap allocation less per reply,
    // and nothing to release on any way out.
    uint8_t chunk[kChunkSize] = {};

    int32_t polls = 0;
    for (;;) {
        uint32_t count = 0;
        const uint32_t status = transport->Read(chunk, kChunkSize, &count, -1);
        if (status != PRNIF_TS_OK && status != PRNIF_TS_NO_DATA && status != PRNIF_TS_MORE_DATA) {
            return MapTransportStatus(status);
        }
        // A count above the chunk is the host's fault; nothing beyond the chunk is
        // taken and the receive fails as a failure of no listed kind.
        if (count > kChunkSize) {
            return PRNIF_ERR_UNKNOWN;
        }
        ++polls;
        if (count > 0) {
            const uint32_t newLength = static_cast<uint32_t>(replyLength) + count;
            uint8_t* grown = new (std::nothrow) uint8_t[newLength];
            if (grown == nullptr) {
                delete[] replyBuffer;
                replyBuffer = nullptr;
                replyLength = 0;
                return PRNIF_ERR_NO_MEMORY;
            }
            if (replyLength > 0) {
                std::memcpy(grown, replyBuffer, static_cast<size_t>(replyLength));
            }
            std::memcpy(grown + replyLength, chunk, count);
            delete[] replyBuffer;
            replyBuffer = grown;
            replyLength = static_cast<int32_t>(newLength);
        }
        if (status == PRNIF_TS_OK) {
            break;
        }
        if (polls > maxPolls) {
            break;
        }
        Pause(kPollPauseMs);
        if (status == PRNIF_TS_NO_DATA && replyLength > 0) {
            break;
        }
    }
    return replyLength > 0 ? PRNIF_OK : PRNIF_ERR_NO_REPLY;
}
