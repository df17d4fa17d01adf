// The settings apply's user-setting-mode session, run by the tool's own
// CSettingModeSession: the same bounded leave after a failed enter or a
// signal, and exchanges cut short by Ctrl-C, for `prnif apply`.
#pragma once

#include "cli/setting_mode_session.h"
#include "settings/printer_settings.h"

namespace prnif::cli {

class CToolModeRunner : public settings::CSettingModeRunner {
public:
    explicit CToolModeRunner(CSession& session);
    settings::SessionEnd Run(const std::function<void()>& writes) override;
    int32_t Write(const std::vector<std::string>& items, const std::function<int32_t()>& call) override;
    int32_t WriteAndLeave(const std::string& item, const std::function<int32_t()>& call) override;

private:
    CSession& session;
    CSettingModeSession* current = nullptr; // while Run runs
};

} // namespace prnif::cli
