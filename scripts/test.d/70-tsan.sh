# The unit suite under ThreadSanitizer, with the test in which another thread
# registers and removes the progress callback while operations report progress.
set -euo pipefail
PRNIF_JOBS="${PRNIF_JOBS:-$(nproc)}"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_WERROR=ON -DPRNIF_TSAN=ON -DPRNIF_BUILD_HOST=OFF
cmake --build build/tsan -j "$PRNIF_JOBS"
# Without address-space randomisation: some kernels randomise mappings more
# widely than the ThreadSanitizer runtime accepts.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure -j "$PRNIF_JOBS" -L unit --timeout 900
