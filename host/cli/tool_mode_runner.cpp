// Apply's writes inside the tool's setting-mode session.
#include "cli/tool_mode_runner.h"

namespace prnif::cli {

CToolModeRunner::CToolModeRunner(CSession& owner) : settings::CSettingModeRunner(owner.Handle()), session(owner) {}

settings::SessionEnd CToolModeRunner::Run(const std::function<void()>& writes) {
    // Apply reports its items itself and draws its own progress.
    CSettingModeSession mode(session, {}, false);
    current = &mode;
    const CSettingModeSession::Result result = mode.Execute(writes);
    current = nullptr;
    session.Guard().SetInterruptible(true);
    settings::SessionEnd end;
    end.interrupted = result.interrupted;
    if (result.code != 0 && !result.interrupted) {
        end.failure = result.failure;
    }
    if (result.leaveFailed) {
        end.failure += (end.failure.empty() ? "" : "; ") + result.leaving;
    }
    return end;
}

int32_t CToolModeRunner::Write(const std::vector<std::string>& items, const std::function<int32_t()>& call) {
    std::string what = "writing";
    for (const std::string& item : items) {
        what += " " + item;
    }
    // Only the write itself is cut short by a signal: apply reads every
    // written item back, and that read always runs (bounded by the reply
    // time) so that its report says what the printer holds.
    session.Guard().SetInterruptible(true);
    const int32_t result = current->TryWrite(items, what, call);
    session.Guard().SetInterruptible(false);
    return result;
}

int32_t CToolModeRunner::WriteAndLeave(const std::string& item, const std::function<int32_t()>& call) {
    const int32_t result = current->TryWriteAndLeave(item, "writing " + item, call);
    session.Guard().SetInterruptible(false);
    return result;
}

} // namespace prnif::cli
