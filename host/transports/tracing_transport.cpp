// Trace lines of the form "   0.004512 W 0x00000000 7: 1D 28 45 02 00 0C 01".
#include "transports/tracing_transport.h"

#include <algorithm>
#include <cstdio>

#include "common/hex_text.h"

namespace prnif {

CTracingTransport::CTracingTransport(CHostTransport* wrapped, std::string innerDescription, TraceSink traceSink,
                                     bool revealSecrets)
    : inner(wrapped), description(std::move(innerDescription)), sink(std::move(traceSink)), reveal(revealSecrets),
      start(std::chrono::steady_clock::now()) {}

void CTracingTransport::Emit(const char* what, uint32_t status, const uint8_t* bytes, size_t size,
                             const std::vector<bool>& masked, bool secret) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char head[32];
    std::snprintf(head, sizeof head, "%11.6f %s ", seconds, what);
    std::string line = head + HexStatus(status);
    if (bytes == nullptr) {
        sink(line);
        return;
    }
    // A secret's length is a secret too: with any part of a secret in the
    // call, the count is hidden, and each run of hidden bytes is one "**".
    const bool hiding = !reveal && secret;
    line += hiding ? std::string(" **:") : ' ' + std::to_string(size) + ':';
    if (size > 0) {
        line += ' ' + Hex(bytes, size, hiding ? masked : std::vector<bool>{});
    }
    sink(line);
}

uint32_t CTracingTransport::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) {
    const uint32_t status = inner->Read(buffer, capacity, count, timeout);
    // Never trust a count beyond the buffer a faulty transport was given.
    const size_t size = count == nullptr || buffer == nullptr ? 0 : std::min<size_t>(*count, capacity);
    const std::vector<bool> masked = replyScanner.Scan(buffer, size);
    // As for writes: one line of nothing but "**" stands for a run of them.
    const bool allHidden = !reveal && size > 0 && std::find(masked.begin(), masked.end(), false) == masked.end();
    if (allHidden && previousReadAllHidden && status == PRNIF_TS_OK) {
        return status;
    }
    previousReadAllHidden = allHidden || (size == 0 && previousReadAllHidden);
    Emit("R", status, buffer == nullptr ? reinterpret_cast<const uint8_t*>("") : buffer, size, masked,
         replyScanner.Touched());
    return status;
}

uint32_t CTracingTransport::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) {
    const uint32_t status = inner->Write(data, size, count, timeout);
    const size_t accepted = count == nullptr || data == nullptr ? 0 : std::min<size_t>(*count, size);
    const std::vector<bool> masked = commandScanner.Scan(data, accepted);
    // A secret sent a few bytes per call would show its length in the number
    // of lines of nothing but "**": after the first, such lines are left out
    // while every call succeeds.
    const bool allHidden = !reveal && accepted > 0 && std::find(masked.begin(), masked.end(), false) == masked.end();
    if (allHidden && previousAllHidden && status == PRNIF_TS_OK) {
        return status;
    }
    previousAllHidden = allHidden;
    Emit("W", status, data == nullptr ? reinterpret_cast<const uint8_t*>("") : data, accepted, masked,
         commandScanner.Touched());
    return status;
}

uint32_t CTracingTransport::GetStatus() {
    const uint32_t status = inner->GetStatus();
    Emit("S", status, nullptr, 0, {}, false);
    return status;
}

uint32_t CTracingTransport::Purge() {
    const uint32_t status = inner->Purge();
    Emit("P", status, nullptr, 0, {}, false);
    return status;
}

} // namespace prnif
