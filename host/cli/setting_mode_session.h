// CSettingModeSession: one user-setting-mode transaction around the tool's
// writes, with a record of every item, that always tells the printer to leave
// the mode again: after a failed enter, a failed write, or SIGINT, SIGTERM or
// SIGHUP at any point.
//
//   CSettingModeSession mode(session, {"usb-class", "baud-rate"}); // every item, in writing order
//   return mode.Run([&] {
//       mode.Write("usb-class", "writing the USB class", [&] { return SetIFUSBClassSetting(h, 3, nullptr); });
//       mode.Write("baud-rate", "writing the baud rate", [&] { return SetIFSerialSettings(h, &record); });
//   });
//
// Run enters the mode (the progress bar shows the wait for the printer's
// acknowledgement), runs the writes, leaves the mode, prints "written: ITEM" or
// "not written: ITEM (why)" for every item on stdout, and returns the exit code:
// 0, or after a failure (the printer told to leave, bounded in time, and the
// failure on stderr) kExitPartialWrite when some items were written, kExitNoReply,
// kExitFailure, and kExitInterrupted (130) after a signal.
//
// Write runs one library call for one item (or for several that travel in one
// command); an item counts as written when the call succeeds. The library call in
// progress is never cut mid-command: after a signal the transport refuses the next
// send and stops waiting for replies, so the call ends at its next step, and the
// session then leaves the mode. WriteAndLeave is for a call that leaves the mode
// itself (SetInterfaceSelectionSetting): it must be the last write, runs to its
// end whatever comes, and the session still sends its own leave afterwards.
// Run(writes, Keep::Mode) stays in the mode on success (`prnif setting-mode enter`).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_errors.h"
#include "cli/session.h"

namespace prnif::cli {

enum class ItemState { NotWritten, Written };

struct ItemOutcome {
    std::string name;
    ItemState state = ItemState::NotWritten;
    std::string why; // for an item not written: its failure, or what stopped the writes before it
};

class CSettingModeSession {
public:
    enum class Keep { Nothing, Mode };

    // `progressSteps`: draw a step of the progress bar for the enter, each
    // write and the leave (false when the caller draws its own).
    CSettingModeSession(CSession& session, const std::vector<std::string>& items, bool progressSteps = true);
    ~CSettingModeSession();
    CSettingModeSession(const CSettingModeSession&) = delete;
    CSettingModeSession& operator=(const CSettingModeSession&) = delete;

    int Run(const std::function<void()>& writes, Keep keep = Keep::Nothing);

    // Run without printing anything: for a caller with a report of its own.
    struct Result {
        int code = 0;             // the exit code Run returns
        bool interrupted = false; // a signal ended the session
        bool leaveFailed = false; // after a failure: the leave command could not be sent
        std::string failure;      // what went wrong, empty on success
        std::string leaving;      // after a failure: what became of the mode, in words
    };
    Result Execute(const std::function<void()>& writes, Keep keep = Keep::Nothing);

    // `items`: named at construction; `what`: the stage for the error message.
    void Write(const std::vector<std::string>& items, const std::string& what, const std::function<int32_t()>& call);
    void Write(const std::string& item, const std::string& what, const std::function<int32_t()>& call) {
        Write(std::vector<std::string>{item}, what, call);
    }
    void WriteAndLeave(const std::string& item, const std::string& what, const std::function<int32_t()>& call);
    // The same, answering a failed call's result (-64 when the reply time ran
    // out) instead of throwing, so that the writes can go on past it. They
    // still throw CInterrupted after a signal.
    int32_t TryWrite(const std::vector<std::string>& items, const std::string& what,
                     const std::function<int32_t()>& call);
    int32_t TryWriteAndLeave(const std::string& item, const std::string& what, const std::function<int32_t()>& call);

    const std::vector<ItemOutcome>& Outcomes() const { return outcomes; }
    bool AnyWritten() const;
    // How long the leave command may take after a failure or a signal.
    static constexpr std::chrono::milliseconds kLeaveBudget{2000};

private:
    enum class Mode { Outside, EnterSent, Inside, Left };
    void Enter();
    void Leave();
    // Best effort, bounded: the printer told to leave whatever came before.
    // Returns an empty string on success, else the reason.
    std::string LeaveAfterFailure();
    void Step(const std::string& label);
    ItemOutcome& Outcome(const std::string& item);
    void MarkRemaining(const std::string& why);
    void PrintReport() const;

    CSession& session;
    std::vector<ItemOutcome> outcomes;
    Mode mode = Mode::Outside;
    bool keepMode = false;
    bool drawSteps = true;
    std::optional<CResultFailure> lastFailure;
    int steps = 0;
    int step = 0;
};

} // namespace prnif::cli
