# The benchmarks build and run in their quick mode (a few minutes); goals that
# are not met are reported, not failed: the numbers belong in bench/README.md.
# Then once more with a filter, as bench/README.md shows it: programs with no
# matching benchmark are skipped, and goals that did not run are not counted as met.
set -euo pipefail
# The Windows stage has built prnif.exe of both widths from this same checkout:
# the Windows tool's benchmark measures those instead of building its own.
tools=()
for width in x64 x86; do
  [ -f "build/windows-$width/bin/prnif.exe" ] && tools+=("$PWD/build/windows-$width/bin/prnif.exe")
done
if [ ${#tools[@]} -eq 2 ]; then
  export PRNIF_BENCH_WINDOWS_TOOLS="${tools[*]}"
fi
# The smoke run checks that every benchmark builds, runs and reports; its
# objects are those of stage 10's tree (same flags, from the compiler cache).
# The numbers of bench/README.md come from bench/run's own Release build.
export PRNIF_BENCH_BUILD_TYPE=RelWithDebInfo
bash bench/run --quick
out="$(bash bench/run --quick --benchmark_filter=op/ 2>&1)" || { echo "$out"; echo "bench/run with a filter failed"; exit 1; }
echo "$out" | tail -n 30
summary="$(grep '^goals met: ' <<<"$out")"
notRun="$(sed -n 's/.*; \([0-9]*\) did not run$/\1/p' <<<"$summary")"
# The goal lines of the closing summary only (each program prints its own too):
# every goal that did not run says so, apart, and none is given a ratio of 0.
closing="$(sed -n '/^goals met: /,$p' <<<"$out")"
said="$(grep -c '^goal [^ ]* did not run target ' <<<"$closing" || true)"
[ -n "$notRun" ] && [ "$notRun" -gt 0 ] && [ "$notRun" = "$said" ] ||
  { echo "the goals that did not run ($said listed) are not all counted apart: $summary"; exit 1; }
! grep -q '^goal .* ratio 0\.000 ' <<<"$closing" || { echo "a goal that did not run is given a ratio: $closing"; exit 1; }
