#!/usr/bin/env bash
# The Windows tool's cost under Wine: `prnif show` of all twelve items through
# prnif.exe under Wine over TCP and over a COM port, against the Linux tool on
# the same simulated printer (`prnif sim --listen` on loopback and `prnif sim
# --pty`, 2 ms reply delay; Wine reaches the pseudo-terminal as COM9), and a
# speed detection (`prnif find serial:COM9`) of a printer set to the last rate
# it tries.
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
# Prints per program information lines and three goal lines:
#   goal windows_tool_show_x64 ratio VALUE target 1.5        (TCP, Wine / Linux)
#   goal windows_tool_com_show_x64 ratio VALUE target 1.5    (COM port, Wine / Linux)
#   goal windows_tool_detect_last_rate_x64 ratio VALUE target 1.0   (the detection's time / 1.5 s)
# The detection's time is the one the tool reports (--json "ms"): from the
# first port opened to the printer confirmed, without Wine's start-up.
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
pty_pid=""
finish() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$pty_pid" ] && kill "$pty_pid" 2>/dev/null && wait "$pty_pid" 2>/dev/null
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

# Starts `prnif sim --pty ARGS...` as pty_pid and links COM9 of the prefix to
# its pseudo-terminal (COM1 is Wine's own /dev/ttyS0, never touched); sets pty.
comPort="$WINEPREFIX/dosdevices/com9"
startPty() {
  [ -n "$pty_pid" ] && kill "$pty_pid" 2>/dev/null && wait "$pty_pid" 2>/dev/null
  : >"$work/pty.out"
  "$native" sim --pty "$@" >"$work/pty.out" 2>/dev/null &
  pty_pid=$!
  pty=""
  for _ in $(seq 100); do
    pty="$(head -n 1 "$work/pty.out")"
    [ -n "$pty" ] && break
    sleep 0.1
  done
  [ -n "$pty" ] || { echo "the simulated printer on a pseudo-terminal did not start" >&2; exit 1; }
  ln -sfn "$pty" "$comPort"
}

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

# The traced show over TCP and over the COM port: "NAME NATIVE_PORT WINDOWS_PORT".
show=(--trace show --json)
startPty --state "$work/state.json"
ttyPort="serial:$pty"

for transport in tcp com; do
  native_port="$port"
  [ "$transport" = com ] && native_port="$ttyPort"
  measure "$native" --port "$native_port" "${show[@]}" >/dev/null
  cp "$work/out" "$work/expected-$transport"
done

# Compares one show of prnif.exe with the Linux tool's: prints the information
# line and the goal line.
compareShow() {
  local windows="$1" width="$2" transport="$3" native_port="$4" windows_port="$5" name
  name="windows_tool_show_$width"
  [ "$transport" = com ] && name="windows_tool_com_show_$width"
  # Warm-up: the prefix and the page cache are ready afterwards, and the
  # Windows tool must print what the Linux tool printed.
  PRNIF_WINE_TIMEOUT=120 measure "$runner" "$windows" --port "$windows_port" "${show[@]}" >/dev/null
  if ! diff <(tr -d '\r' <"$work/out") "$work/expected-$transport" >/dev/null; then
    echo "prnif.exe ($width, $transport) printed other settings than the Linux tool:" >&2
    diff <(tr -d '\r' <"$work/out") "$work/expected-$transport" >&2 || true
    exit 1
  fi
  : >"$work/linux"
  : >"$work/wine"
  : >"$work/linux-start"
  : >"$work/wine-start"
  for _ in $(seq "$runs"); do
    measure "$native" --port "$native_port" "${show[@]}" >>"$work/linux"
    PRNIF_WINE_TIMEOUT=60 measure "$runner" "$windows" --port "$windows_port" "${show[@]}" >>"$work/wine"
    if [ "$transport" = tcp ]; then
      measure "$native" --version >>"$work/linux-start"
      PRNIF_WINE_TIMEOUT=60 measure "$runner" "$windows" --version >>"$work/wine-start"
    fi
  done
  linuxShow="$(cut -d' ' -f2 "$work/linux" | median)"
  wineShow="$(cut -d' ' -f2 "$work/wine" | median)"
  linuxWhole="$(cut -d' ' -f1 "$work/linux" | median)"
  wineWhole="$(cut -d' ' -f1 "$work/wine" | median)"
  printf 'windows tool %s, show of twelve items over %s, medians of %d: the show %.4f s Linux, %.4f s prnif.exe under Wine;' \
    "$width" "$transport" "$runs" "$linuxShow" "$wineShow"
  printf ' whole process %.3f s and %.3f s (ratio %s)' "$linuxWhole" "$wineWhole" "$(ratio "$wineWhole" "$linuxWhole")"
  if [ "$transport" = tcp ]; then
    linuxStart="$(cut -d' ' -f1 "$work/linux-start" | median)"
    wineStart="$(cut -d' ' -f1 "$work/wine-start" | median)"
    printf ', of which start-up alone (--version) %.3f s and %.3f s' "$linuxStart" "$wineStart"
  fi
  printf '\n'
  printf 'goal %s ratio %s target 1.5\n' "$name" "$(ratio "$wineShow" "$linuxShow")"
}

