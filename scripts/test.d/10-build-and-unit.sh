# Release build with warnings as errors, then the whole ctest suite.
set -euo pipefail
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_WERROR=ON
cmake --build build/main -j "$PRNIF_JOBS"
ctest --test-dir build/main --output-on-failure -j "$PRNIF_JOBS" -LE web # the web tests have stage 45
