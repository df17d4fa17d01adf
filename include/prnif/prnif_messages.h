// Readable messages for the result codes of the prnif exports, for hosts that
// show them to people. Header only; not part of the library's exports.
#ifndef PRNIF_PRNIF_MESSAGES_H
#define PRNIF_PRNIF_MESSAGES_H

#include <stdint.h>

#include "prnif/prnif.h"

inline const char* PrnifResultMessage(int32_t result) {
    switch (result) {
    case PRNIF_OK:
        return "success";
    case PRNIF_ERR_BUILDER_5:
        return "internal command builder failure (status 5)";
    case PRNIF_ERR_BUFFER_TOO_SMALL:
        return "a command did not fit its buffer";
    case PRNIF_ERR_BUILDER_7:
        return "internal command builder failure (status 7)";
    case PRNIF_ERR_NO_MEMORY:
        return "out of memory";
    case PRNIF_ERR_UNEXPECTED_REPLY:
        return "the printer did not answer as expected";
    case PRNIF_ERR_CONNECTION:
        return "the connection to the printer failed";
    case PRNIF_ERR_NO_REPLY:
        return "no reply from the printer";
    case PRNIF_ERR_BUSY:
        return "the connection stayed busy";
    case PRNIF_ERR_BAD_BUFFER:
        return "missing or empty buffer or data, or a value the command cannot carry";
    case PRNIF_ERR_OUTPUT_TOO_SMALL:
        return "the result does not fit the buffer";
    case PRNIF_ERR_MALFORMED_REPLY:
        return "the printer's reply is malformed";
    case PRNIF_ERR_TOO_MANY_ITEMS:
        return "too many items for one command";
    case PRNIF_ERR_NOT_SUPPORTED:
        return "the command is not supported";
    case PRNIF_ERR_BAD_REQUEST:
        return "the request cannot be formed (a value or selection is not valid)";
    case PRNIF_ERR_MISSING_INPUT:
        return "a required input is missing";
    case PRNIF_ERR_UNKNOWN:
        return "unexpected failure";
    default:
        return "unknown result code";
    }
}

#endif // PRNIF_PRNIF_MESSAGES_H
