// Fuzz target: every export on one handle, in any order, with arguments and
// record bytes from the fuzz input, through a transport whose every answer
// (status, count, bytes) also comes from the input: partial writes, counts
// above the buffer, failures, busy and more-data statuses.
//
// Input: a 16-bit length n, then n bytes of calls (what the host asks), then
// the transport's answers in the order the library asks for them. See
// README.md for the layout of both parts.
#include <algorithm>
#include <vector>

#include "api/export_guard.h"
#include "fuzz_support.h"

namespace {

// Plays host and transport against the library at once: Driver draws up to 16 export calls and
// their arguments from one part of the input, while FuzzTransport answers the library from the
// other. OneCall resets the progress, pause and transport counters, lets Dispatch run one export
// and checks its result code; several helpers below Dispatch also compare records and buffers with
// copies or fill bytes. The library is given pointers to Driver's transport and watches, so Driver
// must stay in place until its handle is finalized. The checks are rules that must hold whatever
// the transport answers.
constexpr size_t kMaxCalls = 16;
// The checks compare with "less than" after counting, so the 100000th call or pause in an export
// is the one that stops the run.
constexpr uint64_t kHangBound = 100000; // transport calls or pauses in one export

// Statuses a transport answer can carry, chosen by the low four bits of its
// control byte; entry 13 takes a raw 32-bit status from the input.
constexpr uint32_t kStatuses[16] = {
    0x00000000u, 0x80000003u, 0x8000000Du, 0x80000007u, 0x8000000Bu, 0x80000000u, 0x80000001u, 0x80000002u,
    0x80000004u, 0x80000005u, 0x80000006u, 0x80000008u, 0x8000000Cu, 0u,          0x8000000Au, 0x80000009u,
};

// PRNIF_FUZZ_TRACE=1 prints every call's result while an input runs.
bool Tracing() {
    // The variable is looked up once, at the first call, and its mere presence turns tracing on,
    // so a value of 0 does too.
    static const bool tracing = std::getenv("PRNIF_FUZZ_TRACE") != nullptr;
    return tracing;
}

// Status and count are drawn independently, so the library can see a failure that carries data or
// a success with an impossible count. Answers are used up in the order of the calls, so changing
// how many bytes one method draws changes the meaning of existing inputs.
class FuzzTransport : public CHostTransport {
public:
    explicit FuzzTransport(FuzzInput& answers) : input(answers) {}

    // An answer is drawn as control byte, raw status if entry 13 is chosen, length byte, data,
    // then any count bytes. Control 0x00, length 3 and three bytes give a success with count 3;
    // control 0x10 takes the count from the next byte instead, which may claim more than was
    // stored.
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override {
        Called();
        // The library has to zero the count before each call; the early return below relies on
        // that, as it leaves the count alone.
        FUZZ_CHECK(buffer != nullptr && count != nullptr && *count == 0 && timeout == -1);
        FUZZ_CHECK(capacity == 128);
        if (input.Exhausted()) {
            return 0x80000001u; // the line is gone: every loop must end
        }
        const uint8_t control = input.Byte();
        const uint32_t status = StatusOf(control);
        uint8_t bytes[255];
        // The length byte can ask for up to 255 bytes while the buffer holds 128. With 200 bytes
        // taken, all 200 are used up from the input but only the first 128 reach the buffer.
        const size_t taken = input.Take(bytes, input.Byte());
        const size_t stored = std::min<size_t>(taken, capacity);
        std::memcpy(buffer, bytes, stored);
        *count = CountOf(control, static_cast<uint32_t>(stored), capacity);
        Trace("Read", status, *count);
        return status;
    }

    // Shares the control byte scheme with Read, but both the honest count and the limit are the
    // offered size. For 7 bytes, control 0x10 followed by 3 reports a partial write of 3, and
    // control 0x20 reports at least 8.
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override {
        Called();
        FUZZ_CHECK(data != nullptr && size > 0 && count != nullptr && *count == 0 && timeout == -1);
        // Every byte offered must be readable.
        uint32_t sum = 0;
        for (uint32_t i = 0; i < size; ++i) {
            sum += data[i];
        }
        // The sum has no expected value; keeping it in a member gives the reads above a result
        // that outlives the call.
        checksum += sum;
        if (input.Exhausted()) {
            return 0x80000001u;
        }
        const uint8_t control = input.Byte();
        const uint32_t status = StatusOf(control);
        *count = CountOf(control, size, size);
        Trace("Write", status, *count);
        if (Tracing()) {
            for (uint32_t i = 0; i < size; ++i) {
                std::fprintf(stderr, " %02X", data[i]);
            }
            std::fprintf(stderr, "\n");
        }
        return status;
    }

