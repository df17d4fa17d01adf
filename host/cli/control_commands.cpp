// `prnif mode`, `prnif setting-mode` and `prnif command`.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/values.h"
#include "cli/write_report.h"
#include "core/setting_mode_session.h"
#include "transports/secret_scanners.h"
#include "transports/tracing_transport.h"

namespace prnif::cli {

namespace {
// Registers three subcommands and runs them. Each Add function binds its arguments to storage held
// by a shared_ptr; the callback given to OnRun captures that pointer, because parsing fills the
// storage after the Add function has returned. The Run functions check their text first and throw
// CUsageError on a bad value, then do the work, and the number they return becomes the exit code.
// RunMode and RunSettingMode work through a CSession, while RunCommand uses only a bare library
// handle.
int RunMode(const GlobalOptions& options, const std::string& mode);
int RunSettingMode(const GlobalOptions& options, const std::string& action);
int RunCommand(const GlobalOptions& options, const std::string& function, const std::string& item,
               const std::vector<std::string>& hex);
} // namespace

void AddModeCommand(CLI::App& app, GlobalOptions& global) {
    auto mode = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("mode", "Change the printer's mode with the real-time command");
    command->add_option("MODE", *mode, "0 or 18")->required();
    OnRun(*command, global, [mode](const GlobalOptions& options) { return RunMode(options, *mode); });
}

void AddSettingModeCommand(CLI::App& app, GlobalOptions& global) {
    auto action = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("setting-mode", "Enter or leave user setting mode");
    command->add_option("ACTION", *action, "enter or exit")->required();
    OnRun(*command, global, [action](const GlobalOptions& options) { return RunSettingMode(options, *action); });
}

void AddCommandCommand(CLI::App& app, GlobalOptions& global) {
    struct Args {
        std::string function;
        std::string item;
        std::vector<std::string> payload;
    };
    auto args = std::make_shared<Args>();
    CLI::App* command = app.add_subcommand("command", "Print the bytes of a user-setting command without sending it");
    command->add_option("FN", args->function, "Function code, 0-255 (decimal or 0xNN)")->required();
    command->add_option("ITEM", args->item, "Item, the first parameter byte, 0-255")->required();
    // Not marked required, so a command without further parameter bytes is valid and arrives as an
    // empty vector.
    command->add_option("HEX", args->payload, "Further parameter bytes in hex");
    OnRun(*command, global, [args](const GlobalOptions& options) {
        // The warning goes to stderr, which leaves only the hex bytes on stdout for a script to
        // read.
        WarnIgnoredPort(options, "command", "it only builds the bytes and sends nothing");
        return RunCommand(options, args->function, args->item, args->payload);
    });
}

namespace {

int RunMode(const GlobalOptions& options, const std::string& modeText) {
    // Any number is read, so that a wrong one is told the two valid modes.
    int64_t mode = -1;
    // When ParseInteger throws CUsageError, mode stays -1 and fails the check below. Text that is
    // no number therefore gets the same message as a wrong number such as 5.
    try {
        mode = ParseInteger(modeText, 0, INT32_MAX, "mode");
    } catch (const CUsageError&) {
    }
    if (mode != 0 && mode != 18) {
        throw CUsageError("mode must be 0 or 18, not \"" + modeText + "\"");
    }
    CSession session(options);
    session.Check(RealtimeModeChange(session.Handle(), static_cast<uint32_t>(mode)), "changing the mode");
    std::printf("mode %lld\n", static_cast<long long>(mode));
    return 0;
}

int RunSettingMode(const GlobalOptions& options, const std::string& action) {
    if (action != "enter" && action != "exit") {
        throw CUsageError("setting-mode takes enter or exit");
    }
    CSession session(options);
    if (action == "enter") {
        // Entering is the command's purpose, so the mode is kept on success;
        // a failed or interrupted enter still tells the printer to leave.
        core::CSettingModeSession mode(session.Link(), {}, session.BarStep());
        // The body is empty because nothing is to be written between entering and the end of the
        // session.
        const core::SessionResult result = mode.Execute([] {}, core::CSettingModeSession::Keep::Mode);
        session.Progress().Finish();
        // The report's code is also the command's exit code, and the confirmation is printed only
        // when it is 0.
        const int code = PrintWriteReport(result);
        if (code == 0) {
            std::printf("user setting mode entered\n");
        }
        return code;
    }
    session.Check(ExitSettingMode(session.Handle()), "leaving user setting mode");
    std::printf("user setting mode left\n");
    return 0;
}

int RunCommand(const GlobalOptions& options, const std::string& functionText, const std::string& itemText,
               const std::vector<std::string>& hex) {
    // The bounds passed here are those of uint8_t, so the narrowing casts lose nothing.
    const auto function = static_cast<uint8_t>(ParseInteger(functionText, 0, 255, "FN"));
    const auto item = static_cast<uint8_t>(ParseInteger(itemText, 0, 255, "ITEM"));
    const Bytes payload = ParseHex(hex, "the payload");
    // This limit also keeps the later casts to uint32_t exact: the largest buffer is 7 + 65533 =
    // 65540 bytes.
    if (payload.size() > 65533) {
        throw CUsageError("a command carries at most 65533 payload bytes");
    }
    // Building a command needs a handle but no printer: no connection is opened.
    PrnifHandle handle = Initialize(nullptr);
    if (handle == nullptr) {
        throw std::runtime_error("the library could not create its engine (out of memory)");
    }
    // Sized before the real length is known: an empty payload gets 7 bytes, a payload of 3 gets
    // 10. GetCommand is given this size and reports the length through its last argument.
    Bytes command(7 + payload.size());
    uint32_t length = 0;
    const int32_t result = GetCommand(handle, function, item, payload.empty() ? nullptr : payload.data(),
                                      static_cast<uint32_t>(payload.size()), command.data(),
                                      static_cast<uint32_t>(command.size()), &length);
    // Released before the result is checked, because an exception from Check would skip this call
    // and leak the handle.
    Finalize(&handle);
    Check(result, "building the command");
    // Cuts the buffer to the reported length, so the scan and the printout below leave out the
    // unused tail.
    command.resize(length);
    // A Bluetooth item write of a security item carries a secret.
    std::vector<bool> masked;
    // With reveal set, the mask stays empty and no scan is made.
    if (!options.reveal) {
        masked = CCommandSecretScanner().Scan(command.data(), command.size());
    }
    std::printf("%s\n", Hex(command.data(), command.size(), masked).c_str());
    return 0;
}

} // namespace

} // namespace prnif::cli
