// Transport statuses in words, for messages and traces.
#include "transports/transport_status.h"

#include "common/hex_text.h"
#include "prnif/prnif.h"

namespace prnif {

// Turns a transport status into a short phrase for messages and traces. The status is a plain
// 32-bit number, so a value outside the table still gets text: "status " followed by what
// HexStatus makes of it, and the result is never empty.
std::string DescribeTransportStatus(uint32_t status) {
    switch (status) {
    case PRNIF_TS_OK:
        return "ok";
    case PRNIF_TS_CONNECTION_1:
        return "connection lost";
    case PRNIF_TS_CONNECTION_2:
        return "device gone";
    case PRNIF_TS_NO_DATA:
        return "nothing arrived";
    case PRNIF_TS_NO_MEMORY:
        return "out of memory";
    case PRNIF_TS_WRITE_BUSY:
        return "busy";
    case PRNIF_TS_BAD_BUFFER:
        return "bad buffer";
    case PRNIF_TS_MORE_DATA:
        return "more to come";
    case PRNIF_TS_FAILURE:
        return "failure";
    default:
        return "status " + HexStatus(status);
    }
}

} // namespace prnif
