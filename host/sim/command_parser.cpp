// Incremental command parser of the simulated printer.
#include "sim/command_parser.h"

#include <algorithm>

namespace prnif::sim {
namespace {

// These values also occur as parameter bytes inside longer commands. They have their special
// meaning only where an attempt starts, because a completed command is stepped over whole.
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kGs = 0x1D;
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kDc4 = 0x14;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCan = 0x18;

// The fixed bytes of the real-time mode change; position 4 carries the mode.
constexpr uint8_t kModeChange[12] = {0x10, 0x14, 0x06, 0x00, 0x00, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
constexpr size_t kModePosition = 4;

// NeedMore means that the bytes so far agree with a command whose end has not arrived, so they
// must be kept. NotACommand rules out only a command starting at the first byte and says nothing
// of the bytes after it.
enum class Outcome { NeedMore, Complete, NotACommand };

struct Attempt {
    Outcome outcome = Outcome::NotACommand;
    size_t length = 0;
    Command command;
};

// Commands of a fixed length: the leading bytes and the whole length; the
// byte after the leading ones, if any, is the parameter.
struct FixedCommand {
    uint8_t first;
    uint8_t second;
    size_t length;
    CommandKind kind;
};
constexpr FixedCommand kFixedCommands[] = {
    {kEsc, 0x53, 2, CommandKind::SelectStandardMode}, {kEsc, 0x61, 3, CommandKind::Justification},
    {kEsc, 0x21, 3, CommandKind::PrintMode},          {kGs, 0x54, 3, CommandKind::GsT},
    {kGs, 0x49, 3, CommandKind::PrinterInformation},
};

Attempt Simple(Outcome outcome) {
    Attempt attempt;
    attempt.outcome = outcome;
    return attempt;
}

// The raw bytes are copied here because `data` points into the parser's buffer, which Push later
// erases.
Attempt Complete(const uint8_t* data, size_t length, Command command) {
    command.raw.assign(data, data + length);
    return {Outcome::Complete, length, std::move(command)};
}

// GS ( E pL pH fn ...: pL + 256 pH bytes follow pH, the function byte first.
Attempt TryUserSetting(const uint8_t* data, size_t size) {
    if (size < 5) {
        return Simple(Outcome::NeedMore);
    }
    // The low length byte comes first: 0x03 0x00 gives a body of 3, such as the function byte and
    // "IN", and a whole command of 8 bytes.
    const size_t body = data[3] + 256u * data[4];
    // With no body there is no function byte, and data[5] would belong to whatever follows.
    if (body == 0) {
        return Simple(Outcome::NotACommand);
    }
    if (size < 5 + body) {
        return Simple(Outcome::NeedMore);
    }
    Command command;
    command.kind = CommandKind::UserSetting;
    command.function = data[5];
    // A body of 1 makes both ends data + 6, so a command with only its function byte gets empty
    // parameters.
    command.parameters.assign(data + 6, data + 5 + body);
    return Complete(data, 5 + body, std::move(command));
}

Attempt TryModeChange(const uint8_t* data, size_t size) {
    // Only the bytes that have arrived are compared, so a wrong second byte is rejected at once
    // instead of holding the stream until twelve bytes are there.
    const size_t compare = std::min(size, sizeof(kModeChange));
    for (size_t i = 0; i < compare; ++i) {
        if (i != kModePosition && data[i] != kModeChange[i]) {
            return Simple(Outcome::NotACommand);
        }
    }
    if (size < sizeof(kModeChange)) {
        return Simple(Outcome::NeedMore);
    }
    Command command;
    command.kind = CommandKind::ModeChange;
    command.function = data[kModePosition];
    return Complete(data, sizeof(kModeChange), std::move(command));
}

Attempt TryCommand(const uint8_t* data, size_t size) {
    const uint8_t first = data[0];
    if (first == kAck || first == kCan) {
        Command command;
        command.kind = first == kAck ? CommandKind::Ack : CommandKind::Cancel;
        return Complete(data, 1, std::move(command));
    }
    if (first == kDle) {
        return TryModeChange(data, size);
    }
    if (first != kEsc && first != kGs) {
        return Simple(Outcome::NotACommand);
    }
    if (size < 2) {
        return Simple(Outcome::NeedMore);
    }
    // GS ( introduces a family of commands, so the third byte must be seen before this one can be
    // accepted or ruled out.
    if (first == kGs && data[1] == 0x28) {
        if (size < 3) {
            return Simple(Outcome::NeedMore);
        }
        return data[2] == 0x45 ? TryUserSetting(data, size) : Simple(Outcome::NotACommand);
    }
    for (const FixedCommand& fixed : kFixedCommands) {
        if (fixed.first == first && fixed.second == data[1]) {
            if (size < fixed.length) {
                return Simple(Outcome::NeedMore);
            }
            Command command;
            command.kind = fixed.kind;
            // A two-byte command has no parameter; data[2] would be the next command's byte or lie
            // past the end.
            command.function = fixed.length > 2 ? data[2] : 0;
            return Complete(data, fixed.length, std::move(command));
        }
    }
    return Simple(Outcome::NotACommand);
}

} // namespace

std::vector<Command> CCommandParser::Push(const uint8_t* data, size_t size) {
    if (data != nullptr && size > 0) {
        pending.insert(pending.end(), data, data + size);
    }
    std::vector<Command> commands;
    Command unknown;
    unknown.kind = CommandKind::Unknown;
    auto flushUnknown = [&] {
        if (!unknown.raw.empty()) {
            // A moved-from command has unspecified contents, so a fresh one takes its place before
            // more bytes are gathered.
            commands.push_back(std::move(unknown));
            unknown = Command{};
            unknown.kind = CommandKind::Unknown;
        }
    };
    size_t position = 0;
    while (position < pending.size()) {
        Attempt attempt = TryCommand(pending.data() + position, pending.size() - position);
        // Everything from `position` on stays pending, and the next Push tries it again from the
        // command's first byte.
        if (attempt.outcome == Outcome::NeedMore) {
            break;
        }
        if (attempt.outcome == Outcome::NotACommand) {
            // Skip one byte only: the next one may start a real command.
            unknown.raw.push_back(pending[position]);
            ++position;
            continue;
        }
        // Skipped bytes are reported before the command that followed them, which keeps the result
        // in stream order.
        flushUnknown();
        commands.push_back(std::move(attempt.command));
        position += attempt.length;
    }
    // Junk is reported at the end of each call, so a run split over two calls gives two Unknown
    // commands.
    flushUnknown();
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(position));
    return commands;
}

} // namespace prnif::sim
