// Readable messages and names for the result codes of the prnif exports, for
// hosts that show them to people. Header only; not part of the library's exports.
// Both come from PRNIF_RESULT_LIST in prnif.h, the one list of result codes.
#ifndef PRNIF_PRNIF_MESSAGES_H
#define PRNIF_PRNIF_MESSAGES_H

#include <stddef.h>
#include <stdint.h>

#include "prnif/prnif.h"

// C hosts get a copy per translation unit; C++ hosts one inline function.
#ifdef __cplusplus
#define PRNIF_MESSAGES_INLINE inline
#else
#define PRNIF_MESSAGES_INLINE static inline
#endif

PRNIF_MESSAGES_INLINE const char* PrnifResultMessage(int32_t result) {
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
PRNIF_MESSAGES_INLINE const char* PrnifResultName(int32_t result) {
    switch (result) {
#define PRNIF_RESULT_NAME_CASE(name, value, message)                                                                   \
    case name:                                                                                                         \
        return #name;
        PRNIF_RESULT_LIST(PRNIF_RESULT_NAME_CASE)
#undef PRNIF_RESULT_NAME_CASE
    default:
        return NULL;
    }
}

#undef PRNIF_MESSAGES_INLINE

#endif // PRNIF_PRNIF_MESSAGES_H
