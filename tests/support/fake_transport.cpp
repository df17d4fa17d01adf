// The scriptable fake transport shared by the unit tests.
#include "fake_transport.h"

#include <algorithm>
#include <cstring>

uint32_t FakeTransport::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) {
    ReadStep step = defaultRead;
    if (!reads.empty()) {
        step = reads.front();
        reads.pop_front();
    }
    // A step longer than the capacity is split, the rest answered by the next read.
    Bytes stored = step.bytes;
    // With 200 bytes queued and a capacity of 128, this read gives 128 with the more-data status
    // and the next gives 72 with the step's own status. A step with reportedCount is not split, so
    // its count reaches the caller unaltered.
    if (stored.size() > capacity && !step.reportedCount) {
        ReadStep rest{step.status, Bytes(stored.begin() + capacity, stored.end()), std::nullopt};
        // Put at the front, so the rest is read before any reply queued later.
        reads.push_front(rest);
        stored.resize(capacity);
        step.status = PRNIF_TS_MORE_DATA;
    }
    if (!stored.empty()) { // an empty vector's data() may be null
        std::memcpy(buffer, stored.data(), std::min<size_t>(stored.size(), capacity));
    }
    *count = step.reportedCount ? *step.reportedCount : static_cast<uint32_t>(stored.size());
    events.push_back({Call::Read, stored, step.status, *count, capacity, timeout});
    return step.status;
}

uint32_t FakeTransport::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) {
    WriteStep step;
    if (!writes.empty()) {
        step = writes.front();
        writes.pop_front();
    }
    const uint32_t accepted = step.accept ? *step.accept : size;
    *count = accepted;
    Bytes offered(data, data + size);
    events.push_back({Call::Write, offered, step.status, accepted, size, timeout});
    // Runs after the call is recorded and depends on the accepted count alone: a failing step
    // still reaches it unless accept is 0. The bytes passed on never exceed those offered, even
    // when accept claims more.
    if (onWrite && accepted > 0) {
        onWrite(Bytes(data, data + std::min(accepted, size)));
    }
    return step.status;
}

uint32_t FakeTransport::GetStatus() {
    uint32_t status = 0;
    if (!statuses.empty()) {
        status = statuses.front();
        statuses.pop_front();
    }
    events.push_back({Call::GetStatus, {}, status, 0, 0, 0});
    return status;
}

// Leaves queued reads in place, so replies a test prepared before an operation survive the purge.
uint32_t FakeTransport::Purge() {
    events.push_back({Call::Purge, {}, 0, 0, 0, 0});
    return 0;
}

Bytes FakeTransport::Written() const {
    Bytes all;
    for (const Event& event : events) {
        if (event.call == Call::Write) {
            // accept may claim more than was offered, so the count is capped before it is used as
            // a range end.
            const size_t taken = std::min<size_t>(event.count, event.bytes.size());
            all.insert(all.end(), event.bytes.begin(), event.bytes.begin() + static_cast<long>(taken));
        }
    }
    return all;
}

// Includes bytes the transport refused, so a write that is tried again appears once per attempt.
std::vector<Bytes> FakeTransport::WriteCalls() const {
    std::vector<Bytes> calls;
    for (const Event& event : events) {
        if (event.call == Call::Write) {
            calls.push_back(event.bytes);
        }
    }
    return calls;
}

int FakeTransport::Count(Call call) const {
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [call](const Event& e) { return e.call == call; }));
}

std::vector<FakeTransport::Call> FakeTransport::Calls() const {
    std::vector<Call> calls;
    for (const Event& event : events) {
        calls.push_back(event.call);
    }
    return calls;
}

size_t PauseCounter::Count(uint32_t milliseconds) const {
    return static_cast<size_t>(std::count(pauses.begin(), pauses.end(), milliseconds));
}
