# The whole unit suite (library and host) under AddressSanitizer and UndefinedBehaviorSanitizer.
# Stage 25 runs the simulator's and the end-to-end tests from this same build.
set -euo pipefail
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPRNIF_WERROR=ON -DPRNIF_SANITIZE=ON -DPRNIF_BUILD_HOST=ON
cmake --build build/asan -j "$PRNIF_JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$PRNIF_JOBS" -L unit
