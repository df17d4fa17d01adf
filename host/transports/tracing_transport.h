// A tracing decorator: forwards every call to the transport it wraps and
// writes one line per call with a time stamp, the status and the bytes in hex.
// The values of the Bluetooth security items are shown as "**" unless revealed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "transports/secret_scanners.h"
#include "transports/transport_base.h"

namespace prnif {

using TraceSink = std::function<void(const std::string& line)>;

class CTracingTransport : public CTransportBase {
public:
    // `inner` is borrowed and must outlive the decorator.
    CTracingTransport(CHostTransport* inner, std::string innerDescription, TraceSink sink, bool revealSecrets);

    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override;
    uint32_t Purge() override;
    std::string Describe() const override { return description; }

private:
    // `secret`: the call carried part of a secret item's command or reply.
    void Emit(const char* what, uint32_t status, const uint8_t* bytes, size_t size, const std::vector<bool>& masked,
              bool secret);

    CHostTransport* inner;
    std::string description;
    TraceSink sink;
    bool reveal;
    std::chrono::steady_clock::time_point start;
    CCommandSecretScanner commandScanner;
    CReplySecretScanner replyScanner;
    bool previousAllHidden = false;     // the last write line shown was nothing but "**"
    bool previousReadAllHidden = false; // the same for reads (empty reads between them aside)
};

} // namespace prnif
