// Helpers shared by the fuzz targets: a reader that takes values from the
// front of the fuzz input, exactly-sized heap copies (so that AddressSanitizer
// sees any access past the end), and a check that turns a broken promise into
// a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// Takes bytes and little-endian numbers from the front; once the input is used
// up every value is 0 and `Exhausted` is true.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Exhausted() const { return offset_ >= size_; }
    size_t Remaining() const { return Exhausted() ? 0 : size_ - offset_; }

    uint8_t Byte() { return Exhausted() ? 0 : data_[offset_++]; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }

    // Up to `count` bytes (fewer when the input runs out) into `out`; returns how many.
    size_t Take(uint8_t* out, size_t count) {
        const size_t taken = count < Remaining() ? count : Remaining();
        if (taken > 0) {
            std::memcpy(out, data_ + offset_, taken);
        }
        offset_ += taken;
        return taken;
    }

    // Everything that is left.
    const uint8_t* Rest() const { return data_ + (Exhausted() ? size_ : offset_); }
    void Skip(size_t count) { offset_ += count < Remaining() ? count : Remaining(); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// A heap block of exactly `size` bytes holding a copy of `bytes`.
struct ExactBytes {
    ExactBytes(const uint8_t* bytes, size_t count) : size(count), data(new uint8_t[count]) {
        if (count > 0) {
            std::memcpy(data.get(), bytes, count);
        }
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// The rest of the input as an exactly-sized reply, at most INT32_MAX bytes.
inline ExactBytes RestAsReply(FuzzInput& input) {
    ExactBytes reply(input.Rest(), input.Remaining());
    input.Skip(input.Remaining());
    return reply;
}
