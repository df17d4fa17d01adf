// Recording an exchange with a printer and replaying it at memory speed.
#include "recorded_exchange.h"

#include <algorithm>
#include <cstring>

#include "engine/comu_if_set_engine.h"

size_t RecordedExchange::Count(TransportEvent::Call call) const {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [call](const TransportEvent& e) { return e.call == call; }));
}

// Leaves out reads that brought nothing, which Count(Read) includes. Reads of 5, 0 and 3 bytes
// give a Count of 3, a ReplyCount of 2 and a ReplyBytes of 8.
size_t RecordedExchange::ReplyCount() const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const TransportEvent& e) {
        return e.call == TransportEvent::Call::Read && !e.bytes.empty();
    }));
}

size_t RecordedExchange::ReplyBytes() const {
    size_t total = 0;
    for (const TransportEvent& e : events) {
        if (e.call == TransportEvent::Call::Read) {
            total += e.bytes.size();
        }
    }
    return total;
}

size_t RecordedExchange::WrittenBytes() const {
    size_t total = 0;
    for (const TransportEvent& e : events) {
        if (e.call == TransportEvent::Call::Write) {
            total += e.bytes.size();
        }
    }
    return total;
}

// The event is added after the inner call, because only then are the bytes and their count known.
// The status is passed back but not recorded.
uint32_t CRecordingTransport::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) {
    const uint32_t status = inner.Read(buffer, capacity, count, timeout);
    // The smaller of the two bounds the copy to the caller's buffer: a reported count of 200 with
    // a capacity of 128 stores 128 bytes.
    exchange.events.push_back({TransportEvent::Call::Read, ByteString(buffer, buffer + std::min(*count, capacity))});
    return status;
}

uint32_t CRecordingTransport::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) {
    const uint32_t status = inner.Write(data, size, count, timeout);
    // Stores the bytes the inner transport accepted: if it takes 4 of 10, the event holds 4.
    exchange.events.push_back({TransportEvent::Call::Write, ByteString(data, data + std::min(*count, size))});
    return status;
}

uint32_t CRecordingTransport::GetStatus() {
    exchange.events.push_back({TransportEvent::Call::GetStatus, {}});
    return inner.GetStatus();
}

uint32_t CRecordingTransport::Purge() {
    exchange.events.push_back({TransportEvent::Call::Purge, {}});
    return inner.Purge();
}

// Keeps pointers into the recording instead of copies, so the recording must outlive this printer
// and its events must not change meanwhile. GetStatus and Purge events are passed over, since both
// calls have fixed answers here.
CReplayPrinter::CReplayPrinter(const RecordedExchange& recorded) {
    for (const TransportEvent& e : recorded.events) {
        if (e.call == TransportEvent::Call::Read) {
            replies.push_back(&e.bytes);
        } else if (e.call == TransportEvent::Call::Write) {
            writes.push_back(&e.bytes);
        }
    }
}

uint32_t CReplayPrinter::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t) {
    // Counts calls over the printer's whole life; Rewind resets the two positions but neither this
    // count nor mismatch.
    ++reads;
    if (nextReply >= replies.size()) {
        mismatch = true;
        return PRNIF_TS_NO_DATA;
    }
    const ByteString& reply = *replies[nextReply++];
    // A reply longer than the capacity is cut, and its rest is not offered again, because the
    // position has already moved on.
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(reply.size(), capacity));
    std::memcpy(buffer, reply.data(), size);
    *count = size;
    return PRNIF_TS_OK;
}

uint32_t CReplayPrinter::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t) {
    if (checkWrites) {
        // The order matters: the position is checked before the element is used, and the sizes
        // before std::equal, which reads as many recorded bytes as the library wrote.
        if (nextWrite >= writes.size() || writes[nextWrite]->size() != size ||
            !std::equal(data, data + size, writes[nextWrite]->begin())) {
            mismatch = true;
        }
        // Advances after a mismatch too, so the next write is compared with its own counterpart.
        // The write is still accepted, which lets the operation run to its end.
        ++nextWrite;
    }
    *count = size;
    return PRNIF_TS_OK;
}

