// Reading, comparing and applying a printer's settings item by item.
#include "settings/printer_settings.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/os_support.h"
#include "prnif/prnif_messages.h"

namespace prnif::settings {
namespace {

// Puts a library result into the form the failure and report messages share: its number, a colon,
// then the library's own text for it.
std::string Describe(int32_t result) {
    return "result " + std::to_string(result) + ": " + PrnifResultMessage(result);
}

// An empty StopFn means nobody can interrupt. It has to be tested first, because calling an empty
// std::function throws std::bad_function_call.
bool Stopped(const StopFn& stop) {
    return stop && stop();
}

// Progress is optional, and `index` counts from 0: the first of 12 steps arrives as 0 of 12.
void Report(const ProgressFn& progress, const char* phase, const std::string& item, int index, int total) {
    if (progress) {
        progress({phase, item, index, total});
    }
}

// The text of an 80-byte record field: up to its first NUL, all 80 bytes when it has none.
std::string FieldText(const char* field, size_t size) {
    // strnlen stops at `size`, so a field filled to its last byte is read whole and never past its
    // end.
    return std::string(field, strnlen(field, size));
}

// Maps an item's code to its text field in the record. Codes other than '1' and 'A' fall to item
// B, so callers must pass text items here. The pointer leads into `s` and is good only as long as
// `s` is.
char* TextField(CommunicationIFSettings& s, uint8_t code) {
    switch (code) {
    case '1':
        return s.btItem1;
    case 'A':
        return s.btItemA;
    default:
        return s.btItemB;
    }
}

// `code` must lie between 'R' and 'X', as nothing checks it: 'R' gives index 0, 'T' gives 2 and
// 'X' gives 6. The order of `fields` must therefore follow the letters without a gap.
uint8_t* SecurityByte(BluetoothSecuritySettings& s, uint8_t code) {
    uint8_t* fields[] = {&s.btItemR, &s.btItemS, &s.btItemT, &s.btItemU, &s.btItemV, &s.btItemW, &s.btItemX};
    return fields[code - 'R'];
}

// The security record holds every secret: wiped where the compiler cannot drop it.
struct CSecurityRecord {
    // Zeroed at the start, so a record that was never filled holds no leftover stack bytes.
    BluetoothSecuritySettings record{};
    ~CSecurityRecord() { WipeMemory(&record, sizeof record); }
};

// One interface item. Item B is read as the printer's raw text, so that its
// 0x1F separators stay apart from commas (the record shows both as ',').
int32_t ReadInterfaceItem(PrnifHandle handle, const SettingsItem& item, Value& out) {
    if (item.code == 'B') {
        uint8_t buffer[256] = {};
        uint32_t length = 0;
        const int32_t result = GetBluetoothIFSetting(handle, 'B', buffer, sizeof buffer, &length);
        if (result == PRNIF_OK) {
            // The text is built from a length and not up to a NUL, so separator bytes stay in it.
            // The length is capped at the 256 bytes of the buffer, whatever the library reports.
            out = std::string(reinterpret_cast<const char*>(buffer), std::min<uint32_t>(length, sizeof buffer));
        }
        return result;
    }
    CommunicationIFSettings s{};
    // The mask selects the single item to ask for, and the same bit picks the field to copy out
    // below. An item whose bit has no case of its own is taken for a text item.
    s.selectMask = item.maskBit;
    const int32_t result = GetCommunicationInterfaceSetting(handle, &s, 0);
    if (result != PRNIF_OK) {
        return result;
    }
    // Numbers of every width are widened to int64_t, the one numeric type WriteInterfaceItem takes
    // back out of a Value.
    switch (item.maskBit) {
    case PRNIF_SEL_CUSTOM_VALUE_10:
        out = int64_t{s.customValue10};
        break;
    case PRNIF_SEL_USB_CLASS:
        out = int64_t{s.usbClass};
        break;
    case PRNIF_SEL_BAUD_RATE:
        out = int64_t{s.baudRate};
        break;
    case PRNIF_SEL_SERIAL_ITEM_2:
        out = int64_t{s.serialItem2};
        break;
    case PRNIF_SEL_SERIAL_ITEM_3:
        out = int64_t{s.serialItem3};
        break;
    case PRNIF_SEL_SERIAL_ITEM_4:
        out = int64_t{s.serialItem4};
        break;
    case PRNIF_SEL_BT_ITEM_I:
        out = int64_t{s.btItemI};
        break;
    default:
        out = FieldText(TextField(s, item.code), PRNIF_BT_TEXT_SIZE);
        break;
    }
    return PRNIF_OK;
}

// Writes one item outside the security section and returns the library's result. The Value must
// hold the type its item's kind calls for, a string for Text and an int64_t otherwise, or std::get
// throws. Numbers are narrowed to the field's width without a range check, so they must already
// fit.
int32_t WriteInterfaceItem(PrnifHandle handle, const SettingsItem& item, const Value& value) {
    if (item.kind == ItemKind::Text) {
        const std::string& bytes = std::get<std::string>(value);
        CommunicationIFSettings s{};
        s.selectMask = item.maskBit;
        // The record starts zeroed, so a shorter text is followed by NULs: 5 bytes leave the rest
        // of the field 0. A text as long as the field fills it with no NUL, which FieldText can
        // read back.
        std::memcpy(TextField(s, item.code), bytes.data(), std::min<size_t>(bytes.size(), PRNIF_BT_TEXT_SIZE));
        return SetIFBTSettings(handle, &s);
    }
    const int64_t number = std::get<int64_t>(value);
    CommunicationIFSettings s{};
    s.selectMask = item.maskBit;
    switch (item.maskBit) {
    case PRNIF_SEL_CUSTOM_VALUE_10:
        // Its own transaction: the printer, already in user setting mode,
        // acknowledges the entry again, takes the value and leaves the mode.
        return SetInterfaceSelectionSetting(handle, static_cast<uint32_t>(number));
    case PRNIF_SEL_USB_CLASS:
        return SetIFUSBClassSetting(handle, static_cast<uint32_t>(number), nullptr);
    case PRNIF_SEL_BAUD_RATE:
        s.baudRate = static_cast<int32_t>(number);
        return SetIFSerialSettings(handle, &s);
    case PRNIF_SEL_SERIAL_ITEM_2:
        s.serialItem2 = static_cast<uint8_t>(number);
        return SetIFSerialSettings(handle, &s);
    case PRNIF_SEL_SERIAL_ITEM_3:
        s.serialItem3 = static_cast<uint8_t>(number);
        return SetIFSerialSettings(handle, &s);
    case PRNIF_SEL_SERIAL_ITEM_4:
        s.serialItem4 = static_cast<uint8_t>(number);
        return SetIFSerialSettings(handle, &s);
    default: // item I
        s.btItemI = static_cast<uint8_t>(number);
        return SetIFBTSettings(handle, &s);
    }
}

// The library refuses these before anything goes out; every other result
// may come after some or all of the command reached the printer.
bool MayHaveSent(int32_t result) {
    return result != PRNIF_ERR_BAD_REQUEST && result != PRNIF_ERR_MISSING_INPUT && result != PRNIF_ERR_NO_MEMORY &&
           result != PRNIF_ERR_BAD_BUFFER;
}

// Marks the items a session has yet to reach.
const std::string kPending = "(pending)";

// Thrown by the plain runner's Write once a stop was asked for.
struct CStopped {};

// Tells whether WriteOne must turn a value down before anything is sent. An empty text counts, and
// so does a zero in a Byte item of the Items section; a zero in a security byte or in an item of
// another numeric kind does not.
bool Empty(const SettingsItem& item, const Value& value) {
    if (item.kind == ItemKind::Text) {
        return std::get<std::string>(value).empty();
    }
    return item.kind == ItemKind::Byte && item.section == ItemSection::Items && std::get<int64_t>(value) == 0;
}

// Reads items one by one into `reading`.
class CReader {
public:
    // The reading and the stop function are held by reference, so both must outlive the reader.
    CReader(PrnifHandle h, PrinterReading& r, const StopFn& s) : handle(h), reading(r), stop(s) {}

