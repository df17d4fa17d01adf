// Asking a connection whether a printer is on it, with one read that changes
// nothing: the interface selection (customized setting 10), through the
// library's exports as any host would. A printer that answers it is asked
// for Bluetooth item 1, its name, too.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/hex_text.h"
#include "prnif/prnif.h"

namespace prnif::find {

using Milliseconds = std::chrono::milliseconds;

enum class ProbeOutcome {
    Confirmed, // the reply parsed as the printer's answer
    Silent,    // nothing came back in time
    Garbled,   // bytes came back, but no answer of the printer's form
    Closed,    // the peer closed the connection at once, before a byte (a printer busy with another client)
    Failed,    // the connection failed
};

// "confirmed", "silent", "garbled", "closed", "failed"
const char* ProbeOutcomeName(ProbeOutcome outcome);

// What is said of a printer that closed the connection before a byte, in
// find's lists and on a fleet's lines.
constexpr const char* kClosedAtOnceText = "closed the connection at once (busy with another client?)";

struct PrinterAnswer {
    uint16_t interfaceSelection = 0;
    std::optional<std::string> name; // Bluetooth item 1, when the printer has one
};

struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::Failed;
    // The outcome's own result code: PRNIF_OK confirmed, PRNIF_ERR_NO_REPLY
    // silent, PRNIF_ERR_MALFORMED_REPLY (or the library's own refusal of the
    // reply) garbled, PRNIF_ERR_CONNECTION closed or failed.
    int32_t result = 0;
    uint32_t bytesHeard = 0; // bytes the connection delivered during that read
    PrinterAnswer answer;    // when confirmed
};

struct ProbeLimits {
    // The whole probe ends after this long at the latest: once it has passed,
    // the connection answers every further read with a failure, so the
    // library's own polling cannot stretch it.
    Milliseconds deadline{1000};
    bool readName = true;
    // How many bytes a second the line carries (a serial line's rate over its
    // bits per character), 0 for a fast one: a read takes no more than the
    // line can deliver before the deadline, so that a line full of noise
    // cannot keep one read going past it.
    uint32_t lineBytesPerSecond = 0;
    // Drop what has arrived before the first query: on a line that carried an
    // earlier query (a serial port tried at another rate) a late answer to it
    // must not pass for this one's. A fresh network connection keeps what it
    // received, so that a service that greets on connect is heard.
    bool purgeFirst = false;
};

// Probes through `transport`, which should be opened with a reply time-out
// well below the deadline: a read that has heard nothing ends the probe (the
// library does not poll again). Never throws.
ProbeResult ProbePrinter(CHostTransport& transport, const ProbeLimits& limits);

// A printer's text in double quotes, as the tool shows every text.
inline std::string QuotedName(const std::string& text) {
    return QuotedText(std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace prnif::find
