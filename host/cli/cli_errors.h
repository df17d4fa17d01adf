// The tool's failures and exit codes (the host core's), and the one error
// object every command prints with --json when it fails.
#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/core_errors.h"
#include "prnif/prnif.h"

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

// A file the command was given (a settings file, a ports file) that cannot be
// used: exit 2 like a usage error, before any traffic, but with no pointer to
// the help, since the command line was right. `problems` holds what is wrong
// inside a settings file, by JSON path ([{"path", "message"}]).
class CFileError : public CUsageError {
public:
    explicit CFileError(const std::string& message, std::string fileName = {},
                        nlohmann::json fileProblems = nlohmann::json::array())
        : CUsageError(message), file(std::move(fileName)), problems(std::move(fileProblems)) {}
    std::string file;
    nlohmann::json problems;
};

// One failure as the tool reports it: on stderr as "prnif: MESSAGE", with
// --json also as the error object on stdout.
struct Failure {
    int exitCode = kExitFailure;
    std::string message;
    std::string stage;             // arguments, file, connecting, interrupted, running, or the step
    std::optional<int32_t> result; // the library's result code, when the failure is one
    std::string file;              // the file that could not be used; empty: none
    nlohmann::json problems = nlohmann::json::array();
    bool helpHint = false; // a mistake on the command line: the help says how to write it
};

// A failure the command has already given its exit code and stage (`check`
// reports a printer it cannot reach as exit 1, since its 3 means "differs").
class CDecidedFailure : public std::runtime_error {
public:
    explicit CDecidedFailure(Failure decided) : std::runtime_error(decided.message), failure(std::move(decided)) {}
    Failure failure;
};

// What a failure thrown by a command means. `interrupted`: a stop request had
// arrived, so a connect it cut short is an interruption.
Failure FailureOf(const std::exception_ptr& thrown, bool interrupted);

// {"error": {"exit", "result", "stage", "message", "file", "problems"}}, every
// key always present (docs/json.md).
nlohmann::ordered_json ErrorDocument(const Failure& failure);

// Prints `document` on stdout, indented, with bytes that are not UTF-8
// replaced, and flushes it.
void PrintJsonDocument(const nlohmann::ordered_json& document);

// The tool's hint after a printer that did not answer in its reply time: the
// core's message says how long it waited, the tool names the option.
inline const char* ReplyTimeHint(int32_t result) {
    return result == PRNIF_ERR_NO_REPLY ? "; --timeout MS gives the printer longer" : "";
}

// The tool's way out of user setting mode, after a session that could not
// tell the printer to leave it.
inline const char* LeaveHint(bool leaveFailed) {
    return leaveFailed ? ": run `prnif setting-mode exit`" : "";
}

// The tool's way to force a write the rules allow only when forced.
inline const char* ForceHint(bool forceable) {
    return forceable ? "; give --force to write it anyway" : "";
}

} // namespace prnif::cli
