// The replaced global operator new and delete (every form, the nothrow and
// aligned ones included) behind fault_allocator.h. Each block carries a small
// header in front of it that names the watch it was allocated in, so the end
// of a watch can tell exactly which of its blocks are still alive.
#include "fault_allocator.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr uint32_t kMagic = 0x7A11FA11u;

struct alignas(16) BlockHeader {
    void* base;          // what malloc returned
    uint32_t magic;      // kMagic while the block is alive
    uint32_t generation; // the watch the block was allocated in, 0 for none
};
static_assert(sizeof(BlockHeader) == 16, "the header must keep 16-byte alignment");

struct ThreadState {
    bool watching;
    bool unwatched;
    bool persistent;
    uint32_t generation;
    uint64_t failAt;
    uint64_t allocations;
    uint64_t injected;
    uint64_t live;
};

thread_local ThreadState state{};
std::atomic<uint32_t> nextGeneration{1};

bool ShouldFail() {
    if (!state.watching || state.unwatched) {
        return false;
    }
    ++state.allocations;
    if (state.failAt == 0) {
        return false;
    }
    const bool fail = state.persistent ? state.allocations >= state.failAt : state.allocations == state.failAt;
    if (fail) {
        ++state.injected;
    }
    return fail;
}

void* Allocate(std::size_t size, std::size_t alignment) {
    if (ShouldFail()) {
        return nullptr;
    }
    if (alignment < alignof(BlockHeader)) {
        alignment = alignof(BlockHeader);
    }
    // The header sits right in front of the user block; an offset of one
    // alignment unit (at least 16 bytes) keeps the user block aligned.
    const std::size_t offset = alignment;
    void* base = nullptr;
    if (alignment == alignof(BlockHeader)) {
        base = std::malloc(size + offset);
    } else {
        const std::size_t total = (size + offset + alignment - 1) / alignment * alignment;
        base = std::aligned_alloc(alignment, total);
    }
    if (base == nullptr) {
        return nullptr;
    }
    unsigned char* user = static_cast<unsigned char*>(base) + offset;
    BlockHeader* header = reinterpret_cast<BlockHeader*>(user) - 1;
    header->base = base;
    header->magic = kMagic;
    const bool tracked = state.watching && !state.unwatched;
    header->generation = tracked ? state.generation : 0;
    if (tracked) {
        ++state.live;
    }
    return user;
}

void Release(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    BlockHeader* header = static_cast<BlockHeader*>(pointer) - 1;
    if (header->magic != kMagic) {
        // Not a block of ours: a double delete or a pointer that never came
        // from operator new. Stop at once rather than corrupt the heap.
        std::fputs("fault_allocator: delete of a pointer that is not a live block\n", stderr);
        std::abort();
    }
    header->magic = 0;
    if (header->generation != 0 && state.watching && header->generation == state.generation && state.live > 0) {
        --state.live;
    }
    std::free(header->base);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* pointer = Allocate(size, alignment);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

} // namespace

namespace faults {

void StartWatch(uint64_t failAt, bool persistent) {
    state.watching = true;
    state.unwatched = false;
    state.persistent = persistent;
    state.generation = nextGeneration.fetch_add(1);
    state.failAt = failAt;
    state.allocations = 0;
    state.injected = 0;
    state.live = 0;
}

WatchReport StopWatch() {
    WatchReport report{state.allocations, state.injected, state.live};
    state.watching = false;
    state.generation = 0;
    return report;
}

Unwatched::Unwatched() : previous(state.unwatched) {
    state.unwatched = true;
}

Unwatched::~Unwatched() {
    state.unwatched = previous;
}

} // namespace faults

constexpr std::size_t kDefaultAlignment = alignof(std::max_align_t);

void* operator new(std::size_t size) {
    return AllocateOrThrow(size, kDefaultAlignment);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size, kDefaultAlignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kDefaultAlignment);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kDefaultAlignment);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    Release(pointer);
}
