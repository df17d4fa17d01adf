// The ways a prnif command fails: bad arguments (exit 2, before any traffic),
// no connection, a failure while talking to the printer, and the exit codes
// that tell them apart.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace prnif::cli {

constexpr int kExitFailure = 1;      // any other failure
constexpr int kExitUsage = 2;        // bad arguments; nothing was sent
constexpr int kExitConnect = 3;      // the connection could not be opened
constexpr int kExitNoReply = 4;      // the printer did not answer
constexpr int kExitPartialWrite = 5; // some items were written and others not
// 130: interrupted by SIGINT, SIGTERM or SIGHUP (kExitInterrupted, interruption.h)

class CUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A usage error whose JSON document the command has already printed on
// stdout: main adds no error object of its own.
class CUsageErrorShownAsJson : public CUsageError {
public:
    using CUsageError::CUsageError;
};

// The connection named by --port could not be opened.
class CConnectFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A result code other than PRNIF_OK from an export, with what the tool was doing
// (`stage`, e.g. "writing the baud rate").
class CResultFailure : public std::runtime_error {
public:
    CResultFailure(const std::string& stage, int32_t resultCode, const std::string& detail = {});
    int32_t code;
    std::string stage;
};

// Throws CResultFailure unless `result` is PRNIF_OK.
void Check(int32_t result, const std::string& what);

// "result -64: no reply from the printer"
std::string DescribeResult(int32_t result);

// The exit code of a failed result: no reply, or any other failure.
int ExitCodeForResult(int32_t result);

} // namespace prnif::cli