    uint32_t GetStatus() override {
        Called();
        if (input.Exhausted()) {
            return 0x80000001u;
        }
        const uint32_t status = StatusOf(input.Byte());
        Trace("GetStatus", status, 0);
        return status;
    }

    // Draws nothing from the input and succeeds even when the answers have run out, so purging
    // never shifts the later answers. It still counts towards the hang bound.
    uint32_t Purge() override {
        Called();
        Trace("Purge", 0, 0);
        return 0;
    }

    // OneCall uses this before each export so that the hang bound applies per export and not to
    // the whole run.
    void StartCall() { calls = 0; }
    uint64_t Calls() const { return calls; }

    uint32_t checksum = 0;

private:
    void Called() { FUZZ_CHECK(++calls < kHangBound); }
    static void Trace(const char* call, uint32_t status, uint32_t count);

    uint32_t StatusOf(uint8_t control) {
        const uint8_t index = control & 0x0F;
        // Entry 13 of the table is never read: its place is taken by four more input bytes.
        // Control 0x2D therefore draws a raw status first and then a count above the limit.
        return index == 13 ? input.U32() : kStatuses[index];
    }

    // Bits 4 and 5 of the control byte: the honest count, a count byte from
    // the input, a count above `limit`, or any 32-bit count.
    uint32_t CountOf(uint8_t control, uint32_t honest, uint32_t limit) {
        switch ((control >> 4) & 0x3) {
        case 0:
            return honest;
        case 1:
            return input.Byte();
        case 2:
            // With Read's limit of 128 this gives 129 to 384, so the count is always beyond the
            // buffer.
            return limit + 1 + input.Byte();
        default:
            return input.U32();
        }
    }

