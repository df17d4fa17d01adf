// Bounding the library's exchanges in time, and ending them on an interruption.
#include "transports/exchange_guard.h"

#include <algorithm>

namespace prnif {

CExchangeGuard::CExchangeGuard(CTransportBase* wrapped, std::chrono::milliseconds reply,
                               const std::atomic<bool>* interruptFlag)
    : inner(wrapped), replyTime(reply), interrupt(interruptFlag) {}

bool CExchangeGuard::Interrupted() const {
    return honourInterrupt && !finalDeadline && interrupt != nullptr && interrupt->load();
}

bool CExchangeGuard::PastFinalDeadline() const {
    return finalDeadline && Clock::now() >= *finalDeadline;
}

uint32_t CExchangeGuard::Fail(Cut why) {
    cut = why;
    return kCutStatus;
}

uint32_t CExchangeGuard::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) {
    if (count != nullptr) {
        *count = 0;
    }
    if (Interrupted()) {
        return Fail(Cut::Interrupted);
    }
    if (PastFinalDeadline() || (lastActivity && Clock::now() - *lastActivity > replyTime)) {
        // A read that completes with nothing ends the library's polling: the
        // library reports no reply (PRNIF_ERR_NO_REPLY), or parses the part that came.
        cut = Cut::Deadline;
        if (!answeredSinceWrite && !silenceCounted) {
            silenceCounted = true;
            ++unansweredInARow;
        }
        return PRNIF_TS_OK;
    }
    const uint32_t status = inner->Read(buffer, capacity, count, timeout);
    if (count != nullptr && *count > 0) {
        lastActivity = Clock::now();
        const size_t got = std::min<size_t>(*count, capacity);
        bytesReceived += got;
        const size_t room = kReplyKept - lastReply.size();
        lastReply.insert(lastReply.end(), buffer, buffer + std::min(got, room));
        lastReplyCut = lastReplyCut || got > room;
        answeredSinceWrite = true;
        unansweredInARow = 0;
    }
    // A reply that completed is handed over even when an interruption came
    // meanwhile; a wait that an interruption ended is not polled again.
    if ((status == PRNIF_TS_NO_DATA || status == PRNIF_TS_MORE_DATA) && Interrupted()) {
        return Fail(Cut::Interrupted);
    }
    return status;
}

uint32_t CExchangeGuard::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) {
    if (PastFinalDeadline()) {
        if (count != nullptr) {
            *count = 0;
        }
        return Fail(Cut::Deadline);
    }
    const uint32_t status = inner->Write(data, size, count, timeout);
    if (count != nullptr && *count > 0) {
        bytesSent += std::min(*count, size);
        lastActivity = Clock::now();
        lastReply.clear();
        lastReplyCut = false;
        answeredSinceWrite = false;
        silenceCounted = false;
        RecordWritten(data, std::min(*count, size));
    }
    return status;
}

uint32_t CExchangeGuard::GetStatus() {
    // The library asks once before every send: refusing here means no byte
    // of that command goes out.
    if (Interrupted()) {
        return Fail(Cut::Interrupted);
    }
    if (PastFinalDeadline()) {
        return Fail(Cut::Deadline);
    }
    const uint32_t status = inner->GetStatus();
    commandOpen = status == PRNIF_TS_OK;
    return status;
}

void CExchangeGuard::RecordWritten(const uint8_t* data, uint32_t size) {
    if (commandOpen) {
        commandOpen = false;
        if (commands.size() == kCommandsKept) {
            commandsCut = true;
            return;
        }
        commands.emplace_back();
    } else if (commands.empty() || commandsCut) {
        return;
    }
    std::vector<uint8_t>& command = commands.back();
    const size_t room = kCommandBytesKept - std::min(kCommandBytesKept, command.size());
    command.insert(command.end(), data, data + std::min<size_t>(size, room));
}

void CExchangeGuard::BeginCommandRecord() {
    commands.clear();
    commandsCut = false;
    commandOpen = false;
}

uint32_t CExchangeGuard::Purge() {
    return inner->Purge();
}

CExchangeGuard::Cut CExchangeGuard::TakeCut() {
    const Cut taken = cut;
    cut = Cut::None;
    return taken;
}

void CExchangeGuard::BeginFinalExchange(std::chrono::milliseconds budget) {
    finalDeadline = Clock::now() + budget;
    lastActivity.reset();
}

} // namespace prnif
