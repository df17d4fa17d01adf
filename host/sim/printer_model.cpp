// The printer model: each command's effect on the state and its reply.
#include "sim/printer_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/hex_text.h"
#include "common/secret_items.h"
#include "sim/reply_forms.h"

namespace prnif::sim {
namespace {

// User-setting function bytes.
constexpr uint8_t kFnEnter = 0x01;
constexpr uint8_t kFnLeave = 0x02;
constexpr uint8_t kFnCustomValueWrite = 0x05;
constexpr uint8_t kFnCustomValueRequest = 0x06;
constexpr uint8_t kFnSerialSet = 0x0B;
constexpr uint8_t kFnSerialRequest = 0x0C;
constexpr uint8_t kFnBluetoothSet = 0x0D;
constexpr uint8_t kFnBluetoothRequest = 0x0E;
constexpr uint8_t kFnUsbSet = 0x0F;
constexpr uint8_t kFnUsbRequest = 0x10;

// This setting lives in its own state field, not in `customValues`, so both the request and the
// write must test for it before using the map.
constexpr uint8_t kInterfaceSelectionSetting = 10;

std::string ItemName(uint8_t code) {
    if (code >= 0x20 && code <= 0x7E) {
        return std::string("'") + static_cast<char>(code) + "'";
    }
    return HexByte(code);
}

// The lengths are compared first, so std::equal never reads beyond `text`; its terminating zero is
// not part of the match.
bool Matches(const Bytes& parameters, const char* text) {
    return parameters.size() == std::strlen(text) && std::equal(parameters.begin(), parameters.end(), text);
}

} // namespace

// The initial state passes through SetState, so the constructor throws std::invalid_argument for
// an impossible one. `options` is kept as a reference, which is why later changes to the caller's
// object take effect.
CPrinterModel::CPrinterModel(PrinterState initial, const SimOptions& modelOptions, ModelOutput modelOutput)
    : options(modelOptions), output(std::move(modelOutput)) {
    SetState(initial);
}

// The check comes before the assignment, so a rejected state leaves the current one untouched. A
// running item 'A' transfer is not reset: its remaining parts still come from the text copied when
// it began.
void CPrinterModel::SetState(const PrinterState& newState) {
    if (const std::string why = ImpossibleState(newState); !why.empty()) {
        throw std::invalid_argument("simulated printer: " + why);
    }
    state = newState;
}

// Used for log text only; what is stored and what is sent to the host do not pass through here.
std::string CPrinterModel::ShowItemValue(uint8_t code, const Bytes& value) const {
    if (IsSecretItem(code) && !options.revealSecrets) {
        return "(hidden)";
    }
    return QuotedText(value);
}

void CPrinterModel::Handle(const Command& command) {
    // This runs before the dispatch so that a new request for item 'A' can start its own transfer
    // below. Unknown bytes count as a new command too, so junk on the line also ends a transfer,
    // and a later 0x06 is then ignored.
    if (transfer != TransferState::None && command.kind != CommandKind::Ack && command.kind != CommandKind::Cancel) {
        Log("!! item 'A' transfer abandoned by a new command");
        transfer = TransferState::None;
    }
    switch (command.kind) {
    case CommandKind::UserSetting:
        HandleUserSetting(command);
        break;
    case CommandKind::PrinterInformation:
        HandlePrinterInformation(command);
        break;
    case CommandKind::ModeChange:
        HandleModeChange(command);
        break;
    case CommandKind::SelectStandardMode:
        Log("<- ESC S: standard mode");
        break;
    case CommandKind::GsT:
        Log("<- GS T " + std::to_string(command.function));
        break;
    case CommandKind::Justification:
        Log("<- ESC a " + std::to_string(command.function) + ": justification");
        break;
    case CommandKind::PrintMode:
        Log("<- ESC ! " + std::to_string(command.function) + ": print mode");
        break;
    case CommandKind::Ack:
        HandleAck();
        break;
    case CommandKind::Cancel:
        HandleCancel();
        break;
    case CommandKind::Unknown: {
        // A run of junk can be as long as a whole read: the line shows its start.
        constexpr size_t kShown = 32;
        const size_t shown = std::min(command.raw.size(), kShown);
        std::string line = "!! unknown bytes skipped: " + Hex(command.raw.data(), shown);
        if (shown < command.raw.size()) {
            line += " ... (" + std::to_string(command.raw.size()) + " bytes in all)";
        }
        Log(line);
    } break;
    }
}

// Setting commands take effect only in user setting mode; outside it the
// printer ignores them (and says so in the log).
bool CPrinterModel::SettingAllowed(const std::string& what) {
    // Only the four setting handlers ask this. Requests, printer information and the real-time
    // mode change are served in either mode. Callers must ask before touching the state, and only
    // once the command is known to be well formed, since a refusal logs `what` as a valid setting.
    if (state.userSettingMode) {
        return true;
    }
    Log("!! not in user setting mode: " + what + " ignored");
    return false;
}

void CPrinterModel::HandleUserSetting(const Command& command) {
    const Bytes& p = command.parameters;
    const std::string malformed = "!! malformed GS ( E function " + HexByte(command.function) + ": " + Hex(command.raw);
    switch (command.function) {
    case kFnEnter:
        if (!Matches(p, "IN")) {
            Log(malformed);
            return;
        }
        // Entering again while already in the mode is accepted and acknowledged again. The flag is
        // set before the reply goes out, so the output callback already sees the new mode.
        state.userSettingMode = true;
        Log("<- enter user setting mode");
        Reply(EnterAcknowledgement(), "enter acknowledged: 37 20 00");
        return;
    case kFnLeave:
        if (!Matches(p, "OUT")) {
            Log(malformed);
            return;
        }
        // Settings were applied as they arrived; leaving applies nothing more.
        state.userSettingMode = false;
        // Leaving gives no reply, unlike entering; the host gets no confirmation from the model.
        Log("<- leave user setting mode");
        return;
    case kFnCustomValueWrite:
        HandleCustomValueWrite(command);
        return;
    case kFnCustomValueRequest: {
        if (p.size() != 1) {
            Log(malformed);
            return;
        }
        const uint8_t number = p[0];
        Log("<- request customized setting " + std::to_string(number));
        if (number == kInterfaceSelectionSetting) {
            const Bytes reply = NumberReply(kHeaderCustomValue, number, state.interfaceSelection);
            Reply(reply, "customized setting 10 = " + std::to_string(state.interfaceSelection) + ": " + Hex(reply));
        } else if (auto found = state.customValues.find(number); found != state.customValues.end()) {
            const Bytes reply = NumberReply(kHeaderCustomValue, number, found->second);
            Reply(reply, "customized setting " + std::to_string(number) + " = " + std::to_string(found->second) + ": " +
                             Hex(reply));
        } else {
            // An unknown number is met with silence, not an error reply, so a host has to notice
            // the absence of an answer by itself.
            Log("!! customized setting " + std::to_string(number) + " unknown: no reply");
        }
        return;
    }
    case kFnSerialSet:
        HandleSerialSet(command);
        return;
    case kFnSerialRequest: {
        if (p.size() != 1) {
            Log(malformed);
            return;
        }
        const uint8_t item = p[0];
        Log("<- request serial item " + std::to_string(item));
        Bytes reply;
        // Item 1, the baud rate, is a number in a field of its own and is answered in the number
        // form. The other items are single bytes from `serialItems` and use the byte form.
        if (item == 1) {
            reply = NumberReply(kHeaderSerial, 1, state.baudRate);
        } else if (const auto found = state.serialItems.find(item); found != state.serialItems.end()) {
            reply = ByteReply(kHeaderSerial, item, found->second);
        } else {
            Log("!! serial item " + std::to_string(item) + " unknown: no reply");
            return;
        }
        Reply(reply, "serial item " + std::to_string(item) + ": " + Hex(reply));
        return;
    }
    case kFnBluetoothSet:
        HandleBluetoothSet(command);
        return;
    case kFnBluetoothRequest:
        if (p.size() != 1) {
            Log(malformed);
            return;
        }
        Log("<- request Bluetooth item " + ItemName(p[0]));
        AnswerBluetoothItem(p[0]);
        return;
    case kFnUsbSet:
        HandleUsbClassSet(command);
        return;
    case kFnUsbRequest: {
        // The one accepted parameter is 1, the same leading byte that the USB class setting
        // requires.
        if (!(p.size() == 1 && p[0] == 1)) {
            Log(malformed);
            return;
        }
        Log("<- request USB class");
        const Bytes reply = NumberReply(kHeaderUsb, 1, state.usbClass);
        Reply(reply, "USB class " + std::to_string(state.usbClass) + ": " + Hex(reply));
        return;
    }
    default:
        Log("!! GS ( E function " + HexByte(command.function) + " not supported, skipped: " + Hex(command.raw));
        return;
    }
}

void CPrinterModel::HandleCustomValueWrite(const Command& command) {
    const Bytes& p = command.parameters;
    // The parameters are groups of three bytes: the setting's number, then its value with the low
    // byte first. An incomplete last group rejects the whole command, so the loops below can read
    // p[i + 2] without a further check.
    if (p.empty() || p.size() % 3 != 0) {
        Log("!! malformed customized-value write: " + Hex(command.raw));
        return;
    }
    // The description is built before the mode check so that an ignored write is logged with its
    // values too. For example, the bytes 5, 0x2C, 0x01 appear as {5 = 300}, from 0x2C + 256 * 1.
    std::string what = "customized-value write";
    for (size_t i = 0; i < p.size(); i += 3) {
        what += " {" + std::to_string(p[i]) + " = " + std::to_string(p[i + 1] | (p[i + 2] << 8)) + "}";
    }
    if (!SettingAllowed(what)) {
        return;
    }
    Log("<- " + what);
    // By now the whole command has been accepted, so either every group is applied or none is.
    // When a number occurs twice, the later group wins. A number not held before gets a new entry
    // and is answered by later requests.
    for (size_t i = 0; i < p.size(); i += 3) {
        const uint16_t value = static_cast<uint16_t>(p[i + 1] | (p[i + 2] << 8));
        if (p[i] == kInterfaceSelectionSetting) {
            state.interfaceSelection = value;
        } else {
            state.customValues[p[i]] = value;
        }
    }
}

void CPrinterModel::HandleSerialSet(const Command& command) {
    const Bytes& p = command.parameters;
    // Item 1 is taken here whatever its length, so the single-byte branch below never sees it with
    // a value. An item 1 without digits fails both tests and is logged as malformed.
    if (p.size() >= 2 && p[0] == 1) {
        // The baud rate travels as ASCII decimal digits.
        uint64_t rate = 0;
        for (size_t i = 1; i < p.size(); ++i) {
            // The bound is tested before multiplying, so the 64-bit sum cannot overflow however
            // many digits arrive. 0xFFFFFFFF / 10 is 429496729, and a larger value cannot take
            // another digit and still fit 32 bits.
            if (p[i] < '0' || p[i] > '9' || rate > 0xFFFFFFFFull / 10) {
                Log("!! malformed baud rate: " + Hex(command.raw));
                return;
            }
            rate = rate * 10 + (p[i] - '0');
        }
        // The loop's bound lets through a last digit that goes slightly too far: 429496729
        // followed by '9' gives 4294967299, above the limit of 4294967295. Without this test the
        // cast below would wrap it to 3.
        if (rate > 0xFFFFFFFFull) {
            Log("!! malformed baud rate: " + Hex(command.raw));
            return;
        }
        const std::string what = "set baud rate " + std::to_string(rate);
        if (SettingAllowed(what)) {
            Log("<- " + what);
            state.baudRate = static_cast<uint32_t>(rate);
        }
        return;
    }
    // Only items the state already holds can be set. `count` is used for the test because
    // operator[] would add the missing item.
    if (p.size() == 2 && state.serialItems.count(p[0]) != 0) {
        const std::string what = "set serial item " + std::to_string(p[0]) + " = " + HexByte(p[1]);
        if (SettingAllowed(what)) {
            Log("<- " + what);
            state.serialItems[p[0]] = p[1];
        }
        return;
    }
    Log("!! malformed serial setting: " + Hex(command.raw));
}

void CPrinterModel::HandleBluetoothSet(const Command& command) {
    const Bytes& p = command.parameters;
    if (p.empty()) {
        Log("!! malformed Bluetooth setting: " + Hex(command.raw));
        return;
    }
    const uint8_t code = p[0];
    // An item code alone gives an empty value, which is passed on to the check below like any
    // other.
    const Bytes value(p.begin() + 1, p.end());
    const std::string what = "set Bluetooth item " + ItemName(code) + " = " + ShowItemValue(code, value);
    // The value is judged before the mode, so an impossible one is logged with its reason even
    // outside user setting mode. Nothing that ImpossibleItemValue objects to gets into the state
    // from here.
    if (const std::string why = ImpossibleItemValue(code, value); !why.empty()) {
        Log("!! " + what + " refused: " + why);
        return;
    }
    if (SettingAllowed(what)) {
        Log("<- " + what);
        state.bluetoothItems[code] = value;
    }
}

void CPrinterModel::HandleUsbClassSet(const Command& command) {
    const Bytes& p = command.parameters;
    if (!(p.size() == 2 && p[0] == 1)) {
        Log("!! malformed USB class setting: " + Hex(command.raw));
        return;
    }
    // The class travels as '0' + class, kept to 8 bits.
    const uint8_t usbClass = static_cast<uint8_t>(p[1] - 0x30);
    const std::string what = "set USB class " + std::to_string(usbClass);
    if (SettingAllowed(what)) {
        Log("<- " + what);
        state.usbClass = usbClass;
    }
}

void CPrinterModel::AnswerBluetoothItem(uint8_t code) {
    auto found = state.bluetoothItems.find(code);
    if (found == state.bluetoothItems.end()) {
        Log("!! Bluetooth item " + ItemName(code) + " unknown: no reply");
        return;
    }
    if (code == 'A') {
        // Item 'A' travels in parts; each part announcing more waits for the
        // host's acknowledgement (0x06).
        itemAText = found->second;
        itemAOffset = 0;
        itemAPart = 0;
        SendNextItemAPart();
        return;
    }
    const Bytes reply = TextReply(code, found->second);
    // The raw reply contains the item's bytes, so for a hidden secret the hex dump is left out of
    // the log as well; the reply itself still carries the value.
    Reply(reply, "Bluetooth item " + ItemName(code) + " = " + ShowItemValue(code, found->second) +
                     (IsSecretItem(code) && !options.revealSecrets ? "" : ": " + Hex(reply)));
}

// Every part carries at least one byte: the printer never holds an empty item 'A'.
void CPrinterModel::SendNextItemAPart() {
    // A configured part size of 0 is raised to 1; otherwise the offset would not advance and each
    // 0x06 would bring another empty part.
    const size_t partSize = std::max<uint32_t>(1, options.itemAPartSize);
    // A text of 25 bytes with a part size of 10 goes out as 10, 10 and 5 bytes. The subtraction
    // relies on the offset never passing the end, which this minimum ensures.
    const size_t length = std::min(partSize, itemAText.size() - itemAOffset);
    const Bytes part(itemAText.begin() + static_cast<std::ptrdiff_t>(itemAOffset),
                     itemAText.begin() + static_cast<std::ptrdiff_t>(itemAOffset + length));
    itemAOffset += length;
    ++itemAPart;
    // This is worked out after the offset has moved on, so a text of exactly 20 bytes in parts of
    // 10 ends with its second part and no empty third one follows.
    const bool more = itemAOffset < itemAText.size();
    // After the last part the model waits for 0x18 instead of 0x06. The state is set before Reply,
    // so it is already right when the output callback runs.
    transfer = more ? TransferState::AwaitingAck : TransferState::AwaitingCancel;
    const Bytes reply = TextPartReply(more, 'A', part);
    Reply(reply, "Bluetooth item 'A' part " + std::to_string(itemAPart) + (more ? " (more follows)" : " (last)") +
                     " = " + QuotedText(part) + ": " + Hex(reply));
}

void CPrinterModel::HandleAck() {
    // A 0x06 after the last part is ignored as well, and the transfer goes on waiting for its
    // 0x18.
    if (transfer != TransferState::AwaitingAck) {
        Log("!! 0x06 outside a transfer: ignored");
        return;
    }
    Log("<- 0x06: next part");
    SendNextItemAPart();
}

void CPrinterModel::HandleCancel() {
    // Both waiting states accept 0x18, so a host may stop before the last part. No reply is sent,
    // and the text and offset stay as they are until the next request for item 'A' resets them.
    if (transfer == TransferState::None) {
        Log("!! 0x18 outside a transfer: ignored");
        return;
    }
    Log(transfer == TransferState::AwaitingCancel ? "<- 0x18: transfer ended"
                                                  : "<- 0x18: transfer cancelled before its last part");
    transfer = TransferState::None;
}

void CPrinterModel::HandlePrinterInformation(const Command& command) {
    const uint8_t n = command.function;
    Log("<- GS I " + ItemName(n));
    // Only 'o' and 'p' have an answer. The pointer refers straight into the state, so the reply
    // carries the values held at this moment.
    const InfoPair* pair = n == 'o' ? &state.interfaceInfoO : n == 'p' ? &state.interfaceInfoP : nullptr;
    if (pair == nullptr) {
        Log("!! printer information " + ItemName(n) + " not supported: no reply");
        return;
    }
    const Bytes reply = FramedReply(*pair);
    Reply(reply, "interface information " + std::to_string(pair->first) + ", " + std::to_string(pair->second) + ": " +
                     Hex(reply));
}

// Modes 0 and 18 are taken and answered with the text "0"; any other mode is
// refused with the text "1" and changes nothing.
void CPrinterModel::HandleModeChange(const Command& command) {
    const uint8_t mode = command.function;
    Log("<- real-time mode change to " + std::to_string(mode));
    // The mode is stored only when accepted, and user setting mode is neither required nor
    // changed. A refusal still gets a reply, so the host can tell it from a command that never
    // arrived.
    if (mode == 0 || mode == 18) {
        state.realtimeMode = mode;
        const Bytes reply = ModeChangeReply("0");
        Reply(reply, "mode change done: " + Hex(reply));
    } else {
        const Bytes reply = ModeChangeReply("1");
        Reply(reply, "mode change refused: " + Hex(reply));
    }
}

} // namespace prnif::sim
