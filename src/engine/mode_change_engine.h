// CModeChangeEngine: the user-setting-mode transaction. Settings are written to
// the printer between the opening command, an acknowledged "enter user setting
// mode" and a "leave user setting mode", with progress reported along the way.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/kv_custum_value.h"
#include "commands/kv_prn_ctrl.h"
#include "engine/base_engine.h"

class CModeChangeEngine : public CBaseEngine {
public:
    // Builds customized-value command `id` and sends it; no reply is read.
    int32_t SendTableCommand(CKVCustumValue* builder, int32_t id);
    // Purges the transport and sends printer-control command 20 (kPrnCtrlOpening), the opening
    // string ESC S, GS T 0, ESC a 0, ESC ! 0; no reply is read.
    int32_t PrepareTransaction(CKVPRNCtrl* builder);
    // Sends command 40 and requires the printer's acknowledgement '7', space, NUL.
    int32_t EnterUserSettingMode(CKVCustumValue* builder);
    // Sends command 41; the printer does not answer it.
    int32_t LeaveUserSettingMode(CKVCustumValue* builder);
    // One command inside a full transaction; reports 10, 30, 80 and 100.
    int32_t SendInSettingMode(CKVCustumValue* builder, const uint8_t* data, uint32_t size);
    // A list of commands inside a transaction; the enter and leave commands are
    // sent only when their flag is set. The lists are taken by value: the
    // operation works on its own copies, which are released on every path. The
    // command bytes stay the caller's.
    int32_t SendBatchInSettingMode(CKVCustumValue* builder, std::vector<const uint8_t*> commands,
                                   std::vector<uint32_t> lengths, bool enterMode, bool leaveMode);
    // True when the reply holds 0x37 0x20 0x00 at any position.
    static bool CheckEnterReply(const uint8_t* reply, int32_t length);

protected:
    using CBaseEngine::CBaseEngine;
};
