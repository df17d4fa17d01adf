// The simulated printer: command handling, the user-setting-mode model, reply
// queueing with delays, and the transport faults it can inject.
#include "sim/simulated_printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/hex_text.h"
#include "common/secret_items.h"
#include "sim/reply_forms.h"

namespace prnif::sim {
namespace {

constexpr uint32_t kStatusNoData = 0x80000003u;
constexpr uint32_t kStatusMoreData = 0x8000000Du;
constexpr uint32_t kStatusBadBuffer = 0x8000000Cu;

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

constexpr uint8_t kInterfaceSelectionSetting = 10;

std::string ItemName(uint8_t code) {
    if (code >= 0x20 && code <= 0x7E) {
        return std::string("'") + static_cast<char>(code) + "'";
    }
    return HexByte(code);
}

bool Matches(const Bytes& parameters, const char* text) {
    return parameters.size() == std::strlen(text) && std::equal(parameters.begin(), parameters.end(), text);
}

} // namespace

SimClock SimClock::Real() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::steady_clock::time_point when) { std::this_thread::sleep_until(when); }};
}

CSimulatedPrinter::CSimulatedPrinter(PrinterState initial, SimOptions initialOptions, SimClock simClock)
    : state(std::move(initial)), options(std::move(initialOptions)), clock(std::move(simClock)),
      busyLeft(options.busyWrites) {}

CSimulatedPrinter::CSimulatedPrinter(const SimConfig& config, SimClock simClock)
    : CSimulatedPrinter(config.state, config.options, std::move(simClock)) {}

// --- CHostTransport ------------------------------------------------------

uint32_t CSimulatedPrinter::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t /*timeout*/) {
    std::lock_guard<std::mutex> lock(mutex);
    ++writeCalls;
    if (count == nullptr || (data == nullptr && size > 0)) {
        Log("!! write with a null pointer refused");
        return kStatusBadBuffer;
    }
    *count = 0;
    if (disconnected) {
        Log("~~ write on a dropped line: " + HexStatus(options.disconnectStatus));
        return options.disconnectStatus;
    }
    if (busyLeft > 0) {
        --busyLeft;
        Log("~~ write busy: " + HexStatus(options.busyStatus) + ", nothing taken");
        return options.busyStatus;
    }
    uint32_t taken = size;
    if (options.maxWriteBytes > 0 && taken > options.maxWriteBytes) {
        taken = options.maxWriteBytes;
        Log("~~ partial write: " + std::to_string(taken) + " of " + std::to_string(size) + " bytes taken");
    }
    FeedLocked(data, taken);
    *count = taken;
    ++acceptedWrites;
    if (options.disconnectAfterWrites > 0 && acceptedWrites >= options.disconnectAfterWrites) {
        disconnected = true;
        output.clear();
        Log("~~ line dropped after write " + std::to_string(acceptedWrites));
    }
    return 0;
}

uint32_t CSimulatedPrinter::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t /*timeout*/) {
    std::unique_lock<std::mutex> lock(mutex);
    ++readCalls;
    if (count == nullptr || buffer == nullptr) {
        Log("!! read with a null pointer refused");
        return kStatusBadBuffer;
    }
    *count = 0;
    if (disconnected) {
        Log("~~ read on a dropped line: " + HexStatus(options.disconnectStatus));
        return options.disconnectStatus;
    }
    auto now = clock.now();
    if (!output.empty() && DueBytesLocked(now) == 0 && options.readWaitsForReply) {
        // Wait for the reply like a line that delivers it after the delay.
        const auto due = output.front().due;
        lock.unlock();
        clock.sleepUntil(due);
        lock.lock();
        now = clock.now();
        if (disconnected) {
            return options.disconnectStatus;
        }
    }
    if (DueBytesLocked(now) == 0) {
        return kStatusNoData;
    }
    uint32_t limit = capacity;
    if (options.chunkSize > 0) {
        limit = std::min(limit, options.chunkSize);
    }
    const Bytes taken = TakeDueLocked(limit, now);
    std::copy(taken.begin(), taken.end(), buffer);
    *count = static_cast<uint32_t>(taken.size());
    if (output.empty()) {
        return 0;
    }
    Log("~~ read of " + std::to_string(taken.size()) + " bytes answered with 0x8000000D: more follows");
    return kStatusMoreData;
}

uint32_t CSimulatedPrinter::GetStatus() {
    std::lock_guard<std::mutex> lock(mutex);
    if (disconnected) {
        return options.disconnectStatus;
    }
    if (options.getStatusFailure != 0) {
        Log("~~ GetStatus fails: " + HexStatus(options.getStatusFailure));
        return options.getStatusFailure;
    }
    return 0;
}

uint32_t CSimulatedPrinter::Purge() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t dropped = 0;
    for (const PendingOutput& pending : output) {
        dropped += pending.bytes.size();
    }
    output.clear();
    if (dropped > 0) {
        Log("-- purge dropped " + std::to_string(dropped) + " unread reply bytes");
    }
    return disconnected ? options.disconnectStatus : 0;
}

// --- Byte-stream engine --------------------------------------------------

