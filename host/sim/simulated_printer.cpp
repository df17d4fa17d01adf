// The simulated printer's line side: the transport calls with the faults they
// can inject, the byte-stream engine, reply queueing with delays and the log.
// What each command does is the printer model's (printer_model.cpp).
#include "sim/simulated_printer.h"

#include <algorithm>
#include <thread>

#include "common/hex_text.h"

namespace prnif::sim {

// Both functions must follow the same clock: Read sleeps until a due time derived from now() and
// then compares that time with now() again.
SimClock SimClock::Real() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::steady_clock::time_point when) { std::this_thread::sleep_until(when); }};
}

// The model is built from the options member because initialOptions has been moved from by then.
// Its callbacks capture `this`, so the object must stay at its address.
CSimulatedPrinter::CSimulatedPrinter(PrinterState initial, SimOptions initialOptions, SimClock simClock)
    : options(std::move(initialOptions)), clock(std::move(simClock)),
      model(std::move(initial), options,
            {[this](const Bytes& reply, const std::string& description) { Reply(reply, description); },
             [this](const std::string& line) { Log(line); }}),
      busyLeft(options.busyWrites) {}

CSimulatedPrinter::CSimulatedPrinter(const SimConfig& config, SimClock simClock)
    : CSimulatedPrinter(config.state, config.options, std::move(simClock)) {}

// --- CHostTransport ------------------------------------------------------

uint32_t CSimulatedPrinter::Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t /*timeout*/) {
    std::lock_guard<std::mutex> lock(mutex);
    // Counted before any check, so WriteCount() includes refused and busy calls and those on a
    // dropped line.
    ++writeCalls;
    if (count == nullptr || (data == nullptr && size > 0)) {
        Log("!! write with a null pointer refused");
        return PRNIF_TS_BAD_BUFFER;
    }
    *count = 0;
    if (disconnected) {
        Log("~~ write on a dropped line: " + HexStatus(options.disconnectStatus));
        return options.disconnectStatus;
    }
    // Busy answers start once busyAfterWrites writes were accepted, and do not count as accepted
    // themselves. With busyAfterWrites 2 and busyWrites 3, calls 1 and 2 are taken, 3 to 5 are
    // busy and 6 is taken.
    if (busyLeft > 0 && acceptedWrites >= options.busyAfterWrites) {
        --busyLeft;
        Log("~~ write busy: " + HexStatus(options.busyStatus) + ", nothing taken");
        return options.busyStatus;
    }
    uint32_t taken = size;
    // A partial write still returns 0, so only `count` tells the caller to send the rest: with a
    // limit of 64, a write of 100 bytes takes 64 and leaves 36.
    if (options.maxWriteBytes > 0 && taken > options.maxWriteBytes) {
        taken = options.maxWriteBytes;
        Log("~~ partial write: " + std::to_string(taken) + " of " + std::to_string(size) + " bytes taken");
    }
    FeedLocked(data, taken);
    *count = taken;
    ++acceptedWrites;
    // The write that reaches the limit still succeeds and its commands are handled, but their
    // replies are lost with the queue. The caller first sees disconnectStatus on its next call.
    if (options.disconnectAfterWrites > 0 && acceptedWrites >= options.disconnectAfterWrites) {
        disconnected = true;
        output.clear();
        Log("~~ line dropped after write " + std::to_string(acceptedWrites));
    }
    return 0;
}