size_t ReplayByHand(const RecordedExchange& recorded, CHostTransport& transport, uint8_t* sink, size_t sinkSize) {
    uint8_t chunk[128];
    size_t copied = 0;
    for (const TransportEvent& e : recorded.events) {
        // Zeroed for each event, so a read that leaves the count alone copies nothing.
        uint32_t count = 0;
        switch (e.call) {
        case TransportEvent::Call::Purge:
            transport.Purge();
            break;
        case TransportEvent::Call::GetStatus:
            transport.GetStatus();
            break;
        case TransportEvent::Call::Write:
            transport.Write(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()), &count, -1);
            break;
        case TransportEvent::Call::Read:
            transport.Read(chunk, sizeof chunk, &count, -1);
            // A reply that does not fit whole is left out of both the sink and the total. With
            // 4000 of 4096 bytes used, a reply of 120 is skipped, while a later one of 90 still
            // goes in.
            if (copied + count <= sinkSize) {
                std::memcpy(sink + copied, chunk, count);
                copied += count;
            }
            break;
        }
    }
    return copied;
}

size_t ReplayWithReplyBuffers(const RecordedExchange& recorded, CHostTransport& transport) {
    uint8_t chunk[128];
    uint8_t* reply = nullptr;
    size_t copied = 0;
    for (const TransportEvent& e : recorded.events) {
        uint32_t count = 0;
        switch (e.call) {
        case TransportEvent::Call::Purge:
            transport.Purge();
            break;
        case TransportEvent::Call::GetStatus:
            transport.GetStatus();
            break;
        case TransportEvent::Call::Write:
            transport.Write(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()), &count, -1);
            break;
        case TransportEvent::Call::Read:
            transport.Read(chunk, sizeof chunk, &count, -1);
            // Freed before the next allocation, so at most one reply buffer exists at a time. For
            // the first reply the pointer is null and delete[] does nothing; the last buffer is
            // freed after the loop.
            delete[] reply;
            reply = new uint8_t[count];
            std::memcpy(reply, chunk, count);
            copied += count;
            break;
        }
    }
    delete[] reply;
    return copied;
}

RecordedExchange Record(CHostTransport& printer, const std::function<int32_t(PrnifHandle)>& operation,
                        int32_t* result) {
    CRecordingTransport recorder(printer);
    PrnifHandle handle = Initialize(&recorder);
    *result = operation(handle);
    // Finalize runs before the exchange is copied out, so any transport call it makes is part of
    // the recording.
    Finalize(&handle);
    return recorder.exchange;
}

namespace {
// Stands in for the sleep: the context is the caller's counter, and the requested duration is
// ignored.
void CountPause(void* context, uint32_t) {
    ++*static_cast<int*>(context);
}
} // namespace

std::string VerifyReplay(const RecordedExchange& recorded, const std::function<int32_t(PrnifHandle)>& operation,
                         int32_t expectedResult) {
    CReplayPrinter printer(recorded);
    printer.checkWrites = true;
    PrnifHandle handle = Initialize(&printer);
    int pauses = 0;
    // Must be set before the operation runs, or its pauses would be real and uncounted. The
    // counter is a local that outlives the handle.
    static_cast<CComuIFSetEngine*>(handle)->pauseSeam = PauseSeam{&CountPause, &pauses};
    const int32_t result = operation(handle);
    Finalize(&handle);
    if (result != expectedResult) {
        return "result " + std::to_string(result) + " instead of " + std::to_string(expectedResult);
    }
    // Set by a write that differs, a write beyond the recorded ones or a read beyond the last
    // reply. Too few reads do not set it, hence the separate count below.
    if (printer.mismatch) {
        return "the library's writes or reads differ from the recording";
    }
    if (printer.reads != recorded.Count(TransportEvent::Call::Read)) {
        return std::to_string(printer.reads) + " reads instead of " +
               std::to_string(recorded.Count(TransportEvent::Call::Read));
    }
    if (pauses != 0) {
        return std::to_string(pauses) + " pauses";
    }
    return {};
}
