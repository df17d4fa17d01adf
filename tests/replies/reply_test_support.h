// Helpers for the reply parser tests: replies copied into heap blocks of exactly
// their length, so that AddressSanitizer reports any read past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "replies/reply_parsers.h"

using Bytes = std::vector<uint8_t>;

// The bytes of a reply in a heap block of exactly `size()` bytes (0 bytes included).
class ExactBytes {
public:
    explicit ExactBytes(const Bytes& bytes, size_t length) : size_(length), data_(new uint8_t[length]) {
        if (length > 0) {
            std::memcpy(data_.get(), bytes.data(), length);
        }
    }
    explicit ExactBytes(const Bytes& bytes) : ExactBytes(bytes, bytes.size()) {}
    const uint8_t* data() const { return data_.get(); }
    int32_t length() const { return static_cast<int32_t>(size_); }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

// Concatenates byte strings and texts, e.g. Join({0x37, 0x4A, 'B'}, Text("ab"), {0x00}).
inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline ReplyHeader HeaderOf(const uint8_t (&bytes)[2]) {
    return ReplyHeader{2, bytes};
}

// Makes the next nothrow array allocation of this test binary fail.
void FailNextNothrowArrayAllocation();
