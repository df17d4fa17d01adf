// The four measured operations, each timed through its export against the
// instant in-memory printer, and beside it the baseline: the same transport
// calls made by a hand-written loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "core_cases.h"
#include "sim/simulated_printer.h"

namespace {

CommunicationIFSettings& ReadRecord() {
    static CommunicationIFSettings record{};
    return record;
}

CommunicationIFSettings& BluetoothWriteRecord() {
    static CommunicationIFSettings record = [] {
        CommunicationIFSettings r{};
        std::strcpy(r.btItem1, "Receipt printer, counter 3");
        std::strcpy(r.btItemA, "0000");
        std::strcpy(r.btItemB, "00:11:22:33:44:55");
        r.btItemI = '1';
        r.customValue10 = 1;
        r.selectMask = PRNIF_SEL_BT_ITEM_I | PRNIF_SEL_BT_ITEM_1 | PRNIF_SEL_BT_ITEM_A | PRNIF_SEL_BT_ITEM_B |
                       PRNIF_SEL_CUSTOM_VALUE_10;
        return r;
    }();
    return record;
}

std::vector<OperationCase> MakeCases() {
    std::vector<OperationCase> cases;
    cases.push_back({"GetCommunicationInterfaceSetting",
                     [](PrnifHandle h) {
                         CommunicationIFSettings& record = ReadRecord();
                         record.selectMask = PRNIF_SEL_ALL;
                         return GetCommunicationInterfaceSetting(h, &record, 0);
                     },
                     {},
                     {},
                     {}});
    cases.push_back(
        {"SetIFBTSettings", [](PrnifHandle h) { return SetIFBTSettings(h, &BluetoothWriteRecord()); }, {}, {}, {}});
    cases.push_back({"GetBluetoothSecurtySettings",
                     [](PrnifHandle h) {
                         static BluetoothSecuritySettings record{};
                         return GetBluetoothSecurtySettings(h, &record);
                     },
                     {},
                     {},
                     {}});
    // With the interface selection, so that the batch carries both commands.
    cases.push_back({"SetIFSirialBaudrateSetting",
                     [](PrnifHandle h) {
                         static const uint16_t selection = 1;
                         return SetIFSirialBaudrateSetting(h, 115200, &selection);
                     },
                     {},
                     {},
                     {}});
    return cases;
}

} // namespace

bool PrepareOperations(std::vector<OperationCase>& cases, std::string* error) {
    cases = MakeCases();
    for (OperationCase& c : cases) {
        prnif::sim::CSimulatedPrinter printer;
        int32_t result = 0;
        c.exchange = Record(printer, c.run, &result);
        if (result != PRNIF_OK) {
            *error = c.name + " against the simulated printer returned " + std::to_string(result);
            return false;
        }
        const std::string differs = VerifyReplay(c.exchange, c.run, PRNIF_OK);
        if (!differs.empty()) {
            *error = c.name + " replayed: " + differs;
            return false;
        }

        // Heap traffic of one call, counted on a second call: the first leaves
        // its last reply in the engine, as every later call finds it.
        CReplayPrinter replay(c.exchange);
        PrnifHandle handle = Initialize(&replay);
        c.run(handle);
        replay.Rewind();
        const HeapMeter meter;
        c.run(handle);
        c.heap = meter.Stop();
        Finalize(&handle);

        // What the behaviour needs: each reply is kept in the engine's reply
        // buffer, a heap array of exactly the reply's length, until the next
        // receive. Commands have a bounded size known before sending and need
        // no heap; neither does anything else.
        c.minimum = {c.exchange.ReplyCount(), c.exchange.ReplyBytes()};
    }
    return true;
}

void RegisterOperationBenchmarks(const std::vector<OperationCase>& cases) {
    for (const OperationCase& c : cases) {
        const OperationCase* op = &c;
        benchmark::RegisterBenchmark(("op/" + c.name + "/library").c_str(), [op](benchmark::State& state) {
            CReplayPrinter printer(op->exchange);
            PrnifHandle handle = Initialize(&printer);
            for (auto _ : state) {
                printer.Rewind();
                benchmark::DoNotOptimize(op->run(handle));
            }
            Finalize(&handle);
            state.counters["exchanges"] = static_cast<double>(op->exchange.ReplyCount());
        });
        benchmark::RegisterBenchmark(("op/" + c.name + "/baseline").c_str(), [op](benchmark::State& state) {
            CReplayPrinter printer(op->exchange);
            uint8_t sink[4096];
            for (auto _ : state) {
                printer.Rewind();
                benchmark::DoNotOptimize(ReplayByHand(op->exchange, printer, sink, sizeof sink));
                benchmark::ClobberMemory();
            }
            state.counters["exchanges"] = static_cast<double>(op->exchange.ReplyCount());
        });
        benchmark::RegisterBenchmark(("op/" + c.name + "/minimum").c_str(), [op](benchmark::State& state) {
            CReplayPrinter printer(op->exchange);
            for (auto _ : state) {
                printer.Rewind();
                benchmark::DoNotOptimize(ReplayWithReplyBuffers(op->exchange, printer));
            }
            state.counters["exchanges"] = static_cast<double>(op->exchange.ReplyCount());
        });
    }
}
