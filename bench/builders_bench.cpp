// Time per call of every command builder the operations use: the table
// builders for the commands of the measured exchanges, the parameterised
// builders and the assembled commands.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "commands/kv_communication_if_setting.h"
#include "commands/kv_custum_value.h"
#include "commands/kv_printer_information.h"
#include "commands/kv_prn_ctrl.h"
#include "commands/user_setting_command.h"
#include "realtime/realtime_mode_change.h"

namespace {

// Builds one command per iteration into a zero-filled buffer of its table
// length, the way the operations prepare every command.
template <class Builder> void TableCommand(benchmark::State& state, Builder builder, int32_t id) {
    // Looked up before the timed loop, so the lookup here is not measured. The length must not
    // exceed the 64 bytes of the buffer, because the loop clears that many.
    const uint32_t length = Builder::GetCommandLength(id);
    std::array<uint8_t, 64> out{};
    for (auto _ : state) {
        std::memset(out.data(), 0, length);
        // The size goes in by pointer, so each iteration starts from a fresh copy and does not
        // depend on what the call before left in it.
        uint32_t size = length;
        const int32_t status = builder.BuildCommand(id, out.data(), &size);
        // The result and the buffer are never read in the loop. These calls make the compiler
        // treat them as used; otherwise it could drop the work being timed.
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    uint32_t size = length;
    // One more build after the loop checks the command without adding to the measured time. An
    // error set here makes CCollectingReporter drop the run, so a refused command shows no time
    // instead of a misleadingly short one.
    if (length == 0 || builder.BuildCommand(id, out.data(), &size) != 0) {
        state.SkipWithError("the builder refuses this command");
    }
}

// The second argument becomes part of the name, here "TableCommand/opening_20", and the rest are
// passed on as builder and id. Names outside "op/" and "scale/" end up in the table of builders
// and parsers that PrintMicro prints.
BENCHMARK_CAPTURE(TableCommand, opening_20, CKVPRNCtrl{}, 20);
BENCHMARK_CAPTURE(TableCommand, enter_40, CKVCustumValue{}, 40);
BENCHMARK_CAPTURE(TableCommand, leave_41, CKVCustumValue{}, 41);
BENCHMARK_CAPTURE(TableCommand, selection_query_85, CKVCustumValue{}, 85);
BENCHMARK_CAPTURE(TableCommand, usb_query_92, CKVCommunicationIFSetting{}, 92);
BENCHMARK_CAPTURE(TableCommand, baud_query_90, CKVCommunicationIFSetting{}, 90);
BENCHMARK_CAPTURE(TableCommand, serial_item_97, CKVCommunicationIFSetting{}, 97);
BENCHMARK_CAPTURE(TableCommand, bt_query_I_357, CKVCommunicationIFSetting{}, 357);
BENCHMARK_CAPTURE(TableCommand, bt_query_X_366, CKVCommunicationIFSetting{}, 366);
BENCHMARK_CAPTURE(TableCommand, info_query_126, CKVPrinterInformation{}, 126);

void CommandLengthLookup(benchmark::State& state) {
    // 366 is the last row of the interface-setting table: the longest search.
    for (auto _ : state) {
        // Times the lookup alone, which TableCommand does once ahead of its loop.
        benchmark::DoNotOptimize(CKVCommunicationIFSetting::GetCommandLength(366));
    }
}
BENCHMARK(CommandLengthLookup);

void BaudRateCommand(benchmark::State& state) {
    const int32_t rate = 115200;
    // Depends on the rate and is taken outside the loop; it has to fit the 32 bytes of the buffer.
    const uint32_t length = CKVCommunicationIFSetting::GetBaudRateCommandLength(rate);
    std::array<uint8_t, 32> out{};
    for (auto _ : state) {
        std::memset(out.data(), 0, length);
        uint32_t size = length;
        benchmark::DoNotOptimize(CKVCommunicationIFSetting::BuildBaudRateCommand(out.data(), &size, rate));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BaudRateCommand);

void UsbClassCommand(benchmark::State& state) {
    std::array<uint8_t, 8> out{};
    for (auto _ : state) {
        out.fill(0);
        // Passes the whole buffer size of 8, where the other builders here get the exact command
        // length.
        uint32_t size = out.size();
        benchmark::DoNotOptimize(CKVCommunicationIFSetting::BuildUsbClassCommand(out.data(), &size, 1));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(UsbClassCommand);

void BluetoothTextCommand(benchmark::State& state) {
    // A 40-character device name, as item '1' commonly holds.
    const char text[] = "Receipt printer, counter 3, ground floor";
    // strlen leaves out the terminating zero, so this is the table length of command 352 plus 40.
    // The sum must stay within the 128 bytes of the buffer.
    const uint32_t length = CKVCommunicationIFSetting::GetCommandLength(352) + std::strlen(text);
    std::array<uint8_t, 128> out{};
    for (auto _ : state) {
        std::memset(out.data(), 0, length);
        uint32_t size = length;
        benchmark::DoNotOptimize(CKVCommunicationIFSetting::BuildBluetoothTextCommand(352, out.data(), &size, text));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BluetoothTextCommand);

void CustomValueWriteCommand(benchmark::State& state) {
    const CustomValueRecord record{10, 0x02, 0x01};
    const uint32_t length = CKVCustumValue::GetSingleValueWriteLength();
    std::array<uint8_t, 16> out{};
    for (auto _ : state) {
        std::memset(out.data(), 0, length);
        uint32_t size = length;
        // The braces pass the record's address with a count of one, to go with the single-value
        // length taken above.
        benchmark::DoNotOptimize(CKVCustumValue::BuildCustomValueWriteCommand({&record, 1}, out.data(), &size));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CustomValueWriteCommand);

void AssembledCommand(benchmark::State& state) {
    // Item 'R' of the security settings with its one value byte, as
    // SetBluetoothSecurtySettings assembles it.
    const ByteList payload{0x01};
    for (auto _ : state) {
        // Declared inside the loop so that each iteration starts with an empty list; creating and
        // destroying it is part of the measured time.
        ByteList command;
        AssembleUserSettingCommand(0x0D, 'R', payload, command);
        benchmark::DoNotOptimize(command.data());
    }
}
BENCHMARK(AssembledCommand);

void ModeChangeCommand(benchmark::State& state) {
    for (auto _ : state) {
        ByteList command;
        // Both the returned value and the list's data are marked as used, so neither the call nor
        // its output can be optimised away.
        benchmark::DoNotOptimize(BuildModeChangeCommand(18, command));
        benchmark::DoNotOptimize(command.data());
    }
}
BENCHMARK(ModeChangeCommand);

} // namespace