    // Reads `item`; false when it could not be read (the failure is recorded).
    bool Read(const SettingsItem& item, Value& out) {
        const std::string name = ReportName(item);
        if (halted || Stopped(stop)) {
            // Nothing was asked of the printer here, so the failure carries result 0 and its
            // message alone gives the reason. A halt takes precedence over an interruption.
            Fail(name, 0, halted ? haltReason : "not read: interrupted");
            return false;
        }
        int32_t result = PRNIF_OK;
        if (item.section == ItemSection::BluetoothSecurity) {
            // The first security item fetches the whole record, and the later ones take their byte
            // from it. The result is kept as well: after a failed fetch every further security
            // item fails with the same result, without another exchange. A fresh read needs a new
            // CReader.
            if (!securityRead) {
                securityResult = GetBluetoothSecurtySettings(handle, &security.record);
                securityRead = true;
                Note(securityResult);
            }
            result = securityResult;
            if (result == PRNIF_OK) {
                out = int64_t{*SecurityByte(security.record, item.code)};
            }
        } else {
            result = ReadInterfaceItem(handle, item, out);
            Note(result);
        }
        if (result != PRNIF_OK) {
            Fail(name, result, "not read: " + Describe(result));
            return false;
        }
        return true;
    }

    // The read-only items for an export.
    void ReadOnlyItems(bool secrets) {
        // One record serves both interface queries, with the mask changed in between. A query that
        // fails is recorded and the next is still tried, unless Note has halted the reader; then
        // Ready records the remaining ones as not read.
        CommunicationIFSettings s{};
        s.selectMask = PRNIF_SEL_INTERFACE_INFO;
        if (Ready("interface-info")) {
            const int32_t result = GetCommunicationInterfaceSetting(handle, &s, 0);
            Note(result);
            if (result == PRNIF_OK) {
                reading.readOnly["interface-info"] = {s.interfaceInfo1, s.interfaceInfo2};
            } else {
                Fail("interface-info", result, "not read: " + Describe(result));
            }
        }
        s.selectMask = PRNIF_SEL_BT_ITEM_0;
        if (Ready("bt-item-0")) {
            const int32_t result = GetCommunicationInterfaceSetting(handle, &s, 0);
            Note(result);
            if (result == PRNIF_OK) {
                // A descriptor made up on the spot, which lets ValueToJson render this text the
                // same way as a writable item's.
                const SettingsItem text0{"bt-item-0", ItemSection::Items, ItemKind::Text, 0, 80, 0, '0', ""};
                reading.readOnly["bt-item-0"] = ValueToJson(text0, FieldText(s.btItem0, PRNIF_BT_TEXT_SIZE));
            } else {
                Fail("bt-item-0", result, "not read: " + Describe(result));
            }
        }
        // `secrets` is tested before Ready, because Ready records a failure: without secrets the
        // item is left out altogether instead of being listed as not read.
        if (secrets && Ready("bt-security-q")) {
            // Shares the record with Read, so an export that has already read the security items
            // gets this text without a second exchange.
            if (!securityRead) {
                securityResult = GetBluetoothSecurtySettings(handle, &security.record);
                securityRead = true;
                Note(securityResult);
            }
            if (securityResult == PRNIF_OK) {
                const SettingsItem textQ{"bt-security-q", ItemSection::Items, ItemKind::Text, 0, 16, 0, 'Q', ""};
                reading.readOnly["bt-security-q"] =
                    ValueToJson(textQ, FieldText(security.record.btItemQ, sizeof security.record.btItemQ));
            } else {
                Fail("bt-security-q", securityResult, "not read: " + Describe(securityResult));
            }
        }
    }

