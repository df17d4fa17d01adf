#!/usr/bin/env bash
# The Windows tool's cost under Wine: `prnif show` of all twelve items through
# prnif.exe under Wine over TCP, against the time of the Linux tool on the same
# simulator (served by the Linux tool on loopback, 2 ms reply delay). Each run is
# a whole process, start-up included; the medians of RUNS runs of each are
# compared, interleaved, in one run of this script. Prints one goal line:
#   goal windows_tool_show_x64 ratio VALUE target 1.5
#   bench/windows_tool.sh NATIVE_PRNIF WINDOWS_PRNIF_EXE [RUNS]
# Uses $WINEPREFIX (a private prefix under /tmp when unset).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="$1"
windows="$2"
runs="${3:-9}"
: "${WINEPREFIX:=${TMPDIR:-/tmp}/prnif-wine-$(id -u)}"
export WINEPREFIX WINEDEBUG=-all
work="$(mktemp -d "${TMPDIR:-/tmp}/prnif-wine-bench.XXXXXX")"
sim_pid=""
finish() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

echo '{"options": {"replyDelayMs": 2}}' >"$work/state.json"
"$native" sim --listen tcp:127.0.0.1:0 --state "$work/state.json" >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
port="$(head -n 1 "$work/sim.out")"
[ -n "$port" ] || { echo "the simulated printer did not start" >&2; exit 1; }

# One warm-up run each: the Wine prefix and the page cache are ready afterwards.
runner="$root/tests/wine/run-under-wine.sh"
"$native" --port "$port" show >/dev/null 2>&1
"$runner" "$windows" --port "$port" show >/dev/null 2>&1

seconds() { # runs a command, prints its wall time in seconds
  local start end
  start="$(date +%s.%N)"
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end="$(date +%s.%N)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' 
}
: >"$work/linux"
: >"$work/wine"
for _ in $(seq "$runs"); do
  seconds "$native" --port "$port" show --json >>"$work/linux"
  seconds timeout 60 "$runner" "$windows" --port "$port" show --json >>"$work/wine"
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
linux="$(median "$work/linux")"
wine="$(median "$work/wine")"
width=x64
[ "$(od -An -t x2 -j "$(($(od -An -t u4 -j 60 -N 4 "$windows" | tr -d ' ') + 4))" -N 2 "$windows" | tr -d ' ')" = 014c ] && width=x86
printf 'windows tool show of twelve items, median of %d: Linux %.3f s, prnif.exe under Wine %.3f s\n' "$runs" "$linux" "$wine"
printf 'goal windows_tool_show_%s ratio %.2f target 1.5\n' "$width" "$(awk -v a="$wine" -v b="$linux" 'BEGIN { print a / b }')"