    FuzzInput& input;
    uint64_t calls = 0;
};

void FuzzTransport::Trace(const char* call, uint32_t status, uint32_t count) {
    if (Tracing()) {
        std::fprintf(stderr, "  %s -> 0x%08X, count %u\n", call, status, count);
    }
}

// Progress seen during one export: within 0..100 and never decreasing.
struct ProgressWatch {
    // Starts below 0 so that a first report of 0 passes. OneCall puts it back to -1, since
    // otherwise an export starting at 0 would fail after one that had reached 100.
    int32_t last = -1;
    static void PRNIF_CALL Callback(int32_t percent, void* userData) {
        auto* watch = static_cast<ProgressWatch*>(userData);
        FUZZ_CHECK(percent >= 0 && percent <= 100);
        // Repeating the same percentage is allowed; only a step back fails.
        FUZZ_CHECK(percent >= watch->last);
        watch->last = percent;
    }
};

// Counts the pauses the library asks for and returns at once, so an input with many retries does
// not spend real time waiting. Only lengths of 100 and 500 ms are accepted.
struct PauseWatch {
    uint64_t pauses = 0;
    static void Count(void* context, uint32_t milliseconds) {
        FUZZ_CHECK(milliseconds == 100 || milliseconds == 500);
        FUZZ_CHECK(++static_cast<PauseWatch*>(context)->pauses < kHangBound);
    }
};

// OneCall holds every result to this list. An export that gains a new result code needs it added
// here, or the first input that reaches it stops the run; 0 is not among the codes.
bool Documented(int32_t result) {
    static const int32_t kCodes[] = {1,     -7,    -22,   -24,   -45,   -50,   -60,   -64,  -71,
                                     -5000, -5001, -9991, -9992, -9995, -9997, -9998, -9999};
    return std::find(std::begin(kCodes), std::end(kCodes), result) != std::end(kCodes);
}

// The bytes of CommunicationIFSettings that each mask bit may change.
struct FieldRange {
    uint32_t bit;
    size_t offset;
    size_t size;
};
// Offsets and sizes are written out by hand and must follow the record's layout. Bytes no row
// covers, such as 5 to 7, may never change: the row for 0x100 ends at byte 4 and the next range
// starts at 8.
constexpr FieldRange kFields[] = {
    {0x10000u, 0, 4},       {0x100u, 4, 1},         {0x1000000u, 8, 4},    {0x2000000u, 12, 1},
    {0x4000000u, 13, 1},    {0x8000000u, 14, 1},    {0x10000000u, 15, 80}, {0x20000000u, 95, 80},
    {0x40000000u, 175, 80}, {0x80000000u, 255, 80}, {0x100000u, 335, 1},   {0x1u, 336, 2},
};

// A settings record: a fill byte, the select mask, then up to 15 patches of
// (16-bit offset, byte) to place NULs, values and texts.
std::unique_ptr<CommunicationIFSettings> MakeRecord(FuzzInput& calls) {
    auto record = std::make_unique<CommunicationIFSettings>();
    // The fill covers the mask as well, so the mask has to be set after it.
    std::memset(record.get(), calls.Byte(), sizeof(CommunicationIFSettings));
    record->selectMask = calls.U32();
    auto* bytes = reinterpret_cast<uint8_t*>(record.get());
    const uint8_t patches = calls.Byte() % 16;
    for (uint8_t i = 0; i < patches; ++i) {
        // The modulus keeps each patch in front of the mask, so patches cannot alter which items
        // are selected. When two patches hit the same offset, the later one wins.
        const size_t offset = calls.U16() % offsetof(CommunicationIFSettings, selectMask);
        bytes[offset] = calls.Byte();
    }
    return record;
}

// A host buffer of exactly the capacity asked for, or none.
struct HostBuffer {
    explicit HostBuffer(FuzzInput& calls) {
        const uint16_t word = calls.U16();
        present = (word & 0x8000) == 0;
        // The capacity is taken from the whole word, top bit included, so a missing buffer can
        // still come with a size: 0x8000 gives a null pointer and capacity 368. Words 0 and 600
        // give a present buffer of capacity 0.
        capacity = word % 600;
        storage.reset(new uint8_t[capacity]);
        std::memset(storage.get(), 0xEE, capacity);
        lengthPresent = (calls.Byte() & 1) == 0;
    }
    uint8_t* Data() { return present ? storage.get() : nullptr; }
    uint32_t* Length() { return lengthPresent ? &length : nullptr; }
    bool Untouched() const {
        // For a capacity of 0 this and AllZero are both true, so neither says anything about such
        // a buffer.
        return std::all_of(storage.get(), storage.get() + capacity, [](uint8_t b) { return b == 0xEE; });
    }
    bool AllZero() const {
        return std::all_of(storage.get(), storage.get() + capacity, [](uint8_t b) { return b == 0; });
    }

    bool present;
    bool lengthPresent;
    uint32_t capacity;
    uint32_t length = 0xEEEEEEEEu;
    std::unique_ptr<uint8_t[]> storage;
};

// Payload bytes handed to GetCommand or SetBluetoothIFSetting: none, some from
// the input, or one more than a command's length field can describe.
struct HostPayload {
    explicit HostPayload(FuzzInput& calls) {
        const uint8_t kind = calls.Byte();
        if (kind % 8 == 0) {
            length = calls.U32(); // with a null pointer the length plays no part
            return;
        }
        // The large size costs the input no size byte, and the smaller ones cost one, for 0 to 255
        // bytes.
        const size_t size = kind % 8 == 1 ? 65534 : calls.Byte();
        storage.reset(new uint8_t[size]);
        std::memset(storage.get(), 0x5A, size);
        // At most 255 bytes come from the input; the rest of a large payload keeps the 0x5A fill,
        // so a short input can still reach the oversized case.
        calls.Take(storage.get(), std::min<size_t>(size, 255));
        length = static_cast<uint32_t>(size);
        present = true;
    }
    const uint8_t* Data() const { return present ? storage.get() : nullptr; }

    bool present = false;
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> storage;
};

class Driver {
public:
    // Both inputs are held by reference, the answers through the transport, so they must outlive
    // the driver.
    Driver(FuzzInput& calls, FuzzInput& answers) : calls(calls), transport(answers) {}