    bool Halted() const { return halted; }

private:
    // The gate Read applies at its start, for the read-only items, which have no SettingsItem to
    // take a name from.
    bool Ready(const std::string& name) {
        if (halted || Stopped(stop)) {
            Fail(name, 0, halted ? haltReason : "not read: interrupted");
            return false;
        }
        return true;
    }

    // A lost connection ends the walk; so does a printer that has answered
    // nothing at all, rather than costing every item its full reply time.
    void Note(int32_t result) {
        // Updated before the no-reply test below. If the first item gets no reply, the walk halts
        // there; if item 1 succeeded and item 5 gets no reply, item 5 alone fails and the walk
        // goes on. An error result does not count as an answer.
        answered = answered || result == PRNIF_OK;
        if (result == PRNIF_ERR_CONNECTION) {
            halted = true;
            reading.connectionLost = true;
            haltReason = "not read: the connection was lost";
        } else if (result == PRNIF_ERR_NO_REPLY && !answered) {
            halted = true;
            haltReason = "not read: the printer does not answer";
        }
    }

    void Fail(const std::string& name, int32_t result, const std::string& message) {
        // Failures are appended in the order they happen; Verify relies on the last entry being
        // that of the read it has just made.
        reading.failures.push_back({name, {result, message}});
    }