uint32_t CSimulatedPrinter::Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t /*timeout*/) {
    // A unique_lock, because the wait below has to release the mutex while it sleeps.
    std::unique_lock<std::mutex> lock(mutex);
    ++readCalls;
    if (count == nullptr || buffer == nullptr) {
        Log("!! read with a null pointer refused");
        return PRNIF_TS_BAD_BUFFER;
    }
    *count = 0;
    if (disconnected) {
        Log("~~ read on a dropped line: " + HexStatus(options.disconnectStatus));
        return options.disconnectStatus;
    }
    auto now = clock.now();
    // Only a reply already queued is waited for; with an empty queue the read returns
    // PRNIF_TS_NO_DATA at once.
    if (!output.empty() && DueBytesLocked(now) == 0 && options.readWaitsForReply) {
        // Wait for the reply like a line that delivers it after the delay.
        const auto due = output.front().due;
        // Other threads may write, purge or change the options during the sleep. The due time was
        // therefore copied beforehand, and the dropped line and the due bytes are checked again
        // afterwards.
        lock.unlock();
        clock.sleepUntil(due);
        lock.lock();
        now = clock.now();
        if (disconnected) {
            return options.disconnectStatus;
        }
    }
    if (DueBytesLocked(now) == 0) {
        return PRNIF_TS_NO_DATA;
    }
    uint32_t limit = capacity;
    if (options.chunkSize > 0) {
        limit = std::min(limit, options.chunkSize);
    }
    const Bytes taken = TakeDueLocked(limit, now);
    std::copy(taken.begin(), taken.end(), buffer);
    *count = static_cast<uint32_t>(taken.size());
    // Replies not yet due also count as more data. A single 10-byte reply read with chunkSize 4
    // gives 4 and 4 bytes with PRNIF_TS_MORE_DATA, then 2 bytes with 0.
    if (output.empty()) {
        return 0;
    }
    Log("~~ read of " + std::to_string(taken.size()) + " bytes answered with 0x8000000D: more follows");
    return PRNIF_TS_MORE_DATA;
}

uint32_t CSimulatedPrinter::GetStatus() {
    std::lock_guard<std::mutex> lock(mutex);
    if (disconnected) {
        return options.disconnectStatus;
    }
    if (options.getStatusFailure != 0) {
        Log("~~ GetStatus fails: " + HexStatus(options.getStatusFailure));
        return options.getStatusFailure;
    }
    return 0;
}

void CSimulatedPrinter::StartConnection() {
    // Purge locks the mutex itself, so it has to run before the lock here: a std::mutex cannot be
    // taken twice by one thread.
    Purge();
    std::lock_guard<std::mutex> lock(mutex);
    parser.Reset();
}

uint32_t CSimulatedPrinter::Purge() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t dropped = 0;
    for (const PendingOutput& pending : output) {
        dropped += pending.bytes.size();
    }
    output.clear();
    if (dropped > 0) {
        Log("-- purge dropped " + std::to_string(dropped) + " unread reply bytes");
    }
    // The queue is emptied on a dropped line too; only the returned status differs.
    return disconnected ? options.disconnectStatus : 0;
}

// --- Byte-stream engine --------------------------------------------------

void CSimulatedPrinter::Feed(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    FeedLocked(data, size);
}

void CSimulatedPrinter::Feed(const uint8_t* data, size_t size, std::chrono::steady_clock::time_point receivedAt) {
    std::lock_guard<std::mutex> lock(mutex);
    // A reply delay counts from this time. Bytes received at 100.0 ms and fed at 100.3 ms with a 5
    // ms delay are answered at 105.0 ms. A time in the future is cut to now, so it cannot lengthen
    // the delay.
    feedReceivedAt = std::min(receivedAt, clock.now());
    FeedLocked(data, size);
    // Without this, a later Write or unstamped Feed would date its replies from these old bytes.
    feedReceivedAt.reset();
}

Bytes CSimulatedPrinter::TakeOutput() {
    std::lock_guard<std::mutex> lock(mutex);
    // No size limit applies here: chunkSize shapes Read only.
    return TakeDueLocked(SIZE_MAX, clock.now());
}

std::optional<std::chrono::steady_clock::time_point> CSimulatedPrinter::NextOutputDue() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (output.empty()) {
        return std::nullopt;
    }
    // May lie in the past when the reply is already due, so callers must allow for a negative
    // wait.
    return output.front().due;
}

bool CSimulatedPrinter::HasPendingOutput() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !output.empty();
}

size_t CSimulatedPrinter::PendingOutputBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    size_t pending = 0;
    for (const PendingOutput& reply : output) {
        pending += reply.bytes.size();
    }
    return pending;
}

// Stops at the first reply not yet due, even if a later one is, as can happen when SetOptions
// shortens the delay. Replies thus keep their order. The caller holds the mutex.
size_t CSimulatedPrinter::DueBytesLocked(std::chrono::steady_clock::time_point now) const {
    size_t due = 0;
    for (const PendingOutput& pending : output) {
        if (pending.due > now) {
            break;
        }
        due += pending.bytes.size();
    }
    return due;
}

