// CCustValueBaseEngine: adds the customized-value builder used for entering
// and leaving user setting mode.
#pragma once

#include "commands/kv_custum_value.h"
#include "engine/mode_change_engine.h"

class CCustValueBaseEngine : public CModeChangeEngine {
public:
    CKVCustumValue custValueBuilder;

protected:
    using CModeChangeEngine::CModeChangeEngine;
};
