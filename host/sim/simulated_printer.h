// A simulated receipt printer: a stateful CHostTransport that understands every
// command the library sends and answers in the printer's reply forms. It also
// works as a byte-stream engine (Feed / TakeOutput) that a server can drive.
// The commands' effects are CPrinterModel's; this class is the line: faults,
// reply timing and shaping, the lock and the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "prnif/prnif.h"
#include "sim/command_parser.h"
#include "sim/printer_model.h"
#include "sim/printer_state.h"
#include "sim/sim_config.h"
#include "sim/sim_options.h"

namespace prnif::sim {

// Receives each log line as it is written ("<- ..." command understood,
// "-> ..." reply sent, "!! ..." ignored or unknown input, "~~ ..." injected fault).
using LogSink = std::function<void(const std::string& line)>;

// Time source of the simulator; tests substitute a manual clock so that reply
// delays cost no real time.
struct SimClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::time_point)> sleepUntil;
    static SimClock Real();
};

class CSimulatedPrinter : public CHostTransport {
public:
    explicit CSimulatedPrinter(PrinterState state = DefaultState(), SimOptions options = {},
                               SimClock clock = SimClock::Real());
    explicit CSimulatedPrinter(const SimConfig& config, SimClock clock = SimClock::Real());
    CSimulatedPrinter(const CSimulatedPrinter&) = delete;
    CSimulatedPrinter& operator=(const CSimulatedPrinter&) = delete;
    ~CSimulatedPrinter() = default;

    // --- CHostTransport, with the transport faults of the options applied.
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override;
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override;
    uint32_t GetStatus() override;
    // Drops replies not yet read; the printer's own state is not touched.
    uint32_t Purge() override;
    // A new client on a server: no reply and no half-received command of the
    // last one is left over (a client dropped in the middle of a command).
    void StartConnection();

    // --- Byte-stream engine for servers: the bytes a host sent, and the reply
    // bytes that are due by now. Transport faults (busy, partial writes,
    // GetStatus, disconnect) do not apply here; delay, stale bytes and silence do.
    void Feed(const uint8_t* data, size_t size);
    void Feed(const Bytes& data) { Feed(data.data(), data.size()); }
    // The same, for bytes that reached the machine at `receivedAt` (a socket's
    // receive time): a reply delay counts from then, as a printer's counts from
    // the moment the command reached it, not from when a server got round to
    // reading it. A time after the clock's now counts from now.
    void Feed(const uint8_t* data, size_t size, std::chrono::steady_clock::time_point receivedAt);
    Bytes TakeOutput();
    // When the next pending reply byte becomes due, if any is pending.
    std::optional<std::chrono::steady_clock::time_point> NextOutputDue() const;
    bool HasPendingOutput() const;
    // The reply bytes waiting to be taken, due or not.
    size_t PendingOutputBytes() const;

    // --- State, options and log.
    PrinterState State() const;
    void SetState(const PrinterState& state);
    SimOptions Options() const;
    void SetOptions(const SimOptions& options);
    void SetLogSink(LogSink sink);
    // The most recent log lines (at most kLogLinesKept; a long-running server
    // would otherwise grow without end). The sink sees every line.
    std::vector<std::string> LogLines() const;
    static constexpr size_t kLogLinesKept = 10000;
    static constexpr size_t kLogBytesKept = 1 << 20; // and at most this many bytes of text
    void ClearLog();
    // How many writes and reads the transport has served (faulty ones included).
    uint32_t WriteCount() const;
    uint32_t ReadCount() const;

private:
    struct PendingOutput {
        std::chrono::steady_clock::time_point due;
        Bytes bytes;
    };

    void FeedLocked(const uint8_t* data, size_t size);
    void Reply(const Bytes& bytes, const std::string& description);
    void Log(const std::string& line);
    size_t DueBytesLocked(std::chrono::steady_clock::time_point now) const;
    Bytes TakeDueLocked(size_t limit, std::chrono::steady_clock::time_point now);

    mutable std::mutex mutex; // guards everything below, the model included
    SimOptions options;
    SimClock clock;
    CPrinterModel model; // reads `options`, so it comes after it
    CCommandParser parser;
    std::deque<PendingOutput> output;
    uint32_t busyLeft = 0;
    uint32_t acceptedWrites = 0;
    uint32_t repliesSent = 0;
    uint32_t writeCalls = 0;
    uint32_t readCalls = 0;
    bool disconnected = false;
    // While a Feed with a receive time runs: when its bytes arrived.
    std::optional<std::chrono::steady_clock::time_point> feedReceivedAt;
    LogSink sink;
    std::deque<std::string> log;
    size_t logBytes = 0; // the text held in `log`
};

} // namespace prnif::sim
