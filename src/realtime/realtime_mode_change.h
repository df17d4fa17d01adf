// CRealtimeModeChange: a temporary engine for one real-time mode change, and
// the builder and parser of the mode-change command and reply.
#pragma once

#include <cstdint>

#include "commands/byte_list.h"
#include "engine/base_engine.h"

// Appends the 12-byte DLE DC4 mode-change command for mode 0 or 18; false otherwise.
bool BuildModeChangeCommand(uint8_t mode, ByteList& command);
// Finds '7', then '\', then NUL; the text between '\' and NUL goes to `text`.
int32_t ParseModeChangeReply(const ByteList& reply, ByteList& text);

class CRealtimeModeChange : public CBaseEngine {
public:
    explicit CRealtimeModeChange(const CBaseEngine& owner) : CBaseEngine(owner.pauseSeam) { BorrowTransport(owner); }

    int32_t ChangeModeInRealTime(uint8_t mode);
};
