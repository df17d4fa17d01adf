// A simulated printer on a pseudo-terminal that is set to one baud rate, for
// speed detection: the terminal's master sees the speed the client set on its
// side, and a mismatch is played out the way a real line would.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

#include "sim/line_speed.h"
#include "sim/sim_server.h"
#include "transports/termios_rates.h"

namespace prnif::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdlePollMs = 50;

bool WriteFully(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (result > 0) {
            done += static_cast<size_t>(result);
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Milliseconds until the earlier of two printers has a reply due, at most the idle poll.
int WaitFor(const CSimulatedPrinter& first, const CSimulatedPrinter& second) {
    int wait = kIdlePollMs;
    for (const CSimulatedPrinter* printer : {&first, &second}) {
        if (const auto due = printer->NextOutputDue()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
            wait = std::min(wait, static_cast<int>(std::clamp<long long>(left, 0, kIdlePollMs)));
        }
    }
    return wait;
}

} // namespace

int CSimPtyServer::ClientRate() const {
    termios settings{};
    if (::tcgetattr(master, &settings) != 0) {
        return 0;
    }
    return TermiosRate(::cfgetospeed(&settings));
}

void CSimPtyServer::RunAtRate(CSimulatedPrinter& printer, int rate, const std::atomic<bool>& stop,
                              bool silentAtWrongRate, const std::function<void(const std::string&)>& note) {
    // What the client meant reaches a second printer that only serves to
    // produce the reply the line then garbles. The real printer gets the
    // garbled bytes, as a real one would, so a command sent at the wrong speed
    // changes nothing.
    CSimulatedPrinter meant(printer.State(), printer.Options());
    uint8_t buffer[4096];
    int notedRate = -1;
    // The rate in the printer's settings when the line last took it; the line
    // runs at `rate` until a write changes them.
    uint32_t settledRate = printer.State().baudRate;
    while (!stop.load()) {
        pollfd entry{master, POLLIN, 0};
        const int ready = ::poll(&entry, 1, WaitFor(printer, meant));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        const int clientRate = ClientRate();
        if (ready > 0 && (entry.revents & POLLIN)) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0 && note && clientRate != notedRate) {
                notedRate = clientRate;
                note("client at " + std::to_string(clientRate) + " bit/s" +
                     (clientRate == rate
                          ? ", the printer's rate"
                          : ", printer at " + std::to_string(rate) +
                                (silentAtWrongRate ? ": it hears noise and says nothing" : ": both ways garbled")));
            }
            if (got > 0) {
                const Bytes bytes(buffer, buffer + got);
                if (clientRate == rate) {
                    printer.Feed(bytes);
                } else {
                    printer.Feed(WrongRateCommand(bytes, clientRate, rate));
                    meant.Feed(bytes);
                }
            }
        }
        Bytes output = printer.TakeOutput();
        const Bytes meantOutput = meant.TakeOutput();
        if (clientRate != rate) {
            output.insert(output.end(), meantOutput.begin(), meantOutput.end());
            output = silentAtWrongRate ? Bytes{} : WrongRateReply(output, rate, clientRate);
        }
        if (!output.empty() && !WriteFully(master, output)) {
            break;
        }
        // A new baud rate takes effect when the printer leaves user setting
        // mode, as on a real printer: from then on its line runs at that rate,
        // and a client must follow it to be understood.
        if (const PrinterState now = printer.State(); !now.userSettingMode && now.baudRate != settledRate) {
            settledRate = now.baudRate;
            rate = static_cast<int>(now.baudRate);
            meant.SetState(now);
            notedRate = -1;
            if (note) {
                note("printer's line switched to " + std::to_string(rate) + " bit/s");
            }
        }
    }
}

} // namespace prnif::sim