// Joins due replies and may split the last one, whose remainder stays at the front with its due
// time. With replies of 3 and 4 bytes due and a limit of 5, it takes 3 and 2 and leaves 2.
Bytes CSimulatedPrinter::TakeDueLocked(size_t limit, std::chrono::steady_clock::time_point now) {
    Bytes taken;
    while (!output.empty() && output.front().due <= now && taken.size() < limit) {
        Bytes& front = output.front().bytes;
        const size_t n = std::min(limit - taken.size(), front.size());
        taken.insert(taken.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        if (front.empty()) {
            output.pop_front();
        }
    }
    return taken;
}

// --- State, options, log -------------------------------------------------

PrinterState CSimulatedPrinter::State() const {
    std::lock_guard<std::mutex> lock(mutex);
    return model.State();
}

void CSimulatedPrinter::SetState(const PrinterState& newState) {
    std::lock_guard<std::mutex> lock(mutex);
    model.SetState(newState);
}

SimOptions CSimulatedPrinter::Options() const {
    std::lock_guard<std::mutex> lock(mutex);
    return options;
}

// Setting options starts the busy-write, reply and disconnect counts afresh
// and brings a dropped line back.
void CSimulatedPrinter::SetOptions(const SimOptions& newOptions) {
    std::lock_guard<std::mutex> lock(mutex);
    // Replies already queued keep their bytes and due times, and the call counts and the log carry
    // on.
    options = newOptions;
    busyLeft = options.busyWrites;
    acceptedWrites = 0;
    repliesSent = 0;
    disconnected = false;
}

// The sink is called with the mutex held, so it must not call this printer's locking methods, or
// it deadlocks. An empty sink turns forwarding off.
void CSimulatedPrinter::SetLogSink(LogSink newSink) {
    std::lock_guard<std::mutex> lock(mutex);
    sink = std::move(newSink);
}

std::vector<std::string> CSimulatedPrinter::LogLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<std::string>(log.begin(), log.end());
}

void CSimulatedPrinter::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
    logBytes = 0;
}

uint32_t CSimulatedPrinter::WriteCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return writeCalls;
}

uint32_t CSimulatedPrinter::ReadCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return readCalls;
}

// The caller holds the mutex. A line longer than kLogBytesKept empties the log and is still kept,
// alone.
void CSimulatedPrinter::Log(const std::string& line) {
    // Bounded in lines and in bytes: a server fed junk for hours stays small.
    while (!log.empty() && (log.size() >= kLogLinesKept || logBytes + line.size() > kLogBytesKept)) {
        logBytes -= log.front().size();
        log.pop_front();
    }
    log.push_back(line);
    logBytes += line.size();
    if (sink) {
        sink(line);
    }
}

// --- Commands and replies --------------------------------------------------

void CSimulatedPrinter::FeedLocked(const uint8_t* data, size_t size) {
    // Commands are handled one by one under the caller's lock, and all those in one stamped Feed
    // share its receive time.
    for (const Command& command : parser.Push(data, size)) {
        model.Handle(command);
    }
}

void CSimulatedPrinter::Reply(const Bytes& bytes, const std::string& description) {
    // With silentAfterReplies 2, two replies are queued and the third is dropped, as are those
    // after it until SetOptions resets the count.
    if (options.silent || (options.silentAfterReplies > 0 && repliesSent >= options.silentAfterReplies)) {
        Log("~~ silent: no reply (" + description + ")");
        return;
    }
    ++repliesSent;
    // The stale bytes share one queue entry with the reply, so both fall due together.
    Bytes sent = options.staleBytes;
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    // The due time is fixed here, counted from the receive time if the feed gave one, otherwise
    // from now.
    output.push_back({feedReceivedAt.value_or(clock.now()) + options.replyDelay, sent});
    if (!options.staleBytes.empty()) {
        Log("~~ stale bytes before the reply: " + Hex(options.staleBytes));
    }
    Log("-> " + description);
}

} // namespace prnif::sim
