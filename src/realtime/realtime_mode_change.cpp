// The real-time mode change: DLE DC4 command for mode 0 or 18, sent with one
// retry, answered within two polls by a reply of the form ... '7' ... '\' text NUL.
#include "realtime/realtime_mode_change.h"

#include <algorithm>

#include "prnif/prnif.h"

namespace {
constexpr int32_t kModeChangeRetryLimit = 1;
constexpr int32_t kModeChangeMaxPolls = 2;
constexpr uint8_t kReplyMarker = 0x37; // '7'
constexpr uint8_t kTextMarker = 0x5C;  // '\'
} // namespace

bool BuildModeChangeCommand(uint8_t mode, ByteList& command) {
    command.clear();
    if (mode != 0 && mode != 18) {
        return false;
    }
    command = {0x10, 0x14, 0x06, 0x00, mode, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
    return true;
}

int32_t ParseModeChangeReply(const ByteList& reply, ByteList& text) {
    text.clear();
    if (reply.empty()) {
        return PRNIF_ERR_BAD_BUFFER;
    }
    const auto marker = std::find(reply.begin(), reply.end(), kReplyMarker);
    if (marker == reply.end()) {
        return PRNIF_ERR_MALFORMED_REPLY;
    }
    const auto textStart = std::find(marker + 1, reply.end(), kTextMarker);
    if (textStart == reply.end()) {
        return PRNIF_ERR_MALFORMED_REPLY;
    }
    const auto textEnd = std::find(textStart + 1, reply.end(), uint8_t{0});
    if (textEnd == reply.end()) {
        return PRNIF_ERR_MALFORMED_REPLY;
    }
    text.assign(textStart + 1, textEnd);
    return PRNIF_OK;
}

// Every reply of the right form counts as success whatever its text: the printer
// reports its new state there, and nothing defines a text that means refusal.
int32_t CRealtimeModeChange::ChangeModeInRealTime(uint8_t mode) {
    ByteList command;
    if (!BuildModeChangeCommand(mode, command)) {
        return PRNIF_ERR_BAD_BUFFER;
    }
    uint32_t written = 0;
    int32_t result = SendBytes(command.data(), static_cast<uint32_t>(command.size()), &written, kModeChangeRetryLimit);
    if (result != PRNIF_OK) {
        return result;
    }
    result = ReceiveReply(kModeChangeMaxPolls);
    if (result != PRNIF_OK) {
        return result;
    }
    const ByteList reply(ReplyBytes(), ReplyBytes() + ReplyLength());
    ByteList text;
    return ParseModeChangeReply(reply, text);
}
