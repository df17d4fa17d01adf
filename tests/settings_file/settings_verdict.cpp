// Reads each settings file named on the command line as `prnif check` does,
// without a printer, and prints one line per file: "accepted" or "refused"
// with the problems. The schema verdict test compares these with a JSON
// Schema validator's.
#include <cstdio>

#include "settings/settings_file.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        prnif::settings::LoadResult loaded = prnif::settings::LoadSettingsFile(argv[i]);
        if (loaded.file) {
            loaded.problems = prnif::settings::CheckWrites(*loaded.file, {.force = false, .writing = false});
        }
        if (loaded.problems.empty()) {
            std::printf("accepted\n");
        } else {
            std::string problems;
            for (const prnif::settings::Problem& problem : loaded.problems) {
                problems += (problems.empty() ? "" : " | ") + problem.path + ": " + problem.message;
            }
            std::printf("refused %s\n", problems.c_str());
        }
    }
    return 0;
}