    PrnifHandle handle;
    PrinterReading& reading;
    const StopFn& stop;
    // Lives as long as the reader, and its destructor wipes the secrets when the reader goes out
    // of scope.
    CSecurityRecord security;
    bool securityRead = false;
    int32_t securityResult = PRNIF_OK;
    bool answered = false;
    bool halted = false;
    std::string haltReason;
};

std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    const std::tm parts = UtcTime(now);
    // The format yields 20 characters and a NUL, which fits the 32 bytes. The trailing Z is
    // literal text and is true because `parts` is in UTC.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

const Value* PrinterReading::Find(const SettingsItem& item) const {
    for (const ReadItemValue& entry : values) {
        // Compares addresses, not contents: an item is found through the same SettingsItem object
        // it was read with, and an equal copy of it is not.
        if (entry.item == &item) {
            return &entry.value;
        }
    }
    return nullptr;
}

// Walks the items in the order given. A failed read does not end the loop: the value is left out,
// its reason goes to `failures`, and once the reader has halted the remaining items are recorded
// without any exchange. Each item thus ends up in either `values` or `failures`.
PrinterReading ReadPrinter(PrnifHandle handle, const std::vector<const SettingsItem*>& items,
                           const ReadOptions& options) {
    PrinterReading reading;
    CReader reader(handle, reading, options.stop);
    // The read-only items count as one step together: 12 items with them make 13, and the last
    // step is reported as index 12.
    const int total = static_cast<int>(items.size()) + (options.readOnlyItems ? 1 : 0);
    int index = 0;
    for (const SettingsItem* item : items) {
        Report(options.progress, "read", ReportName(*item), index++, total);
        Value value;
        if (reader.Read(*item, value)) {
            reading.values.push_back({item, std::move(value)});
        }
    }
    if (options.readOnlyItems) {
        Report(options.progress, "read", "read-only items", index++, total);
        reader.ReadOnlyItems(options.secrets);
    }
    return reading;
}

std::vector<const SettingsItem*> ExportItems(bool secrets) {
    std::vector<const SettingsItem*> items;
    for (const SettingsItem& item : SettingsItems()) {
        if (secrets || item.section == ItemSection::Items) {
            items.push_back(&item);
        }
    }
    return items;
}

nlohmann::ordered_json ExportDocument(const PrinterReading& reading, const ExportInfo& info) {
    using Ordered = nlohmann::ordered_json;
    // A plain json object sorts its keys. Going through its text gives an ordered_json, the type
    // that keeps the document's keys in the order they were inserted.
    const auto ordered = [](const nlohmann::json& value) { return Ordered::parse(value.dump()); };
    Ordered metadata = {{"tool", info.tool}, {"created", info.created.empty() ? NowUtc() : info.created}};
    if (!info.port.empty()) {
        metadata["port"] = info.port;
    }
    // `notRead` appears just when something failed, and likewise the security and read-only
    // sections below are left out when empty. `items` is written even if it has no entries.
    if (!reading.failures.empty()) {
        Ordered notRead = Ordered::object();
        for (const auto& [name, failure] : reading.failures) {
            notRead[name] = failure.message;
        }
        metadata["notRead"] = notRead;
    }
    Ordered document = {{"format", "prnif-settings"}, {"version", 1}, {"metadata", metadata}};
    Ordered items = Ordered::object();
    Ordered security = Ordered::object();
    for (const ReadItemValue& entry : reading.values) {
        (entry.item->section == ItemSection::Items ? items : security)[entry.item->name] =
            ordered(ValueToJson(*entry.item, entry.value));
    }
    document["items"] = items;
    if (!security.empty()) {
        document["bluetoothSecurity"] = security;
    }
    if (!reading.readOnly.empty()) {
        document["readOnly"] = ordered(reading.readOnly);
    }
    return document;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Unchanged:
        return "unchanged";
    case Outcome::Changed:
        return "changed";
    case Outcome::Failed:
        return "failed";
    }
    // Reached for a value outside the enumerators, which then reads as a failure.
    return "failed";
}

bool ApplyReport::Changed() const {
    return std::any_of(items.begin(), items.end(), [](const ItemResult& r) { return r.outcome == Outcome::Changed; });
}

// An interrupted session or one that failed to open or close counts as failed, even if no single
// item did.
bool ApplyReport::Failed() const {
    return !failure.empty() || interrupted ||
           std::any_of(items.begin(), items.end(), [](const ItemResult& r) { return r.outcome == Outcome::Failed; });
}

namespace {

// The writes of one apply, after the printer has been read.
class CApplier {
public:
    CApplier(PrnifHandle h, const ApplyOptions& o, ApplyReport& r) : handle(h), options(o), report(r) {}

