// The real-time mode-change exports: send the command, or hand its bytes to the host.
#include <cstring>

#include "api/export_guard.h"
#include "realtime/realtime_mode_change.h"

extern "C" {

PRNIF_API int32_t PRNIF_CALL RealtimeModeChange(PrnifHandle handle, uint32_t mode) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] {
        // The object lives for this one call and is destroyed even when an exception leaves the
        // body, so it carries nothing over to the next call.
        CRealtimeModeChange temporary(*EngineFromHandle(handle));
        return temporary.ChangeModeInRealTime(static_cast<uint8_t>(mode));
    });
}

PRNIF_API int32_t PRNIF_CALL GetRealtimeModeChangeCommand(PrnifHandle handle, uint32_t mode, uint8_t* buffer,
                                                          uint32_t capacity, uint32_t* length) {
    if (handle == nullptr) {
        return PRNIF_ERR_MISSING_INPUT;
    }
    return GuardExport([&] {
        // This comes before the build, so a null buffer or zero capacity leaves *length unwritten;
        // a host asking for the size must offer at least one byte.
        if (buffer == nullptr || capacity == 0) {
            return static_cast<int32_t>(PRNIF_ERR_BAD_BUFFER);
        }
        ByteList command;
        if (!BuildModeChangeCommand(static_cast<uint8_t>(mode), command)) {
            return static_cast<int32_t>(PRNIF_ERR_BAD_BUFFER);
        }
        const uint32_t size = static_cast<uint32_t>(command.size());
        // Set before the capacity test so that a refused host learns what to allocate: a 5-byte
        // command with capacity 3 would give *length 5 and an untouched buffer.
        if (length != nullptr) {
            *length = size;
        }
        if (size > capacity) {
            return static_cast<int32_t>(PRNIF_ERR_OUTPUT_TOO_SMALL);
        }
        std::memcpy(buffer, command.data(), size);
        return static_cast<int32_t>(PRNIF_OK);
    });
}

} // extern "C"
