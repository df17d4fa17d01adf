// CModeChangeEngine: the user-setting-mode transaction operations.
#pragma once

#include "engine/base_engine.h"

class CModeChangeEngine : public CBaseEngine {
protected:
    using CBaseEngine::CBaseEngine;
};
