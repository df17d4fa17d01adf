// The user-setting-mode transaction of the tool's writes and its report.
#include "cli/setting_mode_session.h"

#include <algorithm>
#include <cstdio>

#include "cli/cli_errors.h"

namespace prnif::cli {

CSettingModeSession::CSettingModeSession(CSession& owner, const std::vector<std::string>& items, bool progressSteps)
    : session(owner), drawSteps(progressSteps), steps(static_cast<int>(items.size()) + 2) {
    for (const std::string& item : items) {
        outcomes.push_back({item, ItemState::NotWritten, {}});
    }
}

CSettingModeSession::~CSettingModeSession() {
    // Only when the session was driven without Run and left by an exception.
    if (!keepMode && (mode == Mode::EnterSent || mode == Mode::Inside)) {
        LeaveAfterFailure();
    }
}

bool CSettingModeSession::AnyWritten() const {
    return std::any_of(outcomes.begin(), outcomes.end(),
                       [](const ItemOutcome& item) { return item.state == ItemState::Written; });
}

ItemOutcome& CSettingModeSession::Outcome(const std::string& item) {
    const auto found = std::find_if(outcomes.begin(), outcomes.end(),
                                    [&](const ItemOutcome& outcome) { return outcome.name == item; });
    if (found == outcomes.end()) {
        outcomes.push_back({item, ItemState::NotWritten, {}});
        return outcomes.back();
    }
    return *found;
}

void CSettingModeSession::Step(const std::string& label) {
    if (!drawSteps) {
        return;
    }
    session.Progress().Step(label, std::min(step++, steps - 1), steps);
}

void CSettingModeSession::Enter() {
    ThrowIfInterrupted();
    Step("entering setting mode");
    // From here on the enter command may reach the printer, whatever the
    // library reports: an acknowledgement that comes too late still means
    // the printer is in the mode.
    mode = Mode::EnterSent;
    session.Check(StartSettingMode(session.Handle()), "entering user setting mode");
    mode = Mode::Inside;
}

int32_t CSettingModeSession::TryWrite(const std::vector<std::string>& items, const std::string& what,
                                      const std::function<int32_t()>& call) {
    ThrowIfInterrupted();
    std::string label;
    for (const std::string& item : items) {
        label += (label.empty() ? "" : ", ") + item;
    }
    Step(label);
    const int32_t result = call();
    try {
        session.Check(result, what);
    } catch (const CInterrupted& stop) {
        // The guard refused the item's send before its first byte.
        for (const std::string& item : items) {
            Outcome(item).why = std::string(stop.what()) + " before it was sent";
        }
        throw;
    } catch (const CResultFailure& failure) {
        for (const std::string& item : items) {
            Outcome(item).why = failure.what();
        }
        lastFailure = failure;
        return failure.code;
    }
    for (const std::string& item : items) {
        Outcome(item).state = ItemState::Written;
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
    // runs to its end (bounded by the reply time), and a signal that came
    // meanwhile is seen afterwards.
    ThrowIfInterrupted();
    session.Guard().SetInterruptible(false);
    int32_t result = PRNIF_OK;
    try {
        result = TryWrite({item}, what, call);
    } catch (...) {
        session.Guard().SetInterruptible(true);
        throw;
    }
    session.Guard().SetInterruptible(true);
    return result;
}

void CSettingModeSession::WriteAndLeave(const std::string& item, const std::string& what,
                                        const std::function<int32_t()>& call) {
    if (TryWriteAndLeave(item, what, call) != PRNIF_OK) {
        throw *lastFailure;
    }
}

void CSettingModeSession::Leave() {
    ThrowIfInterrupted();
    Step("leaving setting mode");
    session.Check(ExitSettingMode(session.Handle()), "leaving user setting mode");
    mode = Mode::Left;
}

std::string CSettingModeSession::LeaveAfterFailure() {
    session.Guard().BeginFinalExchange(kLeaveBudget);
    const int32_t result = ExitSettingMode(session.Handle());
    const bool cut = session.Guard().TakeCut() != CExchangeGuard::Cut::None;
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

void CSettingModeSession::PrintReport() const {
    for (const ItemOutcome& item : outcomes) {
        if (item.state == ItemState::Written) {
            std::printf("written: %s\n", item.name.c_str());
        } else {
            std::printf("not written: %s (%s)\n", item.name.c_str(), item.why.c_str());
        }
    }
    std::fflush(stdout);
}

CSettingModeSession::Result CSettingModeSession::Execute(const std::function<void()>& writes, Keep keep) {
    keepMode = keep == Keep::Mode;
    Result result;
    try {
        Enter();
        writes();
        ThrowIfInterrupted();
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
    } catch (const std::exception& error) {
        result.failure = error.what();
        result.code = kExitFailure;
    }
    if (result.code == 0) {
        session.Progress().Finish();
        return result;
    }
    keepMode = false; // a failed session never keeps the mode
    MarkRemaining(result.interrupted ? result.failure + " before it was sent" : "not sent after the failure");
    if (mode == Mode::EnterSent || mode == Mode::Inside) {
        const std::string why = LeaveAfterFailure();
        result.leaveFailed = !why.empty();
        result.leaving = why.empty() ? "the printer was told to leave user setting mode"
                                     : "could not tell the printer to leave user setting mode (" + why +
                                           "); it may still be in it: run `prnif setting-mode exit`";
    } else if (mode == Mode::Outside) {
        result.leaving = "user setting mode was not entered";
    } else {
        result.leaving = "the printer has left user setting mode";
    }
    // The bar goes before anything is printed, also after a signal.
    session.Progress().Finish();
    const bool someWritten = AnyWritten();
    const bool someNot = std::any_of(outcomes.begin(), outcomes.end(),
                                     [](const ItemOutcome& item) { return item.state == ItemState::NotWritten; });
    if (!result.interrupted && someWritten && someNot) {
        result.code = kExitPartialWrite;
    }
    return result;
}

int CSettingModeSession::Run(const std::function<void()>& writes, Keep keep) {
    const Result result = Execute(writes, keep);
    PrintReport();
    if (result.code != 0) {
        std::fprintf(stderr, "prnif: %s; %s\n", result.failure.c_str(), result.leaving.c_str());
    }
    return result.code;
}

} // namespace prnif::cli