    void Run(const PrinterReading& current) {
        // Items to be written start out as failed, so one that no later step settles can never
        // pass for a success.
        const Outcome pending = Outcome::Failed;
        for (ItemResult& result : report.items) {
            const Value* now = current.Find(*result.item);
            if (now != nullptr) {
                result.before = *now;
            }
        }
        std::vector<ItemResult*> toWrite;
        for (ItemResult& result : report.items) {
            // Expects `after` to hold the wanted value, as ApplySettings sets it. A printer at
            // 9600 asked for 9600 is left alone. An item that could not be read has no `before`
            // and is still written, unless the connection was lost.
            if (result.before && *result.before == *result.after) {
                result.outcome = Outcome::Unchanged;
            } else if (!result.before && current.connectionLost) {
                result.outcome = Outcome::Failed;
                result.after.reset();
                result.message = "not read: the connection was lost";
            } else {
                result.outcome = options.check ? Outcome::Changed : pending;
                toWrite.push_back(&result);
            }
        }
        if (options.check || toWrite.empty()) {
            if (options.check) {
                // A check writes nothing, so an item that could not be read has no outcome to
                // claim and becomes failed with the reader's reason. In a real apply such an item
                // is written and settled by its read-back.
                for (const auto& [name, failure] : current.failures) {
                    for (ItemResult& result : report.items) {
                        if (ReportName(*result.item) == name) {
                            result.outcome = Outcome::Failed;
                            result.message = failure.message;
                        }
                    }
                }
            }
            return;
        }
        Write(toWrite);
    }

private:
    void Write(const std::vector<ItemResult*>& toWrite) {
        for (ItemResult* result : toWrite) {
            // The marker stays until WriteOne or Verify replaces the message. Whatever still
            // carries it after the session was never settled, whether the mode was not entered, a
            // stop came or the link went down.
            result->message = kPending;
        }
        CSettingModeRunner plain(handle, options.stop);
        CSettingModeRunner& runner = options.runner != nullptr ? *options.runner : plain;
        // Everything sent by WriteAll happens inside the runner's session. Its end must be known
        // before the leftover items get their reason below, as an interruption takes precedence
        // over a lost link, and that over a session failure.
        const SessionEnd end = runner.Run([&] { WriteAll(runner, toWrite); });
        report.interrupted = end.interrupted;
        report.failure = end.failure;
        // What the session's end kept from being written.
        const std::string why = end.interrupted        ? "not written: interrupted"
                                : linkLost             ? "not written: the connection was lost"
                                : !end.failure.empty() ? "not written: " + end.failure
                                                       : "not written";
        for (ItemResult* result : toWrite) {
            if (result->message == kPending) {
                result->outcome = Outcome::Failed;
                // Nothing was written, so the printer is reported as holding what it held before,
                // or nothing if that was not read.
                result->after = result->before;
                result->message = why;
            }
        }
    }

