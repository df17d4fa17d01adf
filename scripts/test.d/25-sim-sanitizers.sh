# The simulated printer's tests and the end-to-end tests (library, simulator,
# transports, finding printers and the prnif tool) under AddressSanitizer and
# UndefinedBehaviorSanitizer, from stage 20's build; the unit tests among them ran there.
set -euo pipefail
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPRNIF_WERROR=ON -DPRNIF_SANITIZE=ON -DPRNIF_BUILD_HOST=ON >/dev/null
cmake --build build/asan -j "$PRNIF_JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$PRNIF_JOBS" -L '^(sim|e2e|find)$' -LE '^unit$'
