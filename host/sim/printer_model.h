// What the simulated printer does with each command it understands: the
// user-setting-mode rule, the settings it stores, the replies it gives and the
// item 'A' transfer. Bytes on a line, reply timing and faults are the
// concern of CSimulatedPrinter, which owns the model.
#pragma once

#include <functional>
#include <string>

#include "sim/command_parser.h"
#include "sim/printer_state.h"
#include "sim/sim_options.h"

namespace prnif::sim {

// Where the model's replies and log lines go.
struct ModelOutput {
    // A reply and how the log describes it.
    std::function<void(const Bytes& reply, const std::string& description)> reply;
    std::function<void(const std::string& line)> log;
};

class CPrinterModel {
public:
    // `options` (item 'A' part size, whether secrets are logged) is read at
    // each command and must outlive the model.
    CPrinterModel(PrinterState initial, const SimOptions& options, ModelOutput output);

    void Handle(const Command& command);

    const PrinterState& State() const { return state; }
    // Throws std::invalid_argument for a state no printer can hold.
    void SetState(const PrinterState& newState);

private:
    enum class TransferState { None, AwaitingAck, AwaitingCancel };

    void HandleUserSetting(const Command& command);
    void HandleCustomValueWrite(const Command& command);
    void HandleSerialSet(const Command& command);
    void HandleBluetoothSet(const Command& command);
    void HandleUsbClassSet(const Command& command);
    void HandlePrinterInformation(const Command& command);
    void HandleModeChange(const Command& command);
    void HandleAck();
    void HandleCancel();
    void AnswerBluetoothItem(uint8_t code);
    void SendNextItemAPart();
    bool SettingAllowed(const std::string& what);
    std::string ShowItemValue(uint8_t code, const Bytes& value) const;
    void Reply(const Bytes& bytes, const std::string& description) { output.reply(bytes, description); }
    void Log(const std::string& line) { output.log(line); }

    PrinterState state;
    const SimOptions& options;
    ModelOutput output;
    TransferState transfer = TransferState::None;
    Bytes itemAText;
    size_t itemAOffset = 0;
    uint32_t itemAPart = 0;
};

} // namespace prnif::sim