    void Run() {
        const uint8_t setup = calls.Byte();
        // Kept for the whole run: a handle made later by Dispatch also lacks a transport, and
        // ReadRawItem needs to know it to expect the right result.
        noTransport = (setup & 1) != 0;
        Create();
        if ((setup & 2) != 0) {
            // Registration must succeed even on a handle without a transport. Only this first
            // handle gets it; after Dispatch replaces the handle, progress is watched again only
            // if a later call registers the callback.
            FUZZ_CHECK(RegisterCallback(handle, &ProgressWatch::Callback, &progress) == 1);
        }
        for (size_t i = 0; i < kMaxCalls && !calls.Exhausted(); ++i) {
            OneCall(calls.Byte());
        }
        Finalize(&handle);
        FUZZ_CHECK(handle == nullptr);
        // The first Finalize must clear the variable, and this second one checks that finalizing
        // it again is harmless.
        Finalize(&handle);
    }

private:
    void Create() {
        handle = Initialize(noTransport ? nullptr : &transport);
        FUZZ_CHECK(handle != nullptr);
        // The seam is set on the engine behind this handle, so it has to be set again for every
        // new handle; Dispatch calls Create for that reason.
        EngineFromHandle(handle)->pauseSeam = PauseSeam{&PauseWatch::Count, &pauses};
    }

    // Bit 7 of the selector asks for a null handle and the other bits, modulo 18, choose the call.
    // Selector 0x83 is call 3 on a null handle, and 0x15 is call 3 on the live one.
    void OneCall(uint8_t selector) {
        PrnifHandle target = (selector & 0x80) != 0 ? nullptr : handle;
        progress.last = -1;
        pauses.pauses = 0;
        transport.StartCall();
        const int32_t result = Dispatch(selector & 0x7F, target);
        if (Tracing()) {
            std::fprintf(stderr, "call %u%s -> %d (%llu transport calls, %llu pauses)\n", (selector & 0x7F) % 18,
                         target == nullptr ? " on a null handle" : "", result,
                         static_cast<unsigned long long>(transport.Calls()),
                         static_cast<unsigned long long>(pauses.pauses));
        }
        FUZZ_CHECK(Documented(result));
        if (target == nullptr) {
            // A null handle takes precedence over every other bad argument, so this holds whatever
            // else was drawn.
            FUZZ_CHECK(result == -9998);
        }
    }

    // Arguments that need several draws are read into locals first, because C++ leaves the order
    // of evaluation of function arguments open and an input would otherwise mean different calls
    // with different compilers.
    int32_t Dispatch(uint8_t op, PrnifHandle target) {
        switch (op % 18) {
        case 0: {
            const uint8_t flags = calls.Byte();
            ProgressCallback callback = (flags & 1) ? nullptr : &ProgressWatch::Callback;
            void* userData = (flags & 2) ? nullptr : &progress;
            const int32_t result = RegisterCallback(target, callback, userData);
            FUZZ_CHECK(result == ((target && callback && userData) ? 1 : -9998));
            return result;
        }
        case 1:
            return UnregisterCallback(target);
        case 2:
            return ReadSettings(target);
        case 3:
            return SetInterfaceSelectionSetting(target, calls.U32());
        case 4: {
            const uint32_t usbClass = calls.U32();
            const uint16_t selection = calls.U16();
            return SetIFUSBClassSetting(target, usbClass, (calls.Byte() & 1) ? nullptr : &selection);
        }
        case 5: {
            const int32_t rate = static_cast<int32_t>(calls.U32());
            const uint16_t selection = calls.U16();
            return SetIFSirialBaudrateSetting(target, rate, (calls.Byte() & 1) ? nullptr : &selection);
        }
        case 6:
        case 7:
            return WriteSettings(target, op % 18 == 6);
        case 8:
            return StartSettingMode(target);
        case 9:
            return ExitSettingMode(target);
        case 10:
            return RealtimeModeChange(target, calls.U32());
        case 11:
            return ReadSecurity(target);
        case 12: {
            auto record = std::make_unique<BluetoothSecuritySettings>();
            calls.Take(reinterpret_cast<uint8_t*>(record.get()), sizeof(BluetoothSecuritySettings));
            const BluetoothSecuritySettings copy = *record;
            const int32_t result = SetBluetoothSecurtySettings(target, (calls.Byte() & 1) ? nullptr : record.get());
            // The record is compared even when null was passed, which is simply true then;
            // otherwise it shows that the setter left the host's record alone.
            FUZZ_CHECK(std::memcmp(&copy, record.get(), sizeof(copy)) == 0);
            return result;
        }
        case 13:
            return Command(target);
        case 14:
            return ModeChangeCommand(target);
        case 15:
            return ReadRawItem(target);
        case 16: {
            const uint8_t item = calls.Byte();
            HostPayload data(calls);
            return SetBluetoothIFSetting(target, item, data.Data(), data.length);
        }
        default:
            if (target == nullptr) {
                // Finalize ignores a missing variable and a variable holding null.
                PrnifHandle none = nullptr;
                Finalize(&none);
                Finalize(nullptr);
                // Finalize returns nothing, so the result a null handle must give is supplied here
                // to satisfy the check in OneCall.
                return -9998;
            }
            // The host drops the handle and makes a new one.
            Finalize(&handle);
            FUZZ_CHECK(handle == nullptr);
            Create();
            return 1;
        }
    }

