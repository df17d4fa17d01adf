#!/usr/bin/env bash
# The Windows tool's cost under Wine: `prnif show` of all twelve items through
# prnif.exe under Wine over TCP, against the Linux tool on the same simulated
# printer (`prnif sim --listen` on loopback, 2 ms reply delay).
#   bench/windows_tool.sh NATIVE_PRNIF PRNIF_EXE [PRNIF_EXE...]
# PRNIF_BENCH_RUNS runs of each tool (9 by default), interleaved, after one
# warm-up run each whose output must match the Linux tool's.
#
# What is compared is the show itself: each run is traced (--trace), and its
# last time stamp is the time from the connection being opened to the last
# reply read, as the tool measures it. A Wine process needs a few hundred
# milliseconds to start and end, about ten times the whole show; that is Wine's
# and the same for any program, so it is reported beside the goal (the whole
# process, and a process that only starts: `--version`) but not counted in it.
# Prints per program an information line and one goal line:
#   goal windows_tool_show_x64 ratio VALUE target 1.5
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$1"
shift
runs="${PRNIF_BENCH_RUNS:-9}"
runner="$root/tests/wine/run-under-wine.sh"

# A private, quiet prefix with one wineserver kept running for every run.
source "$root/tests/wine/private-prefix.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/prnif-wine-bench.XXXXXX")"
sim_pid=""
finish() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  wine_prefix_end
  rm -rf "$work"
}
trap finish EXIT
wine_prefix_begin

echo '{"options": {"replyDelayMs": 2}}' >"$work/state.json"
# setpriv: the simulated printer ends with this script, even when it is killed.
setpriv --pdeathsig KILL "$native" sim --listen tcp:127.0.0.1:0 --state "$work/state.json" >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
port="$(head -n 1 "$work/sim.out")"
[ -n "$port" ] || { echo "the simulated printer did not start" >&2; exit 1; }

# Runs a command once: prints "WALL SHOW" in seconds, SHOW being the last trace
# time stamp (0 for a run that traces nothing); stdout goes to $work/out.
# Wine's launcher now and then fails to start a program at all on a loaded
# machine (and says so on stdout): such a run is made again, up to twice.
measure() {
  local start end show attempt
  for attempt in 1 2 3; do
    start="$EPOCHREALTIME"
    if "$@" >"$work/out" 2>"$work/err"; then
      break
    fi
    if [ "$attempt" = 3 ] || ! grep -q "^Application could not be started" "$work/out"; then
      echo "failed: $*" >&2
      cat "$work/out" "$work/err" >&2
      exit 1
    fi
  done
  end="$EPOCHREALTIME"
  show="$(tr -d '\r' <"$work/err" | awk '$1 == "trace" { last = $2 } END { print last + 0 }')"
  awk -v a="$start" -v b="$end" -v s="$show" 'BEGIN { printf "%.6f %.6f\n", b - a, s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

show=(--port "$port" --trace show --json)
measure "$native" "${show[@]}" >/dev/null
cp "$work/out" "$work/expected"

for windows in "$@"; do
  width=x64
  pe="$(od -An -t u4 -j 60 -N 4 "$windows" | tr -d ' ')"
  [ "$(od -An -t x2 -j "$((pe + 4))" -N 2 "$windows" | tr -d ' ')" = 014c ] && width=x86
  # Warm-up: the prefix and the page cache are ready afterwards, and the
  # Windows tool must print what the Linux tool printed.
  PRNIF_WINE_TIMEOUT=120 measure "$runner" "$windows" "${show[@]}" >/dev/null
  if ! diff <(tr -d '\r' <"$work/out") "$work/expected" >/dev/null; then
    echo "prnif.exe ($width) printed other settings than the Linux tool:" >&2
    diff <(tr -d '\r' <"$work/out") "$work/expected" >&2 || true
    exit 1
  fi
  : >"$work/linux"
  : >"$work/wine"
  : >"$work/linux-start"
  : >"$work/wine-start"
  for _ in $(seq "$runs"); do
    measure "$native" "${show[@]}" >>"$work/linux"
    PRNIF_WINE_TIMEOUT=60 measure "$runner" "$windows" "${show[@]}" >>"$work/wine"
    measure "$native" --version >>"$work/linux-start"
    PRNIF_WINE_TIMEOUT=60 measure "$runner" "$windows" --version >>"$work/wine-start"
  done
  linuxShow="$(cut -d' ' -f2 "$work/linux" | median)"
  wineShow="$(cut -d' ' -f2 "$work/wine" | median)"
  linuxWhole="$(cut -d' ' -f1 "$work/linux" | median)"
  wineWhole="$(cut -d' ' -f1 "$work/wine" | median)"
  linuxStart="$(cut -d' ' -f1 "$work/linux-start" | median)"
  wineStart="$(cut -d' ' -f1 "$work/wine-start" | median)"
  printf 'windows tool %s, show of twelve items, medians of %d: the show %.4f s Linux, %.4f s prnif.exe under Wine;' \
    "$width" "$runs" "$linuxShow" "$wineShow"
  printf ' whole process %.3f s and %.3f s (ratio %s), of which start-up alone (--version) %.3f s and %.3f s\n' \
    "$linuxWhole" "$wineWhole" "$(ratio "$wineWhole" "$linuxWhole")" "$linuxStart" "$wineStart"
  printf 'goal windows_tool_show_%s ratio %s target 1.5\n' "$width" "$(ratio "$wineShow" "$linuxShow")"
done
