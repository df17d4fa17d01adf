// CBaseEngine: the transport binding, the progress callback with its lock, and
// the reply buffer shared by every engine; SendBytes and ReceiveReply are the
// library's only paths to the host's transport. Code outside src/engine/ uses
// the exchange operations below and never the transport or the reply buffer
// itself (scripts/check-structure.sh keeps it so).
#pragma once

#include <atomic>
#include <cstdint>

#include "commands/byte_list.h"
#include "commands/vanto_cmd_base.h"
#include "engine/pause_seam.h"
#include "platform/platform_lock.h"
#include "prnif/prnif.h"

// Every exchange but the real-time mode change retries a busy write this many
// times and polls for a reply this many more times.
inline constexpr int32_t kExchangeRetryLimit = 5;
inline constexpr int32_t kExchangeMaxPolls = 50;

class CBaseEngine {
public:
    virtual ~CBaseEngine();
    CBaseEngine(const CBaseEngine&) = delete;
    CBaseEngine& operator=(const CBaseEngine&) = delete;

    // Writes `size` bytes, continuing after partial writes and retrying busy
    // writes up to `retryLimit` times, 500 ms apart. Returns a result code.
    int32_t SendBytes(const uint8_t* data, uint32_t size, uint32_t* written, int32_t retryLimit);
    // Collects one reply into replyBuffer, polling at most maxPolls+1 times,
    // 100 ms apart. Returns a result code.
    int32_t ReceiveReply(int32_t maxPolls);
    // Builds command `id` with `builder` into a zero-filled buffer of `length`
    // bytes (its class's table length) and sends it with kExchangeRetryLimit.
    // PRNIF_ERR_BAD_REQUEST for a length of 0, PRNIF_ERR_NO_MEMORY without
    // memory, a builder failure mapped.
    int32_t SendBuiltCommand(CVANTOCmdBase& builder, int32_t id, uint32_t length);

    // The exchange as the operations above the engine use it.
    bool HasTransport() const { return transport != nullptr; }
    // Drops what earlier exchanges left pending, so that it is not taken for the
    // next answer; does nothing without a transport. The result is not looked at.
    void PurgeTransport();
    // Sends a complete command with kExchangeRetryLimit; the count written is not needed.
    int32_t SendCommand(const uint8_t* data, uint32_t size);
    int32_t SendCommand(const ByteList& command);
    // One query: purges first when `purgeFirst`, builds and sends command `id`
    // as SendBuiltCommand does, then collects the answer with kExchangeMaxPolls.
    int32_t Query(CVANTOCmdBase& builder, int32_t id, uint32_t length, bool purgeFirst);
    // The reply collected by the last ReceiveReply; null and 0 when there is none.
    const uint8_t* ReplyBytes() const { return replyBuffer; }
    int32_t ReplyLength() const { return replyLength; }

    // Stores the callback under the lock, then the user data (arguments already checked).
    int32_t RegisterCallback(ProgressCallback newCallback, void* newUserData);
    int32_t UnregisterCallback();
    // One progress point: reads the callback once, without the lock.
    void ReportProgress(int32_t percent);

    // Waits `milliseconds` through the pause seam.
    void Pause(uint32_t milliseconds);

    CHostTransport* transport = nullptr;
    CPlatformLock callbackLock;
    std::atomic<ProgressCallback> callback{nullptr};
    std::atomic<void*> userData{nullptr};
    // Odd while a registration changes callback and userData; progress points
    // use it to read the two as one pair without taking the lock.
    std::atomic<uint32_t> callbackSequence{0};
    uint8_t* replyBuffer = nullptr;
    int32_t replyLength = 0;
    PauseSeam pauseSeam;

protected:
    // The transport is bound by the most derived constructor, after its builders exist.
    explicit CBaseEngine(PauseSeam pause);
    void BindTransport(CHostTransport* boundTransport) { transport = boundTransport; }
    // A temporary engine works on the transport of the handle's engine.
    void BorrowTransport(const CBaseEngine& owner) { transport = owner.transport; }
};
