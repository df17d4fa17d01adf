// The user-setting-mode transaction of every host write and its record.
#include "core/setting_mode_session.h"

#include <algorithm>

namespace prnif::core {
namespace {

// The library refuses these before anything goes out; every other result
// may come after some or all of the command reached the printer.
bool MayHaveSent(int32_t result) {
    return result != PRNIF_ERR_BAD_REQUEST && result != PRNIF_ERR_MISSING_INPUT && result != PRNIF_ERR_NO_MEMORY &&
           result != PRNIF_ERR_BAD_BUFFER;
}

} // namespace

CSettingModeSession::CSettingModeSession(CPrinterLink& owner, const std::vector<std::string>& items, SessionStep onStep)
    : link(owner), step(std::move(onStep)), steps(static_cast<int>(items.size()) + 2) {
    for (const std::string& item : items) {
        outcomes.push_back({item, ItemState::NotWritten, false, {}});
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
        outcomes.push_back({item, ItemState::NotWritten, false, {}});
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
    link.Check(StartSettingMode(link.Handle()), "entering user setting mode");
    mode = Mode::Inside;
}

int32_t CSettingModeSession::TryWrite(const std::vector<std::string>& items, const std::string& what,
                                      const std::function<int32_t()>& call) {
    link.ThrowIfStopped();
    std::string label;
    for (const std::string& item : items) {
        label += (label.empty() ? "" : ", ") + item;
    }
    Step(label);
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
            outcome.sent = MayHaveSent(failure.code);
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
    try {
        Enter();
        writes();
        link.ThrowIfStopped();
        // Also after a call that left the mode itself: one leave more is
        // harmless, and the printer has then surely heard one.
        if (!keepMode) {
            Leave();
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
    if (result.code == 0) {
        result.items = outcomes;
        return result;
    }
    keepMode = false; // a failed session never keeps the mode
    MarkRemaining(result.interrupted ? result.failure + " before it was sent" : "not sent after the failure");
    if (mode == Mode::EnterSent || mode == Mode::Inside) {
        const std::string why = LeaveAfterFailure();
        result.leaveFailed = !why.empty();
        result.leaving =
            why.empty() ? "the printer was told to leave user setting mode"
                        : "could not tell the printer to leave user setting mode (" + why + "); it may still be in it";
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