void CSimulatedPrinter::Feed(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    FeedLocked(data, size);
}

Bytes CSimulatedPrinter::TakeOutput() {
    std::lock_guard<std::mutex> lock(mutex);
    return TakeDueLocked(SIZE_MAX, clock.now());
}

std::optional<std::chrono::steady_clock::time_point> CSimulatedPrinter::NextOutputDue() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (output.empty()) {
        return std::nullopt;
    }
    return output.front().due;
}

bool CSimulatedPrinter::HasPendingOutput() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !output.empty();
}

size_t CSimulatedPrinter::DueBytesLocked(std::chrono::steady_clock::time_point now) const {
    size_t due = 0;
    for (const PendingOutput& pending : output) {
        if (pending.due > now) {
            break;
        }
        due += pending.bytes.size();
    }
    return due;
}

Bytes CSimulatedPrinter::TakeDueLocked(size_t limit, std::chrono::steady_clock::time_point now) {
    Bytes taken;
    while (!output.empty() && output.front().due <= now && taken.size() < limit) {
        Bytes& front = output.front().bytes;
        const size_t n = std::min(limit - taken.size(), front.size());
        taken.insert(taken.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        if (front.empty()) {
            output.pop_front();
        }
    }
    return taken;
}

// --- State, options, log -------------------------------------------------

PrinterState CSimulatedPrinter::State() const {
    std::lock_guard<std::mutex> lock(mutex);
    return state;
}

void CSimulatedPrinter::SetState(const PrinterState& newState) {
    std::lock_guard<std::mutex> lock(mutex);
    state = newState;
}

SimOptions CSimulatedPrinter::Options() const {
    std::lock_guard<std::mutex> lock(mutex);
    return options;
}

// Setting options starts the busy-write count and the disconnect count afresh
// and brings a dropped line back.
void CSimulatedPrinter::SetOptions(const SimOptions& newOptions) {
    std::lock_guard<std::mutex> lock(mutex);
    options = newOptions;
    busyLeft = options.busyWrites;
    acceptedWrites = 0;
    disconnected = false;
}

void CSimulatedPrinter::SetLogSink(LogSink newSink) {
    std::lock_guard<std::mutex> lock(mutex);
    sink = std::move(newSink);
}

std::vector<std::string> CSimulatedPrinter::LogLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<std::string>(log.begin(), log.end());
}

void CSimulatedPrinter::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

uint32_t CSimulatedPrinter::WriteCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return writeCalls;
}

uint32_t CSimulatedPrinter::ReadCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return readCalls;
}

void CSimulatedPrinter::Log(const std::string& line) {
    if (log.size() >= kLogLinesKept) {
        log.pop_front();
    }
    log.push_back(line);
    if (sink) {
        sink(line);
    }
}

std::string CSimulatedPrinter::ShowItemValue(uint8_t code, const Bytes& value) const {
    if (IsSecretItem(code) && !options.revealSecrets) {
        return "(hidden)";
    }
    return QuotedText(value);
}

// --- Commands --------------------------------------------------------------

void CSimulatedPrinter::FeedLocked(const uint8_t* data, size_t size) {
    for (const Command& command : parser.Push(data, size)) {
        Handle(command);
    }
}

void CSimulatedPrinter::Reply(const Bytes& bytes, const std::string& description) {
    if (options.silent) {
        Log("~~ silent: no reply (" + description + ")");
        return;
    }
    Bytes sent = options.staleBytes;
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    output.push_back({clock.now() + options.replyDelay, sent});
    if (!options.staleBytes.empty()) {
        Log("~~ stale bytes before the reply: " + Hex(options.staleBytes));
    }
    Log("-> " + description);
}

void CSimulatedPrinter::Handle(const Command& command) {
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
    case CommandKind::Unknown:
        Log("!! unknown bytes skipped: " + Hex(command.raw));
        break;
    }
}

// Setting commands take effect only in user setting mode; outside it the
// printer ignores them (and says so in the log).
bool CSimulatedPrinter::SettingAllowed(const std::string& what) {
    if (state.userSettingMode) {
        return true;
    }
    Log("!! not in user setting mode: " + what + " ignored");
    return false;
}

