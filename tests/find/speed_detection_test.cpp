// Speed detection over a pseudo-terminal against the simulated printer set to
// each rate the printer can be set to: the right rate is found, only reads are
// sent, every wrong rate is rejected within its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "find/speed_detection.h"
#include "sim/sim_server.h"
#include "sim/simulated_printer.h"
#include "transports/serial_line.h"
#include "transports/serial_transport.h"

using namespace prnif;
using namespace prnif::find;
using namespace std::chrono_literals;

namespace {

// A simulated printer set to one baud rate, on a pseudo-terminal, served on a thread.
struct PrinterOnPty {
    explicit PrinterOnPty(int rate, sim::SimOptions options = {}, bool silentAtWrongRate = false)
        : printer(sim::DefaultState(), options),
          server([this, rate, silentAtWrongRate] { pty.RunAtRate(printer, rate, stop, silentAtWrongRate); }) {}
    ~PrinterOnPty() {
        stop = true;
        server.join();
    }
    sim::CSimulatedPrinter printer;
    sim::CSimPtyServer pty;
    std::atomic<bool> stop{false};
    std::thread server;
};

// Records every command written through the transports it opens.
struct RecordingOpener {
    class CRecording : public CTransportBase {
    public:
        CRecording(std::unique_ptr<CTransportBase> wrapped, std::vector<std::vector<uint8_t>>& log)
            : inner(std::move(wrapped)), writes(log) {}
        uint32_t Read(uint8_t* b, uint32_t c, uint32_t* n, int32_t t) override { return inner->Read(b, c, n, t); }
        uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override {
            writes.emplace_back(data, data + size);
            return inner->Write(data, size, count, timeout);
        }
        uint32_t GetStatus() override { return inner->GetStatus(); }
        uint32_t Purge() override { return inner->Purge(); }
        std::string Describe() const override { return inner->Describe(); }

    private:
        std::unique_ptr<CTransportBase> inner;
        std::vector<std::vector<uint8_t>>& writes;
    };