    // Checks the record byte by byte whatever the result, so a read that fails halfway may have
    // filled selected items but nothing else.
    int32_t ReadSettings(PrnifHandle target) {
        const int32_t variant = static_cast<int32_t>(calls.Byte() & 1);
        const bool none = (calls.Byte() & 1) != 0;
        auto record = MakeRecord(calls);
        const CommunicationIFSettings before = *record;
        const int32_t result = GetCommunicationInterfaceSetting(target, none ? nullptr : record.get(), variant);
        // Only the bytes of selected items may change; never the reserved bytes or the mask.
        auto* now = reinterpret_cast<const uint8_t*>(record.get());
        auto* old = reinterpret_cast<const uint8_t*>(&before);
        std::vector<bool> mayChange(sizeof(CommunicationIFSettings), false);
        for (const FieldRange& field : kFields) {
            // The mask comes from the copy taken before the call, so a library that altered the
            // mask could not widen what it may change. With mask 0x100 only byte 4 may differ.
            if ((before.selectMask & field.bit) != 0) {
                std::fill(mayChange.begin() + field.offset, mayChange.begin() + field.offset + field.size, true);
            }
        }
        for (size_t i = 0; i < sizeof(CommunicationIFSettings); ++i) {
            FUZZ_CHECK(mayChange[i] || now[i] == old[i]);
        }
        if (result == 1) {
            // A successful read of item 'A' leaves a terminated text.
            if ((before.selectMask & 0x40000000u) != 0) {
                // A length below the field's size means a NUL was found inside it.
                FUZZ_CHECK(strnlen(record->btItemA, sizeof(record->btItemA)) < sizeof(record->btItemA));
            }
        }
        return result;
    }

    int32_t WriteSettings(PrnifHandle target, bool serial) {
        const bool none = (calls.Byte() & 1) != 0;
        auto record = MakeRecord(calls);
        const CommunicationIFSettings before = *record;
        const CommunicationIFSettings* argument = none ? nullptr : record.get();
        const int32_t result = serial ? SetIFSerialSettings(target, argument) : SetIFBTSettings(target, argument);
        // The whole record is compared, selected items included, since a write must only read from
        // it.
        FUZZ_CHECK(std::memcmp(&before, record.get(), sizeof(before)) == 0);
        return result;
    }

    int32_t ReadSecurity(PrnifHandle target) {
        // Exactly the 23 bytes the library may touch.
        std::unique_ptr<uint8_t[]> record(new uint8_t[sizeof(BluetoothSecuritySettings)]);
        std::memset(record.get(), calls.Byte(), sizeof(BluetoothSecuritySettings));
        auto* settings = reinterpret_cast<BluetoothSecuritySettings*>(record.get());
        return GetBluetoothSecurtySettings(target, (calls.Byte() & 1) ? nullptr : settings);
    }

    int32_t Command(PrnifHandle target) {
        const uint32_t function = calls.U32();
        const uint32_t item = calls.U32();
        HostPayload payload(calls);
        HostBuffer out(calls);
        const int32_t result =
            GetCommand(target, function, item, payload.Data(), payload.length, out.Data(), out.capacity, out.Length());
        // Runs first and covers failures and missing buffers; the block below adds what a success
        // must look like.
        CheckOutput(target, result, out);
        if (target != nullptr && result == 1) {
            // A null payload adds nothing whatever its length says. Three payload bytes give a
            // command of 10 bytes, while 65534 would give 65541, more than the largest capacity of
            // 599, so that payload can never succeed.
            const uint32_t size = 7 + (payload.present && payload.length > 0 ? payload.length : 0);
            if (out.lengthPresent) {
                FUZZ_CHECK(out.length == size);
            }
            // This must come before the byte checks: a capacity of at least 7 is what keeps the
            // indexes up to 6 inside the buffer.
            FUZZ_CHECK(size <= out.capacity);
            FUZZ_CHECK(out.storage[0] == 0x1D && out.storage[1] == 0x28 && out.storage[2] == 0x45);
            // Only the low bytes of function and item appear in the command, so higher bits in the
            // arguments are not compared.
            FUZZ_CHECK(out.storage[5] == (function & 0xFF) && out.storage[6] == (item & 0xFF));
        }
        return result;
    }

