// The commands of one write operation, all built before the first byte goes
// out, then sent as one batch inside a setting-mode transaction.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "commands/byte_list.h"
#include "engine/comu_if_set_engine.h"

class CWriteCommandList {
public:
    // The longest write (the Bluetooth settings) has five commands; one
    // allocation holds them all.
    CWriteCommandList() { commands.reserve(8); }

    void Add(ByteList command) { commands.push_back(std::move(command)); }
    bool Empty() const { return commands.empty(); }

    // Hands the pointer and length lists to SendBatchInSettingMode with the
    // engine's customized-value builder; the command bytes stay owned here.
    int32_t SendBatch(CComuIFSetEngine& engine, bool enterMode, bool leaveMode) const {
        std::vector<const uint8_t*> pointers;
        std::vector<uint32_t> lengths;
        pointers.reserve(commands.size());
        lengths.reserve(commands.size());
        for (const ByteList& command : commands) {
            pointers.push_back(command.data());
            lengths.push_back(static_cast<uint32_t>(command.size()));
        }
        return engine.SendBatchInSettingMode(&engine.custValueBuilder, std::move(pointers), std::move(lengths),
                                             enterMode, leaveMode);
    }

private:
    std::vector<ByteList> commands;
};
