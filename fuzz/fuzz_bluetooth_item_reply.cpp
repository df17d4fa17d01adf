// Fuzz target: CheckBluetoothItemReply for the Bluetooth command IDs and
// others, copying 1 to 80 bytes into an exactly-sized destination.
#include "fuzz_support.h"
#include "replies/reply_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t selector = input.Byte();
    const int32_t commandId = selector < 240 ? 349 + selector % 19 : static_cast<int32_t>(input.U32());
    const int32_t copyLength = 1 + input.Byte() % 80;
    const ExactBytes reply = RestAsReply(input);
    std::unique_ptr<uint8_t[]> destination(new uint8_t[copyLength]);
    std::memset(destination.get(), 0xEE, static_cast<size_t>(copyLength));
    const int32_t status = CheckBluetoothItemReply(commandId, reply.data.get(), static_cast<int32_t>(reply.size),
                                                   destination.get(), copyLength);
    FUZZ_CHECK(status == 0 || status == 1 || status == 4 || status == 6 || status == 9);
    if (status == 0) {
        FUZZ_CHECK((commandId >= 350 && commandId <= 351) || commandId == 355 || commandId == 357 ||
                   (commandId >= 359 && commandId <= 366));
        if (commandId == 355) {
            // Item 'B' reaches the host with ',' in place of each 0x1F.
            for (int32_t i = 0; i < copyLength; ++i) {
                FUZZ_CHECK(destination[i] != 0x1F);
            }
        }
    }
    return 0;
}