    LineOpener Opener(Milliseconds replyTimeout) {
        return [this, replyTimeout](const SerialAddress& line) -> std::unique_ptr<CTransportBase> {
            return std::make_unique<CRecording>(OpenSerial(line, ProbeTiming(line, replyTimeout)), writes);
        };
    }
    std::vector<std::vector<uint8_t>> writes;
};

TEST(SpeedDetection, TheSimulatorSeesTheSpeedTheClientSetOnItsSide) {
    sim::CSimPtyServer pty;
    const int client = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(client, 0);
    for (const auto& [speed, rate] : {std::pair{B9600, 9600}, std::pair{B115200, 115200}}) {
        termios settings{};
        ASSERT_EQ(::tcgetattr(client, &settings), 0);
        ::cfsetispeed(&settings, speed);
        ::cfsetospeed(&settings, speed);
        ASSERT_EQ(::tcsetattr(client, TCSANOW, &settings), 0);
        EXPECT_EQ(pty.ClientRate(), rate);
        EXPECT_EQ(CurrentLineRate(pty.Path()), rate);
    }
    ::close(client);
}

TEST(SpeedDetection, TriesThePortsRateFirstThenTheCommonOnes) {
    EXPECT_EQ(RatesToTry(0, 0), PrinterBaudRates());
    EXPECT_EQ(RatesToTry(0, 2400), (std::vector<int>{2400, 9600, 115200, 38400, 19200, 57600, 4800, 1200}));
    // A rate the user names comes before the port's.
    EXPECT_EQ(RatesToTry(57600, 2400), (std::vector<int>{57600, 2400, 9600, 115200, 38400, 19200, 4800, 1200}));
    // A port rate no printer is set to is not tried.
    EXPECT_EQ(RatesToTry(0, 230400), PrinterBaudRates());
}

TEST(SpeedDetection, FindsThePrinterAtEachRateWithReadsOnly) {
    const DetectionLimits defaults;
    for (const int rate : PrinterBaudRates()) {
        SCOPED_TRACE(rate);
        sim::SimOptions thinking;
        thinking.replyDelay = 2ms; // a printer's think time
        PrinterOnPty served(rate, thinking);
        const sim::PrinterState before = served.printer.State();
        RecordingOpener recorder;
        DetectionLimits limits;
        limits.open = recorder.Opener(limits.replyTimeout);
        SerialAddress line;
        line.device = served.pty.Path();
        // From the pty's own rate on, so that every rate comes first once and last once across runs.
        const std::vector<int> rates = RatesToTry(0, CurrentLineRate(line.device));

        const SpeedDetection detection = DetectSpeed(line, rates, limits);

        ASSERT_TRUE(detection.found.has_value());
        EXPECT_EQ(*detection.found, rate);
        EXPECT_EQ(detection.address, "serial:" + line.device + "?baud=" + std::to_string(rate));
        EXPECT_EQ(detection.answer.interfaceSelection, before.interfaceSelection);
        EXPECT_EQ(detection.answer.name, "Simulated Printer");
        ASSERT_FALSE(detection.attempts.empty());
        EXPECT_EQ(detection.attempts.back().baudRate, rate);
        for (size_t i = 0; i + 1 < detection.attempts.size(); ++i) {
            const RateAttempt& wrong = detection.attempts[i];
            EXPECT_TRUE(wrong.error.empty()) << wrong.error;
            EXPECT_NE(wrong.probe.outcome, ProbeOutcome::Confirmed) << wrong.baudRate;
            SerialAddress at = line;
            at.baudRate = wrong.baudRate;
            // Bounded per rate: the probe's deadline and the time to open the port.
            EXPECT_LE(wrong.took, ProbeDeadline(at, defaults.replyTimeout) + 200ms) << wrong.baudRate;
        }
        // One interface-selection request per rate, and the name request once
        // found: reads only (GS ( E functions 06 and 0E), nothing else.
        EXPECT_EQ(recorder.writes.size(), detection.attempts.size() + 1);
        for (const auto& write : recorder.writes) {
            ASSERT_GE(write.size(), 6u);
            EXPECT_EQ(std::vector<uint8_t>(write.begin(), write.begin() + 5),
                      (std::vector<uint8_t>{0x1D, 0x28, 0x45, 0x02, 0x00}));
            EXPECT_TRUE(write[5] == 0x06 || write[5] == 0x0E) << int(write[5]);
        }
        EXPECT_EQ(served.printer.State(), before);
    }
}

TEST(SpeedDetection, APrinterSilentAtWrongRatesCostsOneReplyTimePerRate) {
    PrinterOnPty served(1200, {}, true);
    SerialAddress line;
    line.device = served.pty.Path();
    const DetectionLimits limits;
    const SpeedDetection detection = DetectSpeed(line, RatesToTry(0, 9600), limits);
    ASSERT_TRUE(detection.found.has_value());
    EXPECT_EQ(*detection.found, 1200);
    ASSERT_EQ(detection.attempts.size(), PrinterBaudRates().size());
    for (size_t i = 0; i + 1 < detection.attempts.size(); ++i) {
        const RateAttempt& wrong = detection.attempts[i];
        SerialAddress at = line;
        at.baudRate = wrong.baudRate;
        EXPECT_EQ(wrong.probe.outcome, ProbeOutcome::Silent) << wrong.baudRate;
        // The reply time at that rate, and no polling after it.
        EXPECT_GE(wrong.took, ProbeTiming(at, limits.replyTimeout).replyTimeout - 10ms) << wrong.baudRate;
        EXPECT_LE(wrong.took, ProbeDeadline(at, limits.replyTimeout) + 200ms) << wrong.baudRate;
    }
}

TEST(SpeedDetection, ReportsNoPrinterWhenNoRateAnswers) {
    // A printer set to a rate that is not in the list is never reached.
    PrinterOnPty served(230400);
    SerialAddress line;
    line.device = served.pty.Path();
    const auto start = std::chrono::steady_clock::now();
    const SpeedDetection detection = DetectSpeed(line, PrinterBaudRates(), DetectionLimits{});
    EXPECT_FALSE(detection.found.has_value());
    EXPECT_EQ(detection.attempts.size(), PrinterBaudRates().size());
    EXPECT_TRUE(detection.address.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(SpeedDetection, AddressKeepsTheLineSettingsTheUserNamed) {
    SerialAddress line;
    line.device = "/dev/ttyUSB0";
    line.baudRate = 19200;
    EXPECT_EQ(SerialAddressText(line), "serial:/dev/ttyUSB0?baud=19200");
    line.dataBits = 7;
    line.parity = Parity::Even;
    line.stopBits = 2;
    line.flow = FlowControl::RtsCts;
    EXPECT_EQ(SerialAddressText(line), "serial:/dev/ttyUSB0?baud=19200&bits=7&parity=even&stop=2&flow=rtscts");
    line.gapMs = 80;
    EXPECT_EQ(SerialAddressText(line), "serial:/dev/ttyUSB0?baud=19200&bits=7&parity=even&stop=2&flow=rtscts&gap=80");
}

TEST(SpeedDetection, ANonTerminalIsRefusedBeforeAnythingIsSent) {
    EXPECT_THROW(CurrentLineRate("/dev/null"), CNotATerminalError);
    EXPECT_THROW(CurrentLineRate(std::string(::testing::TempDir())), CNotATerminalError);
    try {
        CurrentLineRate("/nonexistent/tty");
        ADD_FAILURE() << "accepted";
    } catch (const CNotATerminalError&) {
        ADD_FAILURE() << "a missing device is no \"not a terminal\"";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot open"), std::string::npos);
    }
}

} // namespace

TEST(SpeedDetection, ANewBaudRateMovesTheSimulatedLineWhenThePrinterLeavesTheMode) {
    // As on a real printer: the write is made at the old rate, the line takes
    // the new one once the printer leaves user setting mode, and from then on
    // only a client at the new rate is understood.
    PrinterOnPty on(38400);
    SerialAddress line;
    line.device = on.pty.Path();
    line.baudRate = 38400;
    {
        std::unique_ptr<CStreamTransport> serial = OpenSerial(line, ProbeTiming(line, 300ms));
        PrnifHandle handle = Initialize(serial.get());
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(SetIFSirialBaudrateSetting(handle, 9600, nullptr), PRNIF_OK);
        Finalize(&handle);
    }
    // The leave command has no reply: give the server its moment to read it.
    for (int wait = 0; wait < 100 && on.printer.State().userSettingMode; ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(on.printer.State().baudRate, 9600u);
    EXPECT_FALSE(on.printer.State().userSettingMode);
    DetectionLimits limits;
    const SpeedDetection detection = DetectSpeed(line, {38400, 9600}, limits);
    ASSERT_TRUE(detection.found.has_value());
    EXPECT_EQ(*detection.found, 9600);
    ASSERT_EQ(detection.attempts.size(), 2u);
    EXPECT_NE(detection.attempts[0].probe.outcome, ProbeOutcome::Confirmed);
}

// A peer on a pseudo-terminal played by the test: `respond` gets each chunk
// the client writes and may answer on the master side; `stream`, when set, is
// written over and over meanwhile (a line full of noise).
struct ScriptedPeer {
    explicit ScriptedPeer(std::function<void(int master, const std::vector<uint8_t>&)> respond,
                          std::vector<uint8_t> stream = {})
        : thread([this, respond, stream] {
              uint8_t buffer[512];
              while (!stop) {
                  pollfd entry{pty.Master(), POLLIN, 0};
                  if (::poll(&entry, 1, stream.empty() ? 10 : 1) > 0 && (entry.revents & POLLIN)) {
                      const ssize_t got = ::read(pty.Master(), buffer, sizeof buffer);
                      if (got > 0) {
                          respond(pty.Master(), std::vector<uint8_t>(buffer, buffer + got));
                      }
                  }
                  if (!stream.empty()) {
                      (void)!::write(pty.Master(), stream.data(), stream.size());
                  }
              }
          }) {}
    ~ScriptedPeer() {
        stop = true;
        thread.join();
    }
    struct Pty {
        Pty() {
            char name[256] = {};
            termios raw{};
            ::cfmakeraw(&raw);
            ::openpty(&master, &slave, name, &raw, nullptr);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
            path = name;
        }
        ~Pty() {
            ::close(master);
            ::close(slave);
        }
        int Master() const { return master; }
        int master = -1;
        int slave = -1;
        std::string path;
    } pty;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(SpeedDetection, ALineFullOfNoiseCostsEachRateNoMoreThanItsDeadline) {
    ScriptedPeer noise([](int, const std::vector<uint8_t>&) {}, std::vector<uint8_t>(64, 0x5A));
    SerialAddress line;
    line.device = noise.pty.path;
    DetectionLimits limits;
    const SpeedDetection detection = DetectSpeed(line, {9600, 1200}, limits);
    EXPECT_FALSE(detection.found.has_value());
    for (const RateAttempt& attempt : detection.attempts) {
        SerialAddress at = line;
        at.baudRate = attempt.baudRate;
        EXPECT_EQ(attempt.probe.outcome, ProbeOutcome::Garbled) << attempt.baudRate;
        // The deadline, and the time to open and close the line.
        EXPECT_LE(attempt.took, ProbeDeadline(at, limits.replyTimeout) + 40ms) << attempt.baudRate;
    }
}