# The detection's own time (--json "ms") of one `find serial:PORT` run, after
# the line is set back to 9600 bit/s, so that every run tries the same eight
# rates in the same order and finds the printer at the last (1200 bit/s).
detectOnce() {
  local attempt
  for attempt in 1 2 3; do
    stty -F "$pty" 9600
    if "$@" >"$work/out" 2>"$work/err"; then
      break
    fi
    if [ "$attempt" = 3 ] || ! grep -q "^Application could not be started" "$work/out"; then
      echo "failed: $*" >&2
      cat "$work/out" "$work/err" >&2
      exit 1
    fi
  done
  python3 -c '
import json, sys
found = json.load(open(sys.argv[1]))
if len(found["attempts"]) != 8 or len(found["printers"]) != 1 or not found["printers"][0]["address"].endswith("?baud=1200"):
    sys.exit("the printer was not found at the last of eight rates: " + json.dumps(found))
print(found["ms"] / 1000)' "$work/out"
}

compareDetection() {
  local windows="$1" width="$2"
  : >"$work/linux"
  : >"$work/wine"
  PRNIF_WINE_TIMEOUT=120 detectOnce "$runner" "$windows" find serial:COM9 --json >/dev/null
  for _ in $(seq "$runs"); do
    detectOnce "$native" find "serial:$pty" --json >>"$work/linux"
    PRNIF_WINE_TIMEOUT=60 detectOnce "$runner" "$windows" find serial:COM9 --json >>"$work/wine"
  done
  linuxDetect="$(median <"$work/linux")"
  wineDetect="$(median <"$work/wine")"
  printf 'windows tool %s, speed detection found at the last of eight rates, medians of %d: %.3f s Linux, %.3f s prnif.exe under Wine\n' \
    "$width" "$runs" "$linuxDetect" "$wineDetect"
  printf 'goal windows_tool_detect_last_rate_%s ratio %s target 1.0\n' "$width" \
    "$(awk -v a="$wineDetect" 'BEGIN { printf "%.3f", a / 1.5 }')"
}

for windows in "$@"; do
  width=x64
  pe="$(od -An -t u4 -j 60 -N 4 "$windows" | tr -d ' ')"
  [ "$(od -An -t x2 -j "$((pe + 4))" -N 2 "$windows" | tr -d ' ')" = 014c ] && width=x86
  startPty --state "$work/state.json"
  ttyPort="serial:$pty"
  compareShow "$windows" "$width" tcp "$port" "$port"
  compareShow "$windows" "$width" com "$ttyPort" serial:COM9
  startPty --baud 1200
  compareDetection "$windows" "$width"
done
