// The simulated printer's settings: what it reports to queries and what its
// setting commands change. Loaded from a small default, from code or from JSON.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace prnif::sim {

using Bytes = std::vector<uint8_t>;

// The two 16-bit values of one interface-information reply.
struct InfoPair {
    uint16_t first = 0;
    uint16_t second = 0;
    bool operator==(const InfoPair&) const = default;
};

struct PrinterState {
    // Customized setting 10: which interface the printer uses.
    uint16_t interfaceSelection = 1;
    // Further customized settings by number, answered to value requests.
    std::map<uint8_t, uint16_t> customValues;
    uint8_t usbClass = 1;
    uint32_t baudRate = 38400;
    // The serial items' value bytes by item number (2 to 4): answered to
    // their queries, changed by their setting commands, kept in the state
    // file as serialItemN. A serial item is known to the printer by its entry
    // in the default state.
    std::map<uint8_t, uint8_t> serialItems;
    // Bluetooth items by item code ('0', '1', 'A', 'B', 'I', 'Q' to 'X', and
    // any item a host writes): the stored bytes, sent back as they are.
    std::map<uint8_t, Bytes> bluetoothItems;
    // Interface information answered to GS I 'o' and GS I 'p'.
    InfoPair interfaceInfoO;
    InfoPair interfaceInfoP;
    // Whether setting commands take effect (entered with "IN", left with "OUT").
    bool userSettingMode = false;
    // The last mode chosen with the real-time mode change.
    uint8_t realtimeMode = 0;

    bool operator==(const PrinterState&) const = default;
};

// The documented default state (see README.md).
PrinterState DefaultState();

// The Bluetooth item as text (bytes as they are), or empty when absent.
std::string ItemText(const PrinterState& state, uint8_t code);
void SetItemText(PrinterState& state, uint8_t code, const std::string& text);

// Why no printer can hold `value` as Bluetooth item `code`, or empty when one
// can. Item 'A' is answered in parts of at least one byte each and cannot be
// given an empty value, so it is never empty.
std::string ImpossibleItemValue(uint8_t code, const Bytes& value);
// The same for every item of `state`; empty when a printer can hold it.
std::string ImpossibleState(const PrinterState& state);

} // namespace prnif::sim
