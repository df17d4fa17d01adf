// The two ways a prnif command fails: bad arguments (exit 2, before any
// traffic) and a failure while talking to the printer (exit 1).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace prnif::cli {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class CUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A result code other than PRNIF_OK from an export, with what the tool was doing.
class CResultFailure : public std::runtime_error {
public:
    CResultFailure(const std::string& what, int32_t resultCode);
    int32_t code;
};

// Throws CResultFailure unless `result` is PRNIF_OK.
void Check(int32_t result, const std::string& what);

// "result -64: no reply from the printer"
std::string DescribeResult(int32_t result);

} // namespace prnif::cli
