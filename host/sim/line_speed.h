// What a serial line makes of bytes sent at one speed and received at
// another: the simulator's model of a printer reached at the wrong baud rate.
#pragma once

#include <cstdint>
#include <vector>

namespace prnif::sim {

// The bytes a receiver set to `receiverRate` reads when `sent` goes out back
// to back at `senderRate`, 8 data bits, no parity, one stop bit. The receiver
// starts a character at each falling edge of the line, samples every bit in
// the middle of its own bit time, and reads a character whose stop bit it
// finds low (a framing error) as 0x00, as a terminal without parity marking
// does. At equal rates the bytes arrive unchanged.
std::vector<uint8_t> ReceivedAtRate(const std::vector<uint8_t>& sent, int senderRate, int receiverRate);

// What the simulated printer lets reach a host that reads at the wrong rate:
// the line's garbage, but never a byte that starts one of the printer's
// replies (0x37, 0x5F), so that no chance decoding can pass for an answer;
// such bytes arrive as 0x00. Nothing at all when the rates are so close that
// a receiver might decode the reply as sent.
std::vector<uint8_t> WrongRateReply(const std::vector<uint8_t>& reply, int printerRate, int hostRate);

// What reaches the printer of the bytes a host writes at the wrong rate: the
// line's garbage, but never a byte that starts one of its commands (0x1D GS,
// 0x10 DLE), so that no chance decoding can change a setting or the mode; such
// bytes arrive as 0x00. Nothing at all when the rates are close.
std::vector<uint8_t> WrongRateCommand(const std::vector<uint8_t>& sent, int hostRate, int printerRate);

} // namespace prnif::sim
