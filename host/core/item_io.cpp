// One item's read and write through the nineteen exports.
#include "core/item_io.h"

#include <algorithm>
#include <cstring>

#include "common/hex_text.h"
#include "common/os_support.h"

namespace prnif::core {
namespace {

// The field of `row` in a record, as bytes.
template <class RecordType> const uint8_t* FieldOf(const ItemRow& row, const RecordType& record) {
    return reinterpret_cast<const uint8_t*>(&record) + row.offset;
}

template <class Field> Field Get(const uint8_t* field) {
    Field value;
    std::memcpy(&value, field, sizeof value);
    return value;
}

template <class Field> void Put(uint8_t* field, Field value) {
    std::memcpy(field, &value, sizeof value);
}

// The user-setting function of a Bluetooth item write.
constexpr uint32_t kFnSetBluetoothItem = 0x0D;

// How much of each item's command went out, when the line took `taken` bytes
// of a security write: its commands go R to X in record order, each as the
// library builds it, so each ends where the lengths before it add up.
std::vector<Sent> SecurityItemsSent(PrnifHandle handle, const BluetoothSecuritySettings& record,
                                    const std::vector<std::pair<const ItemRow*, Value>>& items, uint64_t taken) {
    std::vector<const ItemRow*> order;
    for (const ItemRow* row : RecordItems(Record::Security)) {
        if (!row->ReadOnly()) {
            order.push_back(row);
        }
    }
    std::sort(order.begin(), order.end(), [](const ItemRow* a, const ItemRow* b) { return a->offset < b->offset; });
    std::vector<Sent> sent(items.size(), Sent::Nothing);
    uint64_t start = 0;
    for (const ItemRow* row : order) {
        const uint8_t value = reinterpret_cast<const uint8_t*>(&record)[row->offset];
        uint8_t command[16];
        uint32_t length = 0;
        const int32_t built =
            GetCommand(handle, kFnSetBluetoothItem, row->code, &value, 1, command, sizeof command, &length);
        WipeMemory(command, sizeof command);
        if (built != PRNIF_OK) {
            // Without the command's length nothing can be told: every item may have gone out.
            std::fill(sent.begin(), sent.end(), taken > 0 ? Sent::Part : Sent::Nothing);
            return sent;
        }
        const Sent state = taken >= start + length ? Sent::Whole : taken > start ? Sent::Part : Sent::Nothing;
        for (size_t i = 0; i < items.size(); ++i) {
            sent[i] = items[i].first == row ? state : sent[i];
        }
        start += length;
    }
    return sent;
}

// The value a field holds: a text up to its first NUL (all of it when it has none).
Value FieldValue(const ItemRow& row, const uint8_t* field) {
    switch (row.kind) {
    case ValueKind::Number:
        return row.size == 1   ? int64_t{*field}
               : row.size == 2 ? int64_t{Get<uint16_t>(field)}
                               : int64_t{Get<int32_t>(field)};
    case ValueKind::Byte:
        return int64_t{*field};
    case ValueKind::Text: {
        const char* text = reinterpret_cast<const char*>(field);
        return std::string(text, strnlen(text, row.size));
    }
    case ValueKind::Pair:
        return ValuePair{Get<uint16_t>(field), Get<uint16_t>(field + 2)};
    }
    return int64_t{0};
}

void PutValue(const ItemRow& row, uint8_t* field, const Value& value) {
    switch (row.kind) {
    case ValueKind::Number:
    case ValueKind::Byte: {
        const int64_t number = std::get<int64_t>(value);
        if (row.size == 1) {
            *field = static_cast<uint8_t>(number);
        } else if (row.size == 2) {
            Put(field, static_cast<uint16_t>(number));
        } else {
            Put(field, static_cast<int32_t>(number));
        }
        break;
    }
    case ValueKind::Text: {
        const std::string& bytes = std::get<std::string>(value);
        std::memcpy(field, bytes.data(), std::min<size_t>(bytes.size(), row.size));
        break;
    }
    case ValueKind::Pair: {
        const ValuePair& pair = std::get<ValuePair>(value);
        Put(field, pair.first);
        Put(field + 2, pair.second);
        break;
    }
    }
}

std::string ItemLabel(uint8_t code) {
    return code >= 0x21 && code <= 0x7E ? std::string(1, static_cast<char>(code)) : HexByte(code);
}

} // namespace

CItemReader::CItemReader(CPrinterLink& owner, int variant) : link(owner), infoVariant(variant) {}

CItemReader::~CItemReader() {
    WipeMemory(&security, sizeof security);
}

void CItemReader::Forget() {
    WipeMemory(&security, sizeof security);
    securityRead = false;
}

int32_t CItemReader::Read(const ItemRow& row, Value& out, std::string* detail) {
    const uint64_t received = link.Guard().BytesReceived();
    const int32_t result = ReadOne(row, out, detail);
    if (result == PRNIF_OK || row.record == Record::Security) {
        return result;
    }
    std::string seen;
    const int32_t explained =
        ExplainReadFailure(link.Guard(), result, received, row.selectBit == PRNIF_SEL_BT_ITEM_A, row.secret, seen);
    if (!seen.empty() && detail != nullptr) {
        *detail = seen;
    }
    return explained;
}

int32_t ExplainReadFailure(const CExchangeGuard& guard, int32_t result, uint64_t receivedBefore, bool itemA,
                           bool secret, std::string& detail) {
    if (guard.BytesReceived() == receivedBefore) {
        return result; // the printer said nothing: the library's result is the whole story
    }
    // Item A comes in parts, each acknowledged; the library stops asking after
    // its last part and reports no reply, though the printer answered every one.
    if (itemA && result == PRNIF_ERR_NO_REPLY && guard.PendingCut() == CExchangeGuard::Cut::None) {
        detail = "the printer sent item A in more parts than the library reads";
        return PRNIF_ERR_UNEXPECTED_REPLY;
    }
    if (result == PRNIF_ERR_OUTPUT_TOO_SMALL) {
        detail = "the printer's answer (" + std::to_string(guard.LastReply().size()) +
                 " bytes) is longer than the item can hold";
        return result;
    }
    // The library's parsers report a reply they cannot take as a request that
    // cannot be formed or as a malformed reply; the raw answer says what came.
    if (result != PRNIF_ERR_BAD_REQUEST && result != PRNIF_ERR_MALFORMED_REPLY &&
        result != PRNIF_ERR_UNEXPECTED_REPLY) {
        return result;
    }
    const std::vector<uint8_t>& reply = guard.LastReply();
    if (reply.empty()) {
        return result;
    }
    if (reply.front() != '7') {
        // Every answer of the printer starts with '7'.
        const std::string count = std::to_string(reply.size()) + (guard.LastReplyCut() ? "+" : "");
        detail = "the printer sent " + count + " bytes that are no reply" +
                 (secret ? std::string() : ", starting " + Hex(reply.data(), std::min<size_t>(reply.size(), 16)));
        return PRNIF_ERR_MALFORMED_REPLY;
    }
    if (reply.back() != 0x00) {
        detail = "the printer's answer was incomplete (it ended before its NUL)";
        return PRNIF_ERR_MALFORMED_REPLY;
    }
    return result;
}

int32_t CItemReader::ReadOne(const ItemRow& row, Value& out, std::string* detail) {
    const PrnifHandle handle = link.Handle();
    if (row.record == Record::Security) {
        if (!securityRead) {
            securityResult = GetBluetoothSecurtySettings(handle, &security);
            securityRead = true;
        }
        if (securityResult == PRNIF_OK) {
            out = FieldValue(row, FieldOf(row, security));
        }
        return securityResult;
    }
    if (row.separatedText) {
        uint8_t buffer[256] = {};
        uint32_t length = 0;
        const int32_t result = GetBluetoothIFSetting(handle, row.code, buffer, sizeof buffer, &length);
        if (result != PRNIF_OK) {
            return result;
        }
        length = std::min<uint32_t>(length, sizeof buffer);
        const std::string seen = CheckTextReply(link.Guard(), row.code, length, row.secret);
        if (!seen.empty()) {
            if (detail != nullptr) {
                *detail = seen;
            }
            return PRNIF_ERR_MALFORMED_REPLY;
        }
        out = std::string(reinterpret_cast<const char*>(buffer), length);
        return PRNIF_OK;
    }
    CommunicationIFSettings record{};
    record.selectMask = row.selectBit;
    const int32_t result = GetCommunicationInterfaceSetting(handle, &record, infoVariant);
    if (result == PRNIF_OK) {
        out = FieldValue(row, FieldOf(row, record));
    }
    return result;
}

std::string CheckTextReply(const CExchangeGuard& guard, uint8_t code, size_t textLength, bool secret) {
    const std::vector<uint8_t>& reply = guard.LastReply();
    const bool whole = !guard.LastReplyCut() && reply.size() == textLength + 4;
    if (whole && reply[0] == 0x37 && reply[1] == 0x4A && reply[2] == code && reply.back() == 0x00) {
        return {};
    }
    std::string seen = std::to_string(reply.size()) + (guard.LastReplyCut() ? "+" : "") + " bytes";
    if (!secret) {
        seen += ", starting " +
                Hex(std::vector<uint8_t>(reply.begin(), reply.begin() + std::min<size_t>(reply.size(), 16)));
    }
    return "the answer is not item " + ItemLabel(code) + "'s reply 37 4A " + HexByte(code).substr(2) +
           " TEXT 00: " + seen;
}

int32_t WriteItem(PrnifHandle handle, const ItemRow& row, const Value& value) {
    switch (row.write) {
    case WriteVia::InterfaceSelection:
        // Its own transaction: the printer, already in user setting mode,
        // acknowledges the entry again, takes the value and leaves the mode.
        return SetInterfaceSelectionSetting(handle, static_cast<uint32_t>(std::get<int64_t>(value)));
    case WriteVia::UsbClass:
        return SetIFUSBClassSetting(handle, static_cast<uint32_t>(std::get<int64_t>(value)), nullptr);
    case WriteVia::Serial:
    case WriteVia::Bluetooth: {
        CommunicationIFSettings record{};
        record.selectMask = row.selectBit;
        PutValue(row, reinterpret_cast<uint8_t*>(&record) + row.offset, value);
        return row.write == WriteVia::Serial ? SetIFSerialSettings(handle, &record) : SetIFBTSettings(handle, &record);
    }
    case WriteVia::Security:
        return WriteSecurityItems(handle, {{&row, value}});
    case WriteVia::None:
        break;
    }
    return PRNIF_ERR_BAD_REQUEST;
}

int32_t WriteSecurityItems(PrnifHandle handle, const std::vector<std::pair<const ItemRow*, Value>>& items,
                           int32_t* read, const CExchangeGuard* guard, std::vector<Sent>* sent) {
    if (sent != nullptr) {
        sent->assign(items.size(), Sent::Nothing);
    }
    BluetoothSecuritySettings record{};
    int32_t result = GetBluetoothSecurtySettings(handle, &record);
    if (read != nullptr) {
        *read = result;
    }
    if (result == PRNIF_OK) {
        for (const auto& [row, value] : items) {
            PutValue(*row, reinterpret_cast<uint8_t*>(&record) + row->offset, value);
        }
        const uint64_t before = guard != nullptr ? guard->BytesSent() : 0;
        result = SetBluetoothSecurtySettings(handle, &record);
        if (guard != nullptr && sent != nullptr) {
            *sent = SecurityItemsSent(handle, record, items, guard->BytesSent() - before);
        }
    }
    // The record held every security item: wiped where the compiler cannot drop it.
    WipeMemory(&record, sizeof record);
    return result;
}

} // namespace prnif::core
