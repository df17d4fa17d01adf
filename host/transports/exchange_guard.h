// CExchangeGuard: a decorator that bounds every exchange of the library in time
// and ends it early when the tool is interrupted. The library polls a silent
// printer fifty more times, 100 ms apart, after the transport's own wait; the
// guard fails the next call once the reply time has passed, so a no-reply costs
// the reply time and one pause, not five seconds more.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "transports/transport_base.h"

namespace prnif {

class CExchangeGuard : public CTransportBase {
public:
    // Why the guard failed a call.
    enum class Cut { None, Deadline, Interrupted };

    // `inner` is borrowed and must outlive the guard. `replyTime`: how long
    // after the last command written or byte received the printer may take; a
    // Read after that fails. `interrupt` (may be null): once it is set, a send
    // that has not begun (its GetStatus) and every Read fail at once; a write
    // already under way is let through, so no command is cut in half.
    CExchangeGuard(CTransportBase* inner, std::chrono::milliseconds replyTime, const std::atomic<bool>* interrupt);

    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override;
    uint32_t Purge() override;
    std::string Describe() const override { return inner->Describe(); }
    std::string ReplyFault() const override { return inner->ReplyFault(); }

    // Every byte read since the last command was written (at most
    // kReplyKept; a longer reply sets LastReplyCut): the raw reply, for a host
    // that checks what the library hands over without its header.
    const std::vector<uint8_t>& LastReply() const { return lastReply; }
    bool LastReplyCut() const { return lastReplyCut; }
    static constexpr size_t kReplyKept = 1 << 16;

    // Every byte the line took since the guard was made, failed writes'
    // accepted bytes included: how far a call of several commands got.
    uint64_t BytesSent() const { return bytesSent; }
    // Every byte the line delivered since the guard was made.
    uint64_t BytesReceived() const { return bytesReceived; }
    // What made the guard fail a call since the last TakeCut, left in place.
    Cut PendingCut() const { return cut; }

    // What made the guard fail a call since the last TakeCut (None: nothing did).
    Cut TakeCut();
    // From now on the interrupt is not looked at, and every call fails once
    // `budget` has passed: the one exchange still wanted after an interruption
    // or a failure, telling the printer to leave user setting mode.
    void BeginFinalExchange(std::chrono::milliseconds budget);
    // While false, the interrupt is not looked at: for a library call that
    // must run to its end to leave the printer in a known state (it is still
    // bounded by the reply time).
    void SetInterruptible(bool interruptible) { honourInterrupt = interruptible; }

    // The commands sent since the last BeginCommandRecord, in order: each holds
    // the first kCommandBytesKept bytes of it that went out (the library asks
    // for the status once before every command, so a status call that passes
    // begins the next one). Past kCommandsKept commands, CommandRecordCut.
    void BeginCommandRecord();
    const std::vector<std::vector<uint8_t>>& CommandRecord() const { return commands; }
    bool CommandRecordCut() const { return commandsCut; }
    static constexpr size_t kCommandBytesKept = 8;
    static constexpr size_t kCommandsKept = 64;

    // How many exchanges in a row ended without a byte of answer: a read that
    // ran out of reply time with nothing received since the last command.
    // Any byte received sets it back to 0.
    int UnansweredInARow() const { return unansweredInARow; }

    // The status of a call the guard fails (the library reports it as
    // PRNIF_ERR_UNKNOWN). A Read past the reply time instead completes with no
    // bytes, so that the library reports no reply (PRNIF_ERR_NO_REPLY) as it
    // would after its polls.
    static constexpr uint32_t kCutStatus = PRNIF_TS_FAILURE;

private:
    using Clock = std::chrono::steady_clock;
    bool Interrupted() const;
    bool PastFinalDeadline() const;
    uint32_t Fail(Cut why);
    void RecordWritten(const uint8_t* data, uint32_t size);

    CTransportBase* inner;
    std::chrono::milliseconds replyTime;
    const std::atomic<bool>* interrupt;
    std::optional<Clock::time_point> lastActivity; // last command written or byte received
    std::optional<Clock::time_point> finalDeadline;
    Cut cut = Cut::None;
    bool honourInterrupt = true;
    std::vector<uint8_t> lastReply;
    bool lastReplyCut = false;
    std::vector<std::vector<uint8_t>> commands;
    bool commandsCut = false;
    bool commandOpen = false; // the status call passed: the next bytes written start a command
    bool answeredSinceWrite = false;
    bool silenceCounted = false; // this exchange's silence is counted already
    int unansweredInARow = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
};

} // namespace prnif