    // Stops at the first lost connection and leaves the remaining items pending for Write to
    // explain. A stop leaves by way of an exception from the runner, with the same effect.
    void WriteAll(CSettingModeRunner& runner, const std::vector<ItemResult*>& toWrite) {
        const int total = static_cast<int>(toWrite.size());
        for (size_t i = 0; i < toWrite.size() && !linkLost; ++i) {
            ItemResult& result = *toWrite[i];
            // The printer takes R to X together: one write for all of them.
            const bool security = result.item->section == ItemSection::BluetoothSecurity;
            // Finds the end of the run of adjacent security items. With baud rate, R, S and X to
            // write, i = 1 gives last = 3: one write covers all three, and the loop goes on at 4.
            // Security items separated by another item would form two groups.
            size_t last = i;
            while (security && last + 1 < toWrite.size() &&
                   toWrite[last + 1]->item->section == ItemSection::BluetoothSecurity) {
                ++last;
            }
            Report(options.progress, "write", security ? "bluetooth security items" : ReportName(*result.item),
                   static_cast<int>(i), total);
            if (security) {
                WriteSecurity(runner, std::vector<ItemResult*>(toWrite.begin() + i, toWrite.begin() + last + 1));
            } else {
                WriteOne(runner, result);
            }
            i = last;
        }
    }

    void WriteOne(CSettingModeRunner& runner, ItemResult& result) {
        const SettingsItem& item = *result.item;
        // A copy is needed: Verify overwrites result.after with the value read back before it
        // compares that with the wanted one.
        const Value wanted = *result.after;
        // Tested before the runner is called, so no command goes out and the link state stays as
        // it was.
        if (Empty(item, wanted)) {
            result.outcome = Outcome::Failed;
            result.after = result.before;
            result.message = "not written: the printer cannot be given an empty value";
            return;
        }
        const std::string name = ReportName(item);
        const auto call = [&] { return WriteInterfaceItem(handle, item, wanted); };
        // The interface selection's own transaction leaves the mode: it is the last write.
        const int32_t written =
            item.maskBit == PRNIF_SEL_CUSTOM_VALUE_10 ? runner.WriteAndLeave(name, call) : runner.Write({name}, call);
        result.written = MayHaveSent(written);
        linkLost = linkLost || written == PRNIF_ERR_CONNECTION;
        PrinterReading reading;
        // A new reader with a reading of its own, so that neither a failure nor a cached record
        // from the first read carries over into the read-back.
        CReader reader(handle, reading, noStop);
        Verify(result, wanted, written, reader, reading);
    }

