# The libFuzzer targets, each for a bounded time from its committed seeds; any
# crash, sanitizer report, leak, broken check or slow input fails the stage.
set -euo pipefail
PRNIF_JOBS="${PRNIF_JOBS:-$(nproc)}"
seconds="${PRNIF_FUZZ_SECONDS:-30}"
export_seconds="${PRNIF_FUZZ_EXPORT_SECONDS:-90}"
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_WERROR=ON -DPRNIF_BUILD_FUZZ=ON \
  -DPRNIF_BUILD_TESTS=OFF -DPRNIF_BUILD_HOST=OFF
cmake --build build/fuzz -j "$PRNIF_JOBS"
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
# The targets run side by side, one per core (each fuzzer is single-threaded);
# the longest budget starts first so that it does not end the stage alone.
fuzz_one() {
  local binary="$1" budget="$2" target="$3"
  local work="fuzz/corpus-work/$target" log="$artifacts/$target.log"
  mkdir -p "$work"
  # New inputs go to the work folder; the committed seeds are only read.
  if "$binary" -max_total_time="$budget" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "--- fuzz_$target ran for ${budget}s"
    tail -n 12 "$log"
  else
    echo "--- fuzz_$target"
    tail -n 80 "$log"
    echo "fuzz_$target found a problem; the input that shows it is in $artifacts" >&2
    return 1
  fi
}
binaries=()
[ -x build/fuzz/fuzz/fuzz_exports ] && binaries+=(build/fuzz/fuzz/fuzz_exports)
for binary in build/fuzz/fuzz/fuzz_*; do
  [ -x "$binary" ] && [ "$binary" != build/fuzz/fuzz/fuzz_exports ] && binaries+=("$binary")
done
if ((${#binaries[@]} == 0)); then
  echo "no fuzz target was built" >&2
  exit 1
fi
failed=0
running=0
for binary in "${binaries[@]}"; do
  target="$(basename "$binary")"
  target="${target#fuzz_}"
  budget="$seconds"
  [ "$target" = exports ] && budget="$export_seconds"
  if ((running >= PRNIF_JOBS)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$binary" "$budget" "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
