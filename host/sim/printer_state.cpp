// The default state of the simulated printer and item helpers.
#include "sim/printer_state.h"

namespace prnif::sim {

PrinterState DefaultState() {
    PrinterState state;
    state.interfaceSelection = 2;
    state.usbClass = 1;
    state.baudRate = 38400;
    state.serialItems = {{2, 0x01}, {3, 0x02}, {4, 0x03}};
    SetItemText(state, '0', "sim-item-0");
    SetItemText(state, '1', "Simulated Printer");
    // Long enough to travel in two parts of the default part size.
    SetItemText(state, 'A', "simulated item A, long enough for two parts");
    // Separated by 0x1F, which reaches the host as ','.
    SetItemText(state, 'B',
                "b-one\x1F"
                "b-two");
    SetItemText(state, 'I', "1");
    // Sixteen characters: fills the host's 16-byte field without a NUL.
    SetItemText(state, 'Q', "sim-q-0123456789");
    const char securityDefaults[] = "1012345";
    for (uint8_t code = 'R'; code <= 'X'; ++code) {
        state.bluetoothItems[code] = Bytes{static_cast<uint8_t>(securityDefaults[code - 'R'])};
    }
    // No zero byte in either value: a framed reply ends at its first NUL.
    state.interfaceInfoO = {0x0201, 0x0403};
    state.interfaceInfoP = {0x1211, 0x1413};
    return state;
}

std::string ItemText(const PrinterState& state, uint8_t code) {
    auto found = state.bluetoothItems.find(code);
    if (found == state.bluetoothItems.end()) {
        return {};
    }
    return std::string(found->second.begin(), found->second.end());
}

void SetItemText(PrinterState& state, uint8_t code, const std::string& text) {
    state.bluetoothItems[code] = Bytes(text.begin(), text.end());
}

std::string ImpossibleItemValue(uint8_t code, const Bytes& value) {
    if (code == 'A' && value.empty()) {
        return "item A cannot be empty: the printer answers it in parts of at least one byte each, and no command "
               "can give it an empty value";
    }
    return {};
}

std::string ImpossibleState(const PrinterState& state) {
    for (const auto& [code, value] : state.bluetoothItems) {
        if (std::string why = ImpossibleItemValue(code, value); !why.empty()) {
            return why;
        }
    }
    return {};
}

} // namespace prnif::sim
