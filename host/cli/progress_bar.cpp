// Drawing the progress bar: one line, redrawn in place.
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace prnif::cli {

CProgressBar::CProgressBar(bool isEnabled) : enabled(isEnabled) {}

CProgressBar::~CProgressBar() {
    Finish();
}

void CProgressBar::Step(const std::string& stepLabel, int stepIndex, int stepTotal) {
    label = stepLabel;
    index = stepIndex;
    total = std::max(1, stepTotal);
    Draw(0);
}

void CProgressBar::Draw(int32_t percent) {
    if (!enabled) {
        return;
    }
    const int overall = std::clamp((index * 100 + std::clamp(percent, 0, 100)) / total, 0, 100);
    constexpr int width = 30;
    const int filled = overall * width / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% %-24.24s", filled, "##############################", width - filled, "",
                 overall, label.c_str());
    std::fflush(stderr);
    drawn = true;
}

void CProgressBar::Finish() {
    if (drawn) {
        std::fprintf(stderr, "\r%*s\r", 64, "");
        std::fflush(stderr);
        drawn = false;
    }
}

void PRNIF_CALL CProgressBar::Callback(int32_t percent, void* userData) {
    static_cast<CProgressBar*>(userData)->Draw(percent);
}

} // namespace prnif::cli
