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
ran=0
for binary in build/fuzz/fuzz/fuzz_*; do
  [ -x "$binary" ] || continue
  name="$(basename "$binary")"
  target="${name#fuzz_}"
  budget="$seconds"
  [ "$target" = exports ] && budget="$export_seconds"
  ran=$((ran + 1))
  work="fuzz/corpus-work/$target"
  mkdir -p "$work"
  echo "--- $name for ${budget}s"
  log="$artifacts/$target.log"
  # New inputs go to the work folder; the committed seeds are only read.
  if "$binary" -max_total_time="$budget" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 12 "$log"
  else
    tail -n 80 "$log"
    echo "$name found a problem; the input that shows it is in $artifacts" >&2
    exit 1
  fi
done
if ((ran == 0)); then
  echo "no fuzz target was built" >&2
  exit 1
fi
