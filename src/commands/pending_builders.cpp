// TEMPORARY until the builder tables land: every builder answers "not supported".
#include "commands/kv_communication_if_setting.h"
#include "commands/kv_custum_value.h"
#include "commands/kv_printer_information.h"
#include "commands/kv_prn_ctrl.h"

// A caller that hands this 0 to SendBuiltCommand gets PRNIF_ERR_BAD_REQUEST before its builder is
// called. The table sources define these same builder members, so a program can link only one of
// the two sets.
uint32_t LookupCommandLength(int32_t, const CommandLengthEntry*) { return 0; }
uint32_t CVANTOCmdBase::FindValue(int32_t, const CommandLengthEntry*) { return 0; }
// Like the other BuildCommand bodies here, touches neither the buffer nor the count, so the
// caller's capacity value stays as it was.
int32_t CKVPRNCtrl::BuildCommand(int32_t, uint8_t*, uint32_t*) { return kBuilderNotSupported; }
uint32_t CKVPRNCtrl::GetCommandLength(int32_t) { return 0; }
int32_t CKVCustumValue::BuildCommand(int32_t, uint8_t*, uint32_t*) { return kBuilderNotSupported; }
uint32_t CKVCustumValue::GetCommandLength(int32_t) { return 0; }
int32_t CKVCommunicationIFSetting::BuildCommand(int32_t, uint8_t*, uint32_t*) { return kBuilderNotSupported; }
uint32_t CKVCommunicationIFSetting::GetCommandLength(int32_t) { return 0; }
int32_t CKVPrinterInformation::BuildCommand(int32_t, uint8_t*, uint32_t*) { return kBuilderNotSupported; }
uint32_t CKVPrinterInformation::GetCommandLength(int32_t) { return 0; }