    // Reads the whole record, replaces the bytes of the items in `group` and writes it back, so
    // the fields not being changed keep what the printer held. If that first read fails, no write
    // is attempted and its result is passed on to Verify.
    void WriteSecurity(CSettingModeRunner& runner, const std::vector<ItemResult*>& group) {
        CSecurityRecord record;
        int32_t result = GetBluetoothSecurtySettings(handle, &record.record);
        if (result == PRNIF_OK) {
            std::vector<std::string> names;
            for (ItemResult* item : group) {
                *SecurityByte(record.record, item->item->code) = static_cast<uint8_t>(std::get<int64_t>(*item->after));
                names.push_back(ReportName(*item->item));
            }
            result = runner.Write(names, [&] { return SetBluetoothSecurtySettings(handle, &record.record); });
        }
        linkLost = linkLost || result == PRNIF_ERR_CONNECTION;
        PrinterReading reading;
        CReader reader(handle, reading, noStop);
        for (ItemResult* item : group) {
            item->written = MayHaveSent(result);
            Verify(*item, *item->after, result, reader, reading);
        }
    }

    // Reads the item back: the report says what the printer holds, whatever
    // the write answered.
    // `reader` reads for a group of items: the security items come back in one exchange.
    void Verify(ItemResult& result, const Value& wanted, int32_t written, CReader& reader, PrinterReading& reading) {
        Report(options.progress, "verify", ReportName(*result.item), 0, 1);
        std::optional<Value> now;
        // The value kept when the link is already down and no read is tried. In a security group,
        // the read-back of the first item may lose the connection; the items after it then report
        // this result.
        int32_t readResult = PRNIF_ERR_CONNECTION;
        if (!linkLost) {
            Value value;
            if (reader.Read(*result.item, value)) {
                now = value;
                readResult = PRNIF_OK;
            } else {
                readResult = reading.failures.empty() ? PRNIF_ERR_UNKNOWN : reading.failures.back().second.result;
                linkLost = linkLost || reading.connectionLost;
            }
        }
        result.after = now;
        // Takes the pending marker away, which keeps Write from marking the item as not written
        // afterwards.
        result.message.clear();
        if (now && *now == wanted) {
            result.outcome = Outcome::Changed;
            if (written != PRNIF_OK) {
                result.message = "the write answered " + Describe(written) + ", but the printer holds the new value";
            }
            return;
        }
        result.outcome = Outcome::Failed;
        // A failed write is reported ahead of a failed or differing read-back, as it is the
        // earlier cause.
        if (written != PRNIF_OK) {
            result.message = "writing failed: " + Describe(written);
        } else if (now) {
            result.message = "written, but the printer reports another value";
        } else {
            result.message = "written, but reading it back failed: " + Describe(readResult);
        }
    }

