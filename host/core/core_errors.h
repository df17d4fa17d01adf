// The ways a host operation fails, and the exit codes that tell them apart:
// bad arguments (before any traffic), no connection, a result code from the
// library with what the host was doing, and an interruption.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace prnif::core {

constexpr int kExitFailure = 1;       // any other failure
constexpr int kExitUsage = 2;         // bad arguments; nothing was sent
constexpr int kExitConnect = 3;       // the connection could not be opened
constexpr int kExitNoReply = 4;       // the printer did not answer
constexpr int kExitPartialWrite = 5;  // some items were written and others not
constexpr int kExitInterrupted = 130; // stopped by a signal or the user; the printer told to leave the mode

class CUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The printer's connection could not be opened.
class CConnectFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A result code other than PRNIF_OK from an export, with what the host was
// doing (`stage`, e.g. "writing the baud rate").
class CResultFailure : public std::runtime_error {
public:
    CResultFailure(const std::string& stage, int32_t resultCode, const std::string& detail = {});
    int32_t code;
    std::string stage;
};

// Thrown where a stop request is noticed between two exchanges; the message
// says who asked ("interrupted by SIGINT").
class CInterrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws CResultFailure unless `result` is PRNIF_OK.
void Check(int32_t result, const std::string& what);

// "result -64: no reply from the printer"
std::string DescribeResult(int32_t result);

// The exit code of a failed result: no reply, or any other failure.
int ExitCodeForResult(int32_t result);

} // namespace prnif::core
