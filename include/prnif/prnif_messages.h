// Readable messages and names for the result codes of the prnif exports, for
// hosts that show them to people. Header only; not part of the library's exports.
// Both come from PRNIF_RESULT_LIST in prnif.h, the one list of result codes.
#ifndef PRNIF_PRNIF_MESSAGES_H
#define PRNIF_PRNIF_MESSAGES_H

#include <stdint.h>

#include "prnif/prnif.h"

inline const char* PrnifResultMessage(int32_t result) {
    switch (result) {
#define PRNIF_RESULT_MESSAGE_CASE(name, value, message)                                                                \
    case name:                                                                                                         \
        return message;
        PRNIF_RESULT_LIST(PRNIF_RESULT_MESSAGE_CASE)
#undef PRNIF_RESULT_MESSAGE_CASE
    default:
        return "unknown result code";
    }
}

// The enumerator's name ("PRNIF_ERR_NO_REPLY"), or null for a value that is no result code.
inline const char* PrnifResultName(int32_t result) {
    switch (result) {
#define PRNIF_RESULT_NAME_CASE(name, value, message)                                                                   \
    case name:                                                                                                         \
        return #name;
        PRNIF_RESULT_LIST(PRNIF_RESULT_NAME_CASE)
#undef PRNIF_RESULT_NAME_CASE
    default:
        return nullptr;
    }
}

#endif // PRNIF_PRNIF_MESSAGES_H