    PrnifHandle handle;
    const ApplyOptions& options;
    ApplyReport& report;
    // Default-constructed and therefore empty, which Stopped takes as no stop being asked for.
    const StopFn noStop; // a read-back always runs: the report must say what the printer holds
    bool linkLost = false;
};

} // namespace

CSettingModeRunner::CSettingModeRunner(PrnifHandle h, StopFn s) : handle(h), stop(std::move(s)) {}

SessionEnd CSettingModeRunner::Run(const std::function<void()>& writes) {
    if (Stopped(stop)) {
        // Stopped before the mode was entered, so there is nothing to leave.
        return {true, {}};
    }
    const int32_t entered = StartSettingMode(handle);
    if (entered != PRNIF_OK) {
        // The entry may have reached the printer even without its
        // acknowledgement: leave the mode all the same.
        ExitSettingMode(handle);
        return {false, "entering user setting mode failed: " + Describe(entered)};
    }
    bool interrupted = false;
    try {
        // A CStopped thrown by Write unwinds through the writes to this point, so the mode is
        // still left below. A write that returns an error does not throw: its result goes back to
        // the caller, which decides whether to go on.
        writes();
    } catch (const CStopped&) {
        interrupted = true;
    }
    const int32_t left = ExitSettingMode(handle);
    return {interrupted, left == PRNIF_OK ? std::string() : "leaving user setting mode failed: " + Describe(left)};
}

int32_t CSettingModeRunner::Write(const std::vector<std::string>&, const std::function<int32_t()>& call) {
    // The stop is looked at before a call and not during it, so a write that has begun runs to its
    // result. This runner makes no use of the item names.
    if (Stopped(stop)) {
        throw CStopped{};
    }
    return call();
}

int32_t CSettingModeRunner::WriteAndLeave(const std::string& item, const std::function<int32_t()>& call) {
    return Write({item}, call);
}

// Reads all the wanted items first, then writes just those that differ. Items are handled in the
// order of file.items, so the interface selection, whose write leaves the setting mode, has to
// come last there.
ApplyReport ApplySettings(PrnifHandle handle, const SettingsFile& file, const ApplyOptions& options) {
    ApplyReport report;
    report.check = options.check;
    std::vector<const SettingsItem*> items;
    for (const DesiredItem& desired : file.items) {
        items.push_back(desired.item);
        // The wanted value waits in `after` until the item is settled. The list must be complete
        // before CApplier runs, which keeps pointers to its elements.
        report.items.push_back({desired.item, Outcome::Failed, std::nullopt, desired.value, false, {}});
    }
    ReadOptions read;
    read.progress = options.progress;
    read.stop = options.stop;
    const PrinterReading current = ReadPrinter(handle, items, read);
    // Checked after the read, since a stop during it leaves a partial reading. No session is
    // opened, and the items that were read in time show that value as both before and after.
    if (Stopped(options.stop)) {
        report.interrupted = true;
        for (ItemResult& result : report.items) {
            result.before =
                current.Find(*result.item) ? std::optional<Value>(*current.Find(*result.item)) : std::nullopt;
            result.after = result.before;
            result.outcome = Outcome::Failed;
            result.message = "not written: interrupted";
        }
        return report;
    }
    CApplier(handle, options, report).Run(current);
    return report;
}

// Lists every item, unchanged ones included. Before and after go through ShownValue with `reveal`,
// while a message is copied as it stands; it and the session's failure appear just when they are
// not empty.
nlohmann::json ReportJson(const ApplyReport& report, bool reveal) {
    nlohmann::json items = nlohmann::json::array();
    for (const ItemResult& result : report.items) {
        nlohmann::json entry = {{"item", ReportName(*result.item)},
                                {"status", OutcomeName(result.outcome)},
                                {"before", ShownValue(*result.item, result.before, reveal)},
                                {"after", ShownValue(*result.item, result.after, reveal)},
                                {"written", result.written}};
        if (!result.message.empty()) {
            entry["message"] = result.message;
        }
        items.push_back(entry);
    }
    nlohmann::json out = {{"check", report.check},
                          {"changed", report.Changed()},
                          {"failed", report.Failed()},
                          {"interrupted", report.interrupted},
                          {"items", items}};
    if (!report.failure.empty()) {
        out["failure"] = report.failure;
    }
    return out;
}

nlohmann::json DifferencesJson(const ApplyReport& report, bool reveal) {
    nlohmann::json items = nlohmann::json::array();
    for (const ItemResult& result : report.items) {
        // Failed items are listed too, so the list can hold entries while `changed` is false: a
        // single item that could not be read gives one entry with its message and no change.
        if (result.outcome != Outcome::Unchanged) {
            nlohmann::json entry = {{"item", ReportName(*result.item)},
                                    {"before", ShownValue(*result.item, result.before, reveal)},
                                    {"after", ShownValue(*result.item, result.after, reveal)}};
            if (!result.message.empty()) {
                entry["message"] = result.message;
            }
            items.push_back(entry);
        }
    }
    return {{"changed", report.Changed()}, {"items", items}};
}

} // namespace prnif::settings
