// `prnif mode`, `prnif setting-mode` and `prnif command`.
#include <cstdio>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/values.h"
#include "transports/secret_masker.h"
#include "transports/tracing_transport.h"

namespace prnif::cli {

int RunMode(const GlobalOptions& options, const std::string& modeText) {
    const auto mode = ParseInteger(modeText, 0, 255, "mode");
    if (mode != 0 && mode != 18) {
        throw UsageError("mode must be 0 or 18");
    }
    CSession session(options);
    Check(RealtimeModeChange(session.Handle(), static_cast<uint32_t>(mode)), "changing the mode");
    std::printf("mode %lld\n", static_cast<long long>(mode));
    return 0;
}

int RunSettingMode(const GlobalOptions& options, const std::string& action) {
    if (action != "enter" && action != "exit") {
        throw UsageError("setting-mode takes enter or exit");
    }
    CSession session(options);
    if (action == "enter") {
        Check(StartSettingMode(session.Handle()), "entering user setting mode");
        std::printf("user setting mode entered\n");
    } else {
        Check(ExitSettingMode(session.Handle()), "leaving user setting mode");
        std::printf("user setting mode left\n");
    }
    return 0;
}

int RunCommand(const GlobalOptions& options, const std::string& functionText, const std::string& itemText,
               const std::vector<std::string>& hex) {
    const auto function = static_cast<uint8_t>(ParseInteger(functionText, 0, 255, "FN"));
    const auto item = static_cast<uint8_t>(ParseInteger(itemText, 0, 255, "ITEM"));
    const Bytes payload = ParseHex(hex, "the payload");
    if (payload.size() > 65533) {
        throw UsageError("a command carries at most 65533 payload bytes");
    }
    // Building a command needs a handle but no printer: no connection is opened.
    PrnifHandle handle = Initialize(nullptr);
    if (handle == nullptr) {
        throw std::runtime_error("the library could not create its engine (out of memory)");
    }
    Bytes command(7 + payload.size());
    uint32_t length = 0;
    const int32_t result = GetCommand(handle, function, item, payload.empty() ? nullptr : payload.data(),
                                      static_cast<uint32_t>(payload.size()), command.data(),
                                      static_cast<uint32_t>(command.size()), &length);
    Finalize(&handle);
    Check(result, "building the command");
    command.resize(length);
    // A Bluetooth item write of a security item carries a secret.
    std::vector<bool> masked;
    if (!options.reveal) {
        masked = CCommandSecretScanner().Scan(command.data(), command.size());
    }
    std::printf("%s\n", HexWithMask(command.data(), command.size(), masked).c_str());
    return 0;
}

} // namespace prnif::cli
