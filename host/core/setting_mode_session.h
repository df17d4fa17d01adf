// CSettingModeSession: one user-setting-mode transaction around a host's
// writes, with a record of every item, that always tells the printer to leave
// the mode again: after a failed enter, a failed write, a lost line or a stop
// request at any point. The tool, the page and every other surface write
// through it and only print or serialize what it reports.
//
//   CSettingModeSession mode(link, {first, second}); // every item's name, in writing order
//   SessionResult result = mode.Execute([&] {
//       mode.Write({first}, "writing " + first, [&] { return SetIFUSBClassSetting(h, 3, nullptr); });
//       mode.Write({second}, "writing " + second, [&] { return SetIFSerialSettings(h, &record); });
//   });
//
// Execute enters the mode, runs the writes, leaves the mode and returns the
// outcome: the exit code (0; after a failure, with the printer told to leave
// within kLeaveBudget, kExitPartialWrite when some items were written,
// kExitNoReply, kExitFailure; kExitInterrupted after a stop), the failure and
// what became of the mode, and every item written or not, with why.
//
// Write runs one library call for one item (or several that travel in one
// command); an item counts as written when the call succeeds. The call in
// progress is never cut mid-command: after a stop the guard refuses the next
// send and stops waiting for replies, so the call ends at its next step, and
// the session then leaves the mode. WriteAndLeave is for a call that leaves the
// mode itself (SetInterfaceSelectionSetting): it must be the last write, runs
// to its end whatever comes, and the session still sends its own leave.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/core_errors.h"
#include "core/printer_link.h"

namespace prnif::core {

enum class ItemState { NotWritten, Written };

// How much of an item's command the line took.
enum class Sent { Nothing, Part, Whole };

struct ItemOutcome {
    std::string name;
    ItemState state = ItemState::NotWritten;
    bool sent = false;       // some of its command may have reached the printer
    bool partlySent = false; // part of its command is known to have gone out: the printer may hold it
    std::string why;         // for an item not written: its failure, or what stopped the writes before it
};

// What every report says of an item after the session: written, may have been
// sent (part of its command went out, so the printer may hold the new value)
// or not written.
enum class WriteEnd { Written, MayHaveBeenSent, NotWritten };
WriteEnd EndOf(const ItemOutcome& item);
const char* WriteEndName(WriteEnd end); // "written", "may have been sent", "not written"

struct SessionResult {
    int code = 0;              // the exit code
    bool interrupted = false;  // a stop request ended the session
    bool leaveFailed = false;  // after a failure: the leave command could not be sent
    std::string failure;       // what went wrong, empty on success
    int32_t result = PRNIF_OK; // the library's result code of the failure (PRNIF_ERR_UNKNOWN when it had none)
    std::string leaving;       // after a failure: what became of the mode, in words
    std::string note;          // something to know that is no failure: a stop that came after the last write
    std::vector<ItemOutcome> items;
};

// A step of the session for a progress display: "entering setting mode",
// the items of each write, "leaving setting mode".
using SessionStep = std::function<void(const std::string& label, int index, int total)>;

class CSettingModeSession {
public:
    enum class Keep { Nothing, Mode };

    // `items`: every item the writes name, in writing order.
    CSettingModeSession(CPrinterLink& link, const std::vector<std::string>& items, SessionStep step = {});
    ~CSettingModeSession();
    CSettingModeSession(const CSettingModeSession&) = delete;
    CSettingModeSession& operator=(const CSettingModeSession&) = delete;

    // Keep::Mode stays in the mode on success (`prnif setting-mode enter`).
    SessionResult Execute(const std::function<void()>& writes, Keep keep = Keep::Nothing);

    // `what`: the stage for the error message. Throws on failure, which ends
    // the writes.
    void Write(const std::vector<std::string>& items, const std::string& what, const std::function<int32_t()>& call);
    void WriteAndLeave(const std::string& item, const std::string& what, const std::function<int32_t()>& call);
    // The same, answering a failed call's result (PRNIF_ERR_NO_REPLY when the
    // reply time ran out) instead of throwing, so that the writes can go on
    // past it. They still throw CInterrupted after a stop.
    int32_t TryWrite(const std::vector<std::string>& items, const std::string& what,
                     const std::function<int32_t()>& call);
    int32_t TryWriteAndLeave(const std::string& item, const std::string& what, const std::function<int32_t()>& call);
    // For a call that sends each item as a command of its own, one after the
    // other: after a failure or a stop, `sent` (called once, after the call)
    // says how much of each item's command went out, and an item sent whole
    // counts as written, one sent in part as one that may have been sent.
    int32_t TryWriteEach(const std::vector<std::string>& items, const std::string& what,
                         const std::function<int32_t()>& call, const std::function<std::vector<Sent>()>& sent);

    const std::vector<ItemOutcome>& Outcomes() const { return outcomes; }
    const ItemOutcome* Find(const std::string& item) const;
    // How long the leave command may take after a failure or a stop.
    static constexpr std::chrono::milliseconds kLeaveBudget{2000};
    // After this many exchanges in a row without an answer no further item is
    // written: the session leaves the mode and reports the rest not written.
    static constexpr int kUnansweredToStop = 2;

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

    CPrinterLink& link;
    SessionStep step;
    std::vector<ItemOutcome> outcomes;
    Mode mode = Mode::Outside;
    bool keepMode = false;
    std::optional<CResultFailure> lastFailure;
    int steps = 0;
    int stepIndex = 0;
    int32_t lastEnterResult = PRNIF_OK;
};

} // namespace prnif::core
