// Drawing the progress bar: one line, redrawn in place, never wider than the
// terminal (a wider line would wrap and leave a trail of bars).
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "cli/console.h"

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
    // "[###   ] 100% label", one column short of the terminal's width so that
    // the cursor never moves to the next line.
    const int columns = StderrColumns() - 1;
    if (columns < 4) {
        // Not even "100%" fits: no bar at all rather than one that wraps.
        Clear();
        return;
    }
    const int labelWidth = std::clamp(columns - 20, 0, 24);
    const int barWidth = std::clamp(columns - 8 - (labelWidth > 0 ? labelWidth + 1 : 0), 0, 30);
    const int filled = overall * barWidth / 100;
    char line[128];
    int length = 0;
    if (barWidth >= 5) {
        length = std::snprintf(line, sizeof line, "[%.*s%*s] %3d%%", filled, "##############################",
                               barWidth - filled, "", overall);
    } else {
        length = std::snprintf(line, sizeof line, "%3d%%", overall);
    }
    if (labelWidth > 0 && length > 0) {
        // A label cut to fit ends in '~', so that a cut name is never taken
        // for another item's.
        const auto room = static_cast<size_t>(labelWidth);
        const std::string shown = label.size() <= room ? label : label.substr(0, room - 1) + "~";
        length +=
            std::snprintf(line + length, sizeof line - static_cast<size_t>(length), " %-*s", labelWidth, shown.c_str());
    }
    Clear();
    std::fprintf(stderr, "\r%s", line);
    std::fflush(stderr);
    drawnWidth = std::max(0, length);
}

void CProgressBar::Clear() {
    if (drawnWidth > 0) {
        std::fprintf(stderr, "\r%*s\r", drawnWidth, "");
        std::fflush(stderr);
        drawnWidth = 0;
    }
}

void CProgressBar::Finish() {
    Clear();
}

void PRNIF_CALL CProgressBar::Callback(int32_t percent, void* userData) {
    static_cast<CProgressBar*>(userData)->Draw(percent);
}

} // namespace prnif::cli
