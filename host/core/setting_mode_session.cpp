// The user-setting-mode transaction of every host write and its record.
#include "core/setting_mode_session.h"

#include <algorithm>

namespace prnif::core {
namespace {

// The user-setting functions that give the printer a value: the
// customized-value write, the serial, Bluetooth item and USB class settings.
// Every other command of a write (the opening, the entry into and the leave
// of the mode, the reads of a record written back whole, a transfer's
// acknowledgements) changes no setting.
bool GivesAValue(const std::vector<uint8_t>& command) {
    constexpr uint8_t kPrefix[] = {0x1D, 0x28, 0x45};
    if (command.size() < 6 || !std::equal(std::begin(kPrefix), std::end(kPrefix), command.begin())) {
        return false; // not a user-setting command, or cut before its function byte
    }
    const uint8_t function = command[5];
    return function == 0x05 || function == 0x0B || function == 0x0D || function == 0x0F;
}

// Whether a setting command of the call just made may have reached the
// printer, by the guard's record of the commands that went out.
bool SettingMayHaveGone(const CExchangeGuard& guard) {
    const std::vector<std::vector<uint8_t>>& commands = guard.CommandRecord();
    return guard.CommandRecordCut() || std::any_of(commands.begin(), commands.end(), GivesAValue);
}

std::string LeaveFailedText(const std::string& why) {
    return "could not tell the printer to leave user setting mode (" + why + "); it may still be in it";
}

} // namespace

WriteEnd EndOf(const ItemOutcome& item) {
    return item.state == ItemState::Written ? WriteEnd::Written
           : item.partlySent                ? WriteEnd::MayHaveBeenSent
                                            : WriteEnd::NotWritten;
}

const char* WriteEndName(WriteEnd end) {
    switch (end) {
    case WriteEnd::Written:
        return "written";
    case WriteEnd::MayHaveBeenSent:
        return "may have been sent";
    case WriteEnd::NotWritten:
        return "not written";
    }
    return "not written";
}

CSettingModeSession::CSettingModeSession(CPrinterLink& owner, const std::vector<std::string>& items, SessionStep onStep)
    : link(owner), step(std::move(onStep)), steps(static_cast<int>(items.size()) + 2) {
    for (const std::string& item : items) {
        ItemOutcome outcome;
        outcome.name = item;
        outcomes.push_back(std::move(outcome));
    }
}

CSettingModeSession::~CSettingModeSession() {
    // Only when the session was driven without Execute and left by an exception.
    if (!keepMode && (mode == Mode::EnterSent || mode == Mode::Inside)) {
        LeaveAfterFailure();
    }
}

const ItemOutcome* CSettingModeSession::Find(const std::string& item) const {
    const auto found = std::find_if(outcomes.begin(), outcomes.end(),
                                    [&](const ItemOutcome& outcome) { return outcome.name == item; });
    return found == outcomes.end() ? nullptr : &*found;
}

ItemOutcome& CSettingModeSession::Outcome(const std::string& item) {
    const auto found = std::find_if(outcomes.begin(), outcomes.end(),
                                    [&](const ItemOutcome& outcome) { return outcome.name == item; });
    if (found == outcomes.end()) {
        ItemOutcome outcome;
        outcome.name = item;
        outcomes.push_back(std::move(outcome));
        return outcomes.back();
    }
    return *found;
}

void CSettingModeSession::Step(const std::string& label) {
    if (step) {
        step(label, std::min(stepIndex++, steps - 1), steps);
    }
}

void CSettingModeSession::Enter() {
    link.ThrowIfStopped();
    Step("entering setting mode");
    // From here on the enter command may reach the printer, whatever the
    // library reports: an acknowledgement that comes too late still means
    // the printer is in the mode.
    mode = Mode::EnterSent;
    lastEnterResult = StartSettingMode(link.Handle());
    link.Check(lastEnterResult, "entering user setting mode");
    mode = Mode::Inside;
}

int32_t CSettingModeSession::TryWrite(const std::vector<std::string>& items, const std::string& what,
                                      const std::function<int32_t()>& call) {
    link.ThrowIfStopped();
    if (link.Guard().UnansweredInARow() >= kUnansweredToStop) {
        // A printer that answered none of the last exchanges would get every
        // remaining write and wait out each read-back to no purpose.
        throw CResultFailure("the printer stopped answering", PRNIF_ERR_NO_REPLY,
                             "no answer to the last " + std::to_string(link.Guard().UnansweredInARow()) +
                                 " exchanges; the writes after them were not sent");
    }
    std::string label;
    for (const std::string& item : items) {
        label += (label.empty() ? "" : ", ") + item;
    }
    Step(label);
    link.Guard().BeginCommandRecord();
    const int32_t result = call();
    try {
        link.Check(result, what);
    } catch (const CInterrupted& stop) {
        // The guard refused the item's send before its first byte.
        for (const std::string& item : items) {
            Outcome(item).why = std::string(stop.what()) + " before it was sent";
        }
        throw;
    } catch (const CResultFailure& failure) {
        for (const std::string& item : items) {
            ItemOutcome& outcome = Outcome(item);
            outcome.why = failure.what();
            outcome.sent = SettingMayHaveGone(link.Guard());
        }
        lastFailure = failure;
        return failure.code;
    }
    for (const std::string& item : items) {
        ItemOutcome& outcome = Outcome(item);
        outcome.state = ItemState::Written;
        outcome.sent = true;
    }
    return PRNIF_OK;
}

int32_t CSettingModeSession::TryWriteEach(const std::vector<std::string>& items, const std::string& what,
                                          const std::function<int32_t()>& call,
                                          const std::function<std::vector<Sent>()>& sent) {
    const auto account = [&](const std::string& failure) {
        const std::vector<Sent> states = sent();
        for (size_t i = 0; i < items.size() && i < states.size(); ++i) {
            ItemOutcome& outcome = Outcome(items[i]);
            if (states[i] == Sent::Whole) {
                outcome.state = ItemState::Written;
                outcome.sent = true;
                outcome.why.clear();
            } else if (states[i] == Sent::Part) {
                outcome.sent = true;
                outcome.partlySent = true;
                outcome.why = "only part of its command went out; " + failure;
            } else {
                outcome.sent = false;
                outcome.why = failure + " before it was sent";
            }
        }
    };
    int32_t result = PRNIF_OK;
    try {
        result = TryWrite(items, what, call);
    } catch (const CInterrupted& stop) {
        account(stop.what());
        throw;
    }
    if (result != PRNIF_OK) {
        account(lastFailure->what());
    }
    return result;
}

void CSettingModeSession::Write(const std::vector<std::string>& items, const std::string& what,
                                const std::function<int32_t()>& call) {
    if (TryWrite(items, what, call) != PRNIF_OK) {
        throw *lastFailure;
    }
}

int32_t CSettingModeSession::TryWriteAndLeave(const std::string& item, const std::string& what,
                                              const std::function<int32_t()>& call) {
    // The call sends the item and then leaves the mode itself; cut between
    // the two, the item would be applied yet reported as not written. So it
    // runs to its end (bounded by the reply time), and a stop that came
    // meanwhile is seen afterwards.
    link.ThrowIfStopped();
    link.Guard().SetInterruptible(false);
    int32_t result = PRNIF_OK;
    try {
        result = TryWrite({item}, what, call);
    } catch (...) {
        link.Guard().SetInterruptible(true);
        throw;
    }
    link.Guard().SetInterruptible(true);
    return result;
}

void CSettingModeSession::WriteAndLeave(const std::string& item, const std::string& what,
                                        const std::function<int32_t()>& call) {
    if (TryWriteAndLeave(item, what, call) != PRNIF_OK) {
        throw *lastFailure;
    }
}

void CSettingModeSession::Leave() {
    link.ThrowIfStopped();
    Step("leaving setting mode");
    link.Check(ExitSettingMode(link.Handle()), "leaving user setting mode");
    mode = Mode::Left;
}

std::string CSettingModeSession::LeaveAfterFailure() {
    link.Guard().BeginFinalExchange(kLeaveBudget);
    const int32_t result = ExitSettingMode(link.Handle());
    const bool cut = link.Guard().TakeCut() != CExchangeGuard::Cut::None;
    if (result == PRNIF_OK) {
        mode = Mode::Left;
        return {};
    }
    return cut ? "the line did not take the command within " + std::to_string(kLeaveBudget.count()) + " ms"
               : DescribeResult(result);
}

void CSettingModeSession::MarkRemaining(const std::string& why) {
    for (ItemOutcome& item : outcomes) {
        if (item.state == ItemState::NotWritten && item.why.empty()) {
            item.why = why;
        }
    }
}

SessionResult CSettingModeSession::Execute(const std::function<void()>& writes, Keep keep) {
    keepMode = keep == Keep::Mode;
    SessionResult result;
    bool lateStop = false; // a stop came after the last write, and the leave is still to be sent
    bool stopDuringLeave = false;
    try {
        Enter();
        writes();
        // A stop that came after the last write stopped nothing: the session
        // ends as it would have without it, and the mode is left as after
        // any stop.
        lateStop = !keepMode && link.StopRequested();
        if (!lateStop) {
            link.ThrowIfStopped();
            // Also after a call that left the mode itself: one leave more is
            // harmless, and the printer has then surely heard one.
            if (!keepMode) {
                try {
                    Leave();
                } catch (const CInterrupted&) {
                    lateStop = true; // the stop cut the leave itself, which is sent again below
                }
                // A stop while the leave went out anyway.
                stopDuringLeave = !lateStop && link.StopRequested();
            }
        }
    } catch (const CInterrupted& stop) {
        result.failure = stop.what();
        result.code = kExitInterrupted;
        result.interrupted = true;
    } catch (const CResultFailure& error) {
        result.failure = error.what();
        result.code = ExitCodeForResult(error.code);
        result.result = error.code;
    } catch (const std::exception& error) {
        result.failure = error.what();
        result.code = kExitFailure;
        result.result = PRNIF_ERR_UNKNOWN;
    }
    link.Guard().SetInterruptible(true);
    if (result.code == 0 && (lateStop || stopDuringLeave)) {
        result.note = "the stop (" + link.StopReason() + ") came after the last write: it stopped nothing";
    }
    if (result.code == 0 && lateStop) {
        const std::string why = LeaveAfterFailure();
        if (!why.empty()) {
            result.code = kExitFailure;
            result.failure = "leaving user setting mode: " + why;
            result.result = PRNIF_ERR_UNKNOWN;
            result.leaveFailed = true;
            result.leaving = LeaveFailedText(why);
        }
        result.items = outcomes;
        return result;
    }
    if (result.code == 0) {
        result.items = outcomes;
        return result;
    }
    keepMode = false; // a failed session never keeps the mode
    MarkRemaining(result.interrupted ? result.failure + " before it was sent" : "not sent after the failure");
    // A printer that closed the connection without a byte of answer, as one
    // busy with another client does, never acknowledged the enter.
    const bool closedUnanswered =
        mode == Mode::EnterSent && lastEnterResult == PRNIF_ERR_CONNECTION && link.Guard().BytesReceived() == 0;
    if (mode == Mode::EnterSent || mode == Mode::Inside) {
        const std::string why = LeaveAfterFailure();
        result.leaveFailed = !why.empty() && !closedUnanswered;
        result.leaving = why.empty() ? "the printer was told to leave user setting mode"
                         : closedUnanswered
                             ? "the printer closed the connection before answering anything (busy with another "
                               "client?), so it never acknowledged entering user setting mode"
                             : LeaveFailedText(why);
    } else if (mode == Mode::Outside) {
        result.leaving = "user setting mode was not entered";
    } else {
        result.leaving = "the printer has left user setting mode";
    }
    const bool someWritten = std::any_of(outcomes.begin(), outcomes.end(),
                                         [](const ItemOutcome& item) { return item.state == ItemState::Written; });
    const bool someNot = std::any_of(outcomes.begin(), outcomes.end(),
                                     [](const ItemOutcome& item) { return item.state == ItemState::NotWritten; });
    if (!result.interrupted && someWritten && someNot) {
        result.code = kExitPartialWrite;
    }
    result.items = outcomes;
    return result;
}

} // namespace prnif::core
