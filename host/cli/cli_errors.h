// The tool's failures and exit codes are the host core's.
#pragma once

#include "core/core_errors.h"

namespace prnif::cli {

using core::CConnectFailure;
using core::Check;
using core::CInterrupted;
using core::CResultFailure;
using core::CUsageError;
using core::DescribeResult;
using core::ExitCodeForResult;
using core::kExitConnect;
using core::kExitFailure;
using core::kExitInterrupted;
using core::kExitNoReply;
using core::kExitPartialWrite;
using core::kExitUsage;

// A usage error whose JSON document the command has already printed on
// stdout: main adds no error object of its own.
class CUsageErrorShownAsJson : public CUsageError {
public:
    using CUsageError::CUsageError;
};

} // namespace prnif::cli
