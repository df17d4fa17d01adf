// CModeChangeEngine, the setting-mode transaction: opening command, enter with acknowledgement,
// the setting commands, leave, and the progress points in between.
#include "engine/mode_change_engine.h"
#include "engine/result_codes.h"

// Runs setting transactions on the printer as a fixed sequence: purge and opening command, enter
// command with its acknowledgement, the caller's commands, leave command. Each step returns a
// result code, and the first failure ends the sequence and is what the caller gets. Table commands
// are sized by id and built through the builder, while the caller's bytes go out as they are. Only
// the enter step reads a reply, which replaces the previous one in the engine's replyBuffer.
int32_t CModeChangeEngine::SendTableCommand(CKVCustumValue* builder, int32_t id) {
    if (builder == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return SendBuiltCommand(*builder, id, CKVCustumValue::GetCommandLength(id));
}

int32_t CModeChangeEngine::PrepareTransaction(CKVPRNCtrl* builder) {
    if (builder == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // A null transport is passed over here; the send below refuses it.
    PurgeTransport();
    return SendBuiltCommand(*builder, kPrnCtrlOpening, CKVPRNCtrl::GetCommandLength(kPrnCtrlOpening));
}

int32_t CModeChangeEngine::EnterUserSettingMode(CKVCustumValue* builder) {
    if (builder == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    int32_t result = SendTableCommand(builder, kCustValueEnterMode);
    if (result != PRNIF_OK) {
        return result;
    }
    result = ReceiveReply(kExchangeMaxPolls);
    if (result != PRNIF_OK) {
        return result;
    }
    // The receive succeeds only with at least one byte stored, so silence has already returned
    // PRNIF_ERR_NO_REPLY; a reply without the acknowledgement ends here.
    return CheckEnterReply(replyBuffer, replyLength) ? PRNIF_OK : PRNIF_ERR_UNEXPECTED_REPLY;
}

int32_t CModeChangeEngine::LeaveUserSettingMode(CKVCustumValue* builder) {
    if (builder == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return SendTableCommand(builder, kCustValueLeaveMode);
}

bool CModeChangeEngine::CheckEnterReply(const uint8_t* reply, int32_t length) {
    if (reply == nullptr || length < 3) {
        return false;
    }
    // The acknowledgement may follow other bytes: in 00 37 20 00 the length is 4, p runs to 1 and
    // matches there. The length check above keeps p + 2 inside the reply.
    for (int32_t p = 0; p <= length - 3; ++p) {
        if (reply[p] == 0x37 && reply[p + 1] == 0x20 && reply[p + 2] == 0x00) {
            return true;
        }
    }
    return false;
}

int32_t CModeChangeEngine::SendInSettingMode(CKVCustumValue* builder, const uint8_t* data, uint32_t size) {
    if (builder == nullptr || data == nullptr || size == 0) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    CKVPRNCtrl printerControl;
    int32_t result = PrepareTransaction(&printerControl);
    if (result != PRNIF_OK) {
        return result;
    }
    ReportProgress(10);
    result = EnterUserSettingMode(builder);
    if (result != PRNIF_OK) {
        // The printer may have entered the mode without its acknowledgement
        // reaching us; the leave command makes sure it is not left there.
        LeaveUserSettingMode(builder);
        // The caller gets the reason the enter step failed; the result of the leave command is
        // dropped so that it cannot replace it.
        return result;
    }
    ReportProgress(30);
    result = SendCommand(data, size);
    if (result != PRNIF_OK) {
        return result;
    }
    ReportProgress(80);
    result = LeaveUserSettingMode(builder);
    if (result != PRNIF_OK) {
        return result;
    }
    ReportProgress(100);
    return PRNIF_OK;
}

int32_t CModeChangeEngine::SendBatchInSettingMode(CKVCustumValue* builder, std::vector<const uint8_t*> commands,
                                                  std::vector<uint32_t> lengths, bool enterMode, bool leaveMode) {
    const size_t count = commands.size();
    // Both lists are indexed together below, so their sizes must match.
    if (builder == nullptr || count != lengths.size() || count == 0) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    // The share of each command in the 90 points after the opening step; 0 from
    // 89 commands on, when every point between commands reads 10.
    const int32_t step = static_cast<int32_t>(90 / (static_cast<uint64_t>(count) + 2));
    CKVPRNCtrl printerControl;
    int32_t result = PrepareTransaction(&printerControl);
    if (result != PRNIF_OK) {
        return result;
    }
    ReportProgress(10);
    // With 3 commands the step is 90 / 5 = 18, so the loop reports 28, 46, 46, 64, 64, 82, and 100
    // follows at the end.
    int32_t percent = 10 + step;
    if (enterMode) {
        result = EnterUserSettingMode(builder);
        if (result != PRNIF_OK) {
            return result;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        ReportProgress(percent);
        // A null pointer or zero length in the lists is refused only here, after the earlier
        // commands have gone out.
        result = SendCommand(commands[i], lengths[i]);
        if (result != PRNIF_OK) {
            return result;
        }
        percent += step;
        ReportProgress(percent);
    }
    if (leaveMode) {
        result = LeaveUserSettingMode(builder);
        if (result != PRNIF_OK) {
            return result;
        }
    }
    ReportProgress(100);
    return PRNIF_OK;
}
