// A progress bar on stderr fed by the library's ProgressCallback; drawn only
// when stderr is a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "prnif/prnif.h"

namespace prnif::cli {

class CProgressBar {
public:
    explicit CProgressBar(bool enabled);
    ~CProgressBar();
    // The current step (an item's name, "entering setting mode"), and which of `total` steps it is.
    void Step(const std::string& label, int index, int total);
    // Takes the bar off the line (before other output on stderr); the next
    // Draw or Step puts it back.
    void Clear();
    // The bar is done: cleared.
    void Finish();
    static void PRNIF_CALL Callback(int32_t percent, void* userData);

private:
    void Draw(int32_t percent);
    bool enabled;
    int drawnWidth = 0; // columns of the bar on the line now, 0 when none
    std::string label;
    int index = 0;
    int total = 1;
};

} // namespace prnif::cli