void CSimulatedPrinter::HandleUserSetting(const Command& command) {
    const Bytes& p = command.parameters;
    const std::string malformed = "!! malformed GS ( E function " + HexByte(command.function) + ": " + Hex(command.raw);
    switch (command.function) {
    case kFnEnter:
        if (!Matches(p, "IN")) {
            Log(malformed);
            return;
        }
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
        if (item == 1) {
            reply = NumberReply(kHeaderSerial, 1, state.baudRate);
        } else if (item >= 2 && item <= 4) {
            const uint8_t values[] = {state.serialItem2, state.serialItem3, state.serialItem4};
            reply = ByteReply(kHeaderSerial, item, values[item - 2]);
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

void CSimulatedPrinter::HandleCustomValueWrite(const Command& command) {
    const Bytes& p = command.parameters;
    if (p.empty() || p.size() % 3 != 0) {
        Log("!! malformed customized-value write: " + Hex(command.raw));
        return;
    }
    std::string what = "customized-value write";
    for (size_t i = 0; i < p.size(); i += 3) {
        what += " {" + std::to_string(p[i]) + " = " + std::to_string(p[i + 1] | (p[i + 2] << 8)) + "}";
    }
    if (!SettingAllowed(what)) {
        return;
    }
    Log("<- " + what);
    for (size_t i = 0; i < p.size(); i += 3) {
        const uint16_t value = static_cast<uint16_t>(p[i + 1] | (p[i + 2] << 8));
        if (p[i] == kInterfaceSelectionSetting) {
            state.interfaceSelection = value;
        } else {
            state.customValues[p[i]] = value;
        }
    }
}

void CSimulatedPrinter::HandleSerialSet(const Command& command) {
    const Bytes& p = command.parameters;
    if (p.size() >= 2 && p[0] == 1) {
        // The baud rate travels as ASCII decimal digits.
        uint64_t rate = 0;
        for (size_t i = 1; i < p.size(); ++i) {
            if (p[i] < '0' || p[i] > '9' || rate > 0xFFFFFFFFull / 10) {
                Log("!! malformed baud rate: " + Hex(command.raw));
                return;
            }
            rate = rate * 10 + (p[i] - '0');
        }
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
    if (p.size() == 2 && p[0] >= 2 && p[0] <= 4) {
        const std::string what = "set serial item " + std::to_string(p[0]) + " = " + HexByte(p[1]);
        if (SettingAllowed(what)) {
            Log("<- " + what);
            uint8_t* items[] = {&state.serialItem2, &state.serialItem3, &state.serialItem4};
            *items[p[0] - 2] = p[1];
        }
        return;
    }
    Log("!! malformed serial setting: " + Hex(command.raw));
}

void CSimulatedPrinter::HandleBluetoothSet(const Command& command) {
    const Bytes& p = command.parameters;
    if (p.empty()) {
        Log("!! malformed Bluetooth setting: " + Hex(command.raw));
        return;
    }
    const uint8_t code = p[0];
    const Bytes value(p.begin() + 1, p.end());
    const std::string what = "set Bluetooth item " + ItemName(code) + " = " + ShowItemValue(code, value);
    if (SettingAllowed(what)) {
        Log("<- " + what);
        state.bluetoothItems[code] = value;
    }
}

void CSimulatedPrinter::HandleUsbClassSet(const Command& command) {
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

void CSimulatedPrinter::AnswerBluetoothItem(uint8_t code) {
    auto found = state.bluetoothItems.find(code);
    if (found == state.bluetoothItems.end()) {
        Log("!! Bluetooth item " + ItemName(code) + " unknown: no reply");
        return;
    }
    if (code == 'A') {
        // Item 'A' travels in parts; each part announcing more waits for 0x06.
        itemAText = found->second;
        itemAOffset = 0;
        itemAPart = 0;
        SendNextItemAPart();
        return;
    }
    const Bytes reply = TextReply(code, found->second);
    Reply(reply, "Bluetooth item " + ItemName(code) + " = " + ShowItemValue(code, found->second) +
                     (IsSecretItem(code) && !options.revealSecrets ? "" : ": " + Hex(reply)));
}

// An empty item 'A' still goes out as one last part with no text.
void CSimulatedPrinter::SendNextItemAPart() {
    const size_t partSize = std::max<uint32_t>(1, options.itemAPartSize);
    const size_t length = std::min(partSize, itemAText.size() - itemAOffset);
    const Bytes part(itemAText.begin() + static_cast<std::ptrdiff_t>(itemAOffset),
                     itemAText.begin() + static_cast<std::ptrdiff_t>(itemAOffset + length));
    itemAOffset += length;
    ++itemAPart;
    const bool more = itemAOffset < itemAText.size();
    transfer = more ? TransferState::AwaitingAck : TransferState::AwaitingCancel;
    const Bytes reply = TextPartReply(more, 'A', part);
    Reply(reply, "Bluetooth item 'A' part " + std::to_string(itemAPart) + (more ? " (more follows)" : " (last)") +
                     " = " + QuotedText(part) + ": " + Hex(reply));
}

void CSimulatedPrinter::HandleAck() {
    if (transfer != TransferState::AwaitingAck) {
        Log("!! 0x06 outside a transfer: ignored");
        return;
    }
    Log("<- 0x06: next part");
    SendNextItemAPart();
}

void CSimulatedPrinter::HandleCancel() {
    if (transfer == TransferState::None) {
        Log("!! 0x18 outside a transfer: ignored");
        return;
    }
    Log(transfer == TransferState::AwaitingCancel ? "<- 0x18: transfer ended"
                                                  : "<- 0x18: transfer cancelled before its last part");
    transfer = TransferState::None;
}

void CSimulatedPrinter::HandlePrinterInformation(const Command& command) {
    const uint8_t n = command.function;
    Log("<- GS I " + ItemName(n));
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
void CSimulatedPrinter::HandleModeChange(const Command& command) {
    const uint8_t mode = command.function;
    Log("<- real-time mode change to " + std::to_string(mode));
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