    int32_t ModeChangeCommand(PrnifHandle target) {
        const uint32_t mode = calls.U32();
        HostBuffer out(calls);
        const int32_t result = GetRealtimeModeChangeCommand(target, mode, out.Data(), out.capacity, out.Length());
        CheckOutput(target, result, out);
        if (target != nullptr && out.present && out.capacity > 0) {
            // The mode counts by its low byte only: 0x112 is taken as 18 and accepted.
            const uint8_t m = mode & 0xFF;
            // The mode is judged before the capacity, so a bad mode with a buffer that is too
            // small gives -5000 and not -5001. A capacity of exactly 12 is enough.
            if (m != 0 && m != 18) {
                FUZZ_CHECK(result == -5000);
            } else if (out.capacity < 12) {
                FUZZ_CHECK(result == -5001);
            } else {
                const uint8_t expected[12] = {0x10, 0x14, 0x06, 0x00, m, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
                FUZZ_CHECK(result == 1 && std::memcmp(out.storage.get(), expected, 12) == 0);
            }
        }
        return result;
    }

    int32_t ReadRawItem(PrnifHandle target) {
        const uint8_t selector = calls.Byte();
        // Every odd selector becomes 0x41, so half of the byte values ask for that item; even
        // selectors are passed on unchanged, 0x42 among them.
        const uint32_t item = selector & 1 ? 0x41 : selector;
        HostBuffer out(calls);
        const int32_t result = GetBluetoothIFSetting(target, item, out.Data(), out.capacity, out.Length());
        // A missing transport is reported ahead of a missing buffer, so -9998 is expected here
        // even where -5000 would otherwise apply.
        if (target == nullptr || noTransport) {
            FUZZ_CHECK(result == -9998 && out.Untouched() && out.length == 0xEEEEEEEEu);
            return result;
        }
        if (!out.present || out.capacity == 0) {
            FUZZ_CHECK(result == -5000 && out.length == 0xEEEEEEEEu);
        } else if (result == 1) {
            FUZZ_CHECK(!out.lengthPresent || out.length <= out.capacity);
        } else {
            // A read that fails leaves the buffer all zero.
            FUZZ_CHECK(out.AllZero());
            if (result == -5001 && out.lengthPresent) {
                FUZZ_CHECK(out.length > out.capacity);
            }
        }
        return result;
    }

    // The output contract of the command retrievals: nothing stored for a
    // missing buffer, nothing copied when the command does not fit.
    void CheckOutput(PrnifHandle target, int32_t result, const HostBuffer& out) {
        // A capacity of 0 counts as no buffer, and the length variable must then keep its preset
        // value too.
        if (target == nullptr || !out.present || out.capacity == 0) {
            FUZZ_CHECK(out.Untouched() && out.length == 0xEEEEEEEEu);
            if (target != nullptr) {
                FUZZ_CHECK(result == -5000);
            }
        } else if (result != 1) {
            FUZZ_CHECK(out.Untouched());
            if (result == -5001 && out.lengthPresent) {
                // With -5001 the length tells the host the size it needs, so it has to exceed the
                // capacity that was offered.
                FUZZ_CHECK(out.length > out.capacity);
            }
        }
    }

    FuzzInput& calls;
    FuzzTransport transport;
    ProgressWatch progress;
    PauseWatch pauses;
    PrnifHandle handle = nullptr;
    bool noTransport = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput header(data, size);
    const size_t callBytes = std::min<size_t>(header.U16(), header.Remaining());
    FuzzInput calls(header.Rest(), callBytes);
    // Calls and answers are separate inputs over the same bytes, so a call that draws more or
    // fewer arguments does not shift what the transport answers.
    FuzzInput answers(header.Rest() + callBytes, header.Remaining() - callBytes);
    Driver driver(calls, answers);
    driver.Run();
    return 0;
}
