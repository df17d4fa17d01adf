// Fixed tables from transport statuses and builder statuses to result codes,
// searched by exact value; anything not listed is PRNIF_ERR_UNKNOWN.
#include "engine/result_codes.h"

#include "prnif/prnif.h"

namespace {
struct TransportStatusRow {
    uint32_t status;
    int32_t result;
};

// 0x8000000D ("more is coming") is deliberately absent: it is handled by the
// polling loop and counts as a failure of no listed kind everywhere else.
constexpr TransportStatusRow kTransportStatusTable[] = {
    {0x00000000u, PRNIF_OK},
    {0x80000000u, PRNIF_ERR_UNKNOWN},
    {0x80000001u, PRNIF_ERR_CONNECTION},
    {0x80000002u, PRNIF_ERR_CONNECTION},
    {0x80000003u, PRNIF_ERR_NO_REPLY},
    {0x80000004u, PRNIF_ERR_NO_MEMORY},
    {0x80000005u, PRNIF_ERR_UNEXPECTED_REPLY},
    {0x80000006u, PRNIF_ERR_UNEXPECTED_REPLY},
    {0x80000007u, PRNIF_ERR_UNEXPECTED_REPLY},
    {0x80000008u, PRNIF_ERR_UNEXPECTED_REPLY},
    {0x80000009u, PRNIF_ERR_UNEXPECTED_REPLY},
    {0x8000000Au, PRNIF_ERR_UNEXPECTED_REPLY},
    {0x8000000Bu, PRNIF_ERR_BUSY},
    {0x8000000Cu, PRNIF_ERR_BAD_BUFFER},
};

// Indexed by builder status, kBuilderOk to kBuilderWrongReply.
constexpr int32_t kBuilderStatusTable[] = {
    PRNIF_OK,                   // kBuilderOk
    PRNIF_ERR_BAD_REQUEST,      // kBuilderBadArgument
    PRNIF_ERR_NO_MEMORY,        // kBuilderNoMemory
    PRNIF_ERR_BUFFER_TOO_SMALL, // kBuilderBufferTooSmall
    PRNIF_ERR_NOT_SUPPORTED,    // kBuilderNotSupported
    PRNIF_ERR_BUILDER_5,        // kBuilderStatus5
    PRNIF_ERR_MALFORMED_REPLY,  // kBuilderMalformedReply
    PRNIF_ERR_BUILDER_7,        // kBuilderStatus7
    PRNIF_ERR_TOO_MANY_ITEMS,   // kBuilderTooManyItems
    PRNIF_ERR_UNEXPECTED_REPLY, // kBuilderWrongReply
};
} // namespace

int32_t MapTransportStatus(uint32_t status) {
    for (const TransportStatusRow& row : kTransportStatusTable) {
        if (row.status == status) {
            return row.result;
        }
    }
    return PRNIF_ERR_UNKNOWN;
}

int32_t MapBuilderStatus(int32_t status) {
    constexpr int32_t kCount = static_cast<int32_t>(sizeof(kBuilderStatusTable) / sizeof(kBuilderStatusTable[0]));
    if (status < 0 || status >= kCount) {
        return PRNIF_ERR_UNKNOWN;
    }
    return kBuilderStatusTable[status];
}
