// How each kind of failure is reported: its exit code, its stage and the one
// error object of --json.
#include "cli/cli_errors.h"

#include <cstdio>

#include "cli/interruption.h"

namespace prnif::cli {

// Sorts a captured exception by its type into one Failure, and turns a Failure into the object
// that --json prints. The handlers are tried from top to bottom, so CFileError, which derives from
// CUsageError, has to come before it, and std::exception has to come after the specific types.
// ErrorDocument builds the object from a finished Failure, and PrintJsonDocument writes any
// ordered document to stdout.
Failure FailureOf(const std::exception_ptr& thrown, bool interrupted) {
    Failure failure;
    try {
        // Rethrowing is what recovers the exception's real type. The pointer must hold an
        // exception: rethrowing a null one is undefined behaviour.
        std::rethrow_exception(thrown);
    } catch (const CDecidedFailure& error) {
        failure = error.failure;
    } catch (const CFileError& error) {
        failure = {kExitUsage, error.what(), "file", std::nullopt, error.file, error.problems, false};
    } catch (const CUsageError& error) {
        // The last value is helpHint. It is true here, while the other branches that fill in a
        // Failure themselves pass false.
        failure = {kExitUsage, error.what(), "arguments", std::nullopt, {}, nlohmann::json::array(), true};
    } catch (const CInterrupted& error) {
        failure = {kExitInterrupted, error.what(), "interrupted", std::nullopt, {}, nlohmann::json::array(), false};
    } catch (const CConnectFailure& error) {
        // A connect that a stop request cut short is an interruption, not a
        // printer that cannot be reached.
        if (interrupted) {
            failure = {kExitInterrupted,
                       std::string(error.what()) + " (interrupted by " + InterruptSignalName() + ")",
                       "interrupted",
                       std::nullopt,
                       {},
                       nlohmann::json::array(),
                       false};
        } else {
            failure = {kExitConnect, error.what(), "connecting", std::nullopt, {}, nlohmann::json::array(), false};
        }
    } catch (const CResultFailure& error) {
        // The core says how long it waited; the tool names the option.
        failure = {ExitCodeForResult(error.code),
                   error.what() + std::string(ReplyTimeHint(error.code)),
                   error.stage,
                   error.code,
                   {},
                   nlohmann::json::array(),
                   false};
    } catch (const std::exception& error) {
        failure = {kExitFailure, error.what(), "running", std::nullopt, {}, nlohmann::json::array(), false};
    } catch (...) {
        // A thrown object that does not derive from std::exception has no what(), hence the fixed
        // text.
        failure = {kExitFailure, "unexpected failure", "running", std::nullopt, {}, nlohmann::json::array(), false};
    }
    return failure;
}

nlohmann::ordered_json ErrorDocument(const Failure& failure) {
    nlohmann::ordered_json error;
    error["exit"] = failure.exitCode;
    // Tests whether a code is present, not its value, so a stored 0 would still print as 0 and not
    // as null.
    error["result"] = failure.result ? nlohmann::ordered_json(*failure.result) : nlohmann::ordered_json(nullptr);
    error["stage"] = failure.stage;
    error["message"] = failure.message;
    error["file"] = failure.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(failure.file);
    error["problems"] = nlohmann::ordered_json(failure.problems);
    return nlohmann::ordered_json{{"error", error}};
}

void PrintJsonDocument(const nlohmann::ordered_json& document) {
    // With the library's default strict handler, dump would throw on a byte that is not UTF-8, and
    // the report itself would be lost.
    std::printf("%s\n", document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

} // namespace prnif::cli
