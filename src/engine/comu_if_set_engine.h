// CComuIFSetEngine: the engine behind the host's handle.
#pragma once

#include "commands/kv_communication_if_setting.h"
#include "engine/cust_value_base_engine.h"

// Sends mode-change and interface-setting commands over one transport, which the base destructor
// does not delete and which must therefore outlive the engine's use of it.
class CComuIFSetEngine : public CCustValueBaseEngine {
public:
    explicit CComuIFSetEngine(CHostTransport* boundTransport, PauseSeam pause = PlatformPauseSeam())
        : CCustValueBaseEngine(pause) {
        BindTransport(boundTransport);
    }

    CKVCommunicationIFSetting ifSettingBuilder;
};
