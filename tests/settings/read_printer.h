// A printer for the read tests: answers each query it recognises with the next of
// the replies scripted for it, and stays silent otherwise.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "support/fake_transport.h"

class ReadPrinter {
public:
    explicit ReadPrinter(FakeTransport& transport) : fake(transport) {
        fake.onWrite = [this](const Bytes& accepted) {
            auto found = answers.find(accepted);
            if (found != answers.end() && !found->second.empty()) {
                fake.QueueReply(found->second.front());
                found->second.pop_front();
            }
        };
    }
    ReadPrinter(const ReadPrinter&) = delete;
    ReadPrinter& operator=(const ReadPrinter&) = delete;
    ~ReadPrinter() { fake.onWrite = nullptr; }

    // Queues `reply` as the answer to the next write of exactly `query`.
    void Answer(const Bytes& query, const Bytes& reply) { answers[query].push_back(reply); }

private:
    FakeTransport& fake;
    std::map<Bytes, std::deque<Bytes>> answers;
};

// The queries of the interface-setting reads, as the printer receives them.
namespace query {
inline Bytes UserSetting(uint8_t fn, uint8_t item) {
    return {0x1D, 0x28, 0x45, 0x02, 0x00, fn, item};
}
inline const Bytes kSelection = UserSetting(0x06, 0x0A); // customized setting 10
inline const Bytes kUsbClass = UserSetting(0x10, 0x01);
inline const Bytes kBaudRate = UserSetting(0x0C, 0x01);
inline Bytes SerialItem(uint8_t item) {
    return UserSetting(0x0C, item);
}
inline Bytes BluetoothItem(uint8_t code) {
    return UserSetting(0x0E, code);
}
inline const Bytes kInfoDefault = {0x1D, 0x49, 0x6F}; // GS I 'o'
inline const Bytes kInfoVariant = {0x1D, 0x49, 0x70}; // GS I 'p'
inline const Bytes kAck = {0x06};
inline const Bytes kCancel = {0x18};
} // namespace query

// Reply builders: '7' kind, item digits, 0x1F, value digits, NUL, and the text forms.
inline Bytes NumberAnswer(uint8_t kind, const std::string& item, const std::string& value) {
    Bytes reply{0x37, kind};
    reply.insert(reply.end(), item.begin(), item.end());
    reply.push_back(0x1F);
    reply.insert(reply.end(), value.begin(), value.end());
    reply.push_back(0x00);
    return reply;
}
inline Bytes TextAnswer(uint8_t code, const std::string& text) {
    Bytes reply{0x37, 0x4A, code};
    reply.insert(reply.end(), text.begin(), text.end());
    reply.push_back(0x00);
    return reply;
}
inline Bytes PartAnswer(bool more, uint8_t code, const std::string& text) {
    Bytes reply{0x37, 0x7A, static_cast<uint8_t>(more ? 0x41 : 0x40), code};
    reply.insert(reply.end(), text.begin(), text.end());
    reply.push_back(0x00);
    return reply;
}

// The bytes of a record, for comparing whole records before and after a read.
template <class Record> Bytes RecordBytes(const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(bytes, bytes + sizeof record);
}

// A CommunicationIFSettings filled with a recognisable pattern and the given mask.
inline CommunicationIFSettings PatternedSettings(uint32_t selectMask) {
    CommunicationIFSettings settings;
    std::memset(&settings, 0xA5, sizeof settings);
    settings.selectMask = selectMask;
    return settings;
}
