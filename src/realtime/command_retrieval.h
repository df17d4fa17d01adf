// Command retrieval: the bytes of any user-setting command, handed to the host
// without being sent.
#pragma once

#include <cstdint>

// Assembles 1D 28 45 pL pH fn item payload into `buffer`. The payload takes part
// only when its pointer is not null and its length not 0. PRNIF_ERR_BAD_BUFFER
// for a null buffer, a capacity of 0 or a payload too long for the length bytes;
// PRNIF_ERR_OUTPUT_TOO_SMALL when the command does not fit, with its length stored.
int32_t RetrieveUserSettingCommand(uint8_t functionCode, uint8_t item, const uint8_t* payload, uint32_t payloadLength,
                                   uint8_t* buffer, uint32_t capacity, uint32_t* length);
