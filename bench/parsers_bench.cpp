// Time per call of every reply parser, on replies of the forms and sizes the
// printer sends in the measured exchanges.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/byte_list.h"
#include "engine/mode_change_engine.h"
#include "realtime/realtime_mode_change.h"
#include "replies/reply_parsers.h"

namespace {

// Builds a reply as header bytes, then the body, then a closing 0x00. The body arrives as a
// std::string made from a literal, so a 0x00 inside it would end it early.
ByteList Reply(std::initializer_list<uint8_t> header, const std::string& body) {
    ByteList bytes(header);
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(0x00);
    return bytes;
}

// Each header pairs with the two bytes that open the replies given to it below: 0x37 0x52 for
// kUsb, 0x37 0x33 for kSerial, 0x37 0x4A for kBluetooth, 0x37 0x7A for kBluetoothPart. Change both
// sides together, or the benchmark times a failed match.
const ReplyHeader kUsb{2, kUsbClassReplyHeader};
const ReplyHeader kSerial{2, kSerialReplyHeader};
const ReplyHeader kBluetooth{2, kBluetoothItemReplyHeader};
const ReplyHeader kBluetoothPart{2, kBluetoothPartReplyHeader};

int32_t Length(const ByteList& bytes) {
    return static_cast<int32_t>(bytes.size());
}

void FindHeader(benchmark::State& state) {
    // Two stale bytes in front of the answer, as after an earlier exchange.
    ByteList bytes{0x00, 0x41};
    // The literal is split because a hex escape takes in every hex digit that follows: in one
    // piece, \x1F would swallow 38400. With the stale bytes, the header starts at index 2 of 12.
    const ByteList reply = Reply({0x37, 0x33}, "1\x1F"
                                               "38400");
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    for (auto _ : state) {
        int32_t after = 0;
        benchmark::DoNotOptimize(FindReplyHeader(bytes.data(), Length(bytes), &kSerial, &after));
        benchmark::DoNotOptimize(after);
    }
}
BENCHMARK(FindHeader);

void NumberReplyUsbClass(benchmark::State& state) {
    const ByteList bytes = Reply({0x37, 0x52}, "1\x1F"
                                               "1");
    for (auto _ : state) {
        NumberReply reply{};
        benchmark::DoNotOptimize(ParseNumberReply(bytes.data(), Length(bytes), &kUsb, &reply));
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(NumberReplyUsbClass);

// Same parser as NumberReplyUsbClass but with six digits instead of one, so the input is 11 bytes
// long instead of 6.
void NumberReplyBaudRate(benchmark::State& state) {
    const ByteList bytes = Reply({0x37, 0x33}, "1\x1F"
                                               "115200");
    for (auto _ : state) {
        // Made anew in each pass, so no result carries over; the clearing is part of the measured
        // time.
        NumberReply reply{};
        benchmark::DoNotOptimize(ParseNumberReply(bytes.data(), Length(bytes), &kSerial, &reply));
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(NumberReplyBaudRate);

// The value here is the raw byte 0x01 after the separator, not a digit as in the number replies.
void ByteReplySerialItem(benchmark::State& state) {
    const ByteList bytes = Reply({0x37, 0x33}, "2\x1F\x01");
    for (auto _ : state) {
        NumberReply reply{};
        benchmark::DoNotOptimize(ParseByteReply(bytes.data(), Length(bytes), &kSerial, &reply));
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(ByteReplySerialItem);

// The text follows the item character '1' directly, with no 0x1F between: 2 + 1 + 80 + 1 = 84
// bytes.
void TextReply80(benchmark::State& state) {
    const ByteList bytes = Reply({0x37, 0x4A}, "1" + std::string(80, 'n'));
    for (auto _ : state) {
        TextReply reply{};
        benchmark::DoNotOptimize(ParseTextReply(bytes.data(), Length(bytes), &kBluetooth, &reply));
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(TextReply80);

void TextPartReply32(benchmark::State& state) {
    // Two bytes of 0x41 precede the 32 text bytes. The split keeps the second one, written as A,
    // out of the hex escape.
    const ByteList bytes = Reply({0x37, 0x7A}, "\x41"
                                               "A" +
                                                   std::string(32, 'p'));
    for (auto _ : state) {
        TextReply reply{};
        uint8_t more = 0;
        benchmark::DoNotOptimize(ParseTextPartReply(bytes.data(), Length(bytes), &kBluetoothPart, &reply, &more));
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(TextPartReply32);

void BluetoothItemReplyB(benchmark::State& state) {
    // Item 'B' with 0x1F separators, which the check turns into commas.
    const ByteList bytes = Reply({0x37, 0x4A}, "B0000\x1F"
                                               "1111\x1F"
                                               "2222\x1F"
                                               "3333");
    // Matches the 80 passed as the capacity. It stays outside the loop, so clearing it is not
    // timed.
    uint8_t destination[80];
    for (auto _ : state) {
        benchmark::DoNotOptimize(CheckBluetoothItemReply(355, bytes.data(), Length(bytes), destination, 80));
        benchmark::DoNotOptimize(destination);
    }
}
BENCHMARK(BluetoothItemReplyB);

// Shares its name with the type it fills. Inside this namespace the plain name finds the function,
// which is why the type is written with a leading :: below.
void FramedPayload(benchmark::State& state) {
    const ByteList bytes{0x5F, 0x01, 0x02, 0x03, 0x04, 0x00};
    uint8_t buffer[8];
    for (auto _ : state) {
        ::FramedPayload payload{0, buffer};
        benchmark::DoNotOptimize(ExtractFramedPayload(bytes.data(), Length(bytes), &payload));
        benchmark::DoNotOptimize(payload.length);
    }
}
BENCHMARK(FramedPayload);

void FramedValuePair(benchmark::State& state) {
    const ByteList bytes{0x5F, 0x01, 0x02, 0x03, 0x04, 0x00};
    for (auto _ : state) {
        uint16_t first = 0;
        uint16_t second = 0;
        benchmark::DoNotOptimize(ParseFramedValuePair(bytes.data(), Length(bytes), &first, &second));
        // The sum uses both values, so neither can be optimised away.
        benchmark::DoNotOptimize(first + second);
    }
}
BENCHMARK(FramedValuePair);

void EnterAcknowledgement(benchmark::State& state) {
    const ByteList bytes{0x37, 0x20, 0x00};
    for (auto _ : state) {
        benchmark::DoNotOptimize(CModeChangeEngine::CheckEnterReply(bytes.data(), Length(bytes)));
    }
}
BENCHMARK(EnterAcknowledgement);

void ModeChangeReply(benchmark::State& state) {
    const ByteList bytes = Reply({0x37, 0x5C}, "18");
    for (auto _ : state) {
        // An empty list for each pass, so the time includes any storage the parser has to obtain
        // for the text.
        ByteList text;
        benchmark::DoNotOptimize(ParseModeChangeReply(bytes, text));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(ModeChangeReply);

} // namespace
