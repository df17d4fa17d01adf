# Windows: prnif.dll and prnif.exe (with `serve`) built with MinGW-w64 for 64
# and 32 bits, both export tables checked; for both word sizes the unit tests,
# the host programs, the Windows transports, the tool's end-to-end tests and
# `prnif.exe serve` (its API tests and the page in Debian's headless Chromium)
# run under Wine, and the zip packages are made and checked. A Wine that cannot run 32-bit programs
# fails the stage.
set -euo pipefail
root="$(pwd)"
PRNIF_JOBS="${PRNIF_JOBS:-$(nproc)}"

# One private, quiet Wine prefix for the whole stage.
source tests/wine/private-prefix.sh
finish() {
  [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null
  wine_prefix_end
}
trap finish EXIT
wine_prefix_begin
if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/ntdll.dll" ]; then
  echo "this Wine cannot run 32-bit programs: install wine32:i386 (scripts/setup does)" >&2
  exit 1
fi
# The COM port of the tool's tests, COM9, registered the way Wine configures
# ports (HKLM\Software\Wine\Ports), so that Wine's mount manager names it
# under HARDWARE\DEVICEMAP\SERIALCOMM as Windows names a real port and
# `prnif.exe find` lists it; it reads the list when its service starts, so the
# prefix starts again. The tests point $WINEPREFIX/dosdevices/com9 at their
# simulator's pseudo-terminal.
wine reg add 'HKLM\Software\Wine\Ports' /v COM9 /d /dev/null /f >/dev/null 2>&1 </dev/null
wine_prefix_restart

for width in x64 x86; do
  toolchain=x86_64
  [ "$width" = x86 ] && toolchain=i686
  echo "--- $width: DLL, unit tests and host programs under Wine"
  # A release build at -O2 without debug information: the zips made from it
  # ship none, and MinGW takes about 1.7 times as long with it (-O3 draws GCC
  # 12's false array-bounds warnings in the tests).
  cmake -S tests/wine -B "build/windows-$width" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DPRNIF_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$toolchain.cmake" -DPRNIF_WINE_UNIT_TESTS=ON -DPRNIF_WINE_RUN=ON \
    -DPRNIF_WINDOWS_SERVE=ON
  cmake --build "build/windows-$width" -j "$PRNIF_JOBS"
  ctest --test-dir "build/windows-$width" --output-on-failure -j "$PRNIF_JOBS" -L wine
done

# prnif.exe end to end, both word sizes: the tool's tests run the Windows tool
# under Wine against the native simulator, over TCP on loopback and over a COM
# port that Wine maps to the simulator's pseudo-terminal. Left out: the tests
# that stop the tool with POSIX signals, use dev: device files or check Unix
# file modes (Wine shows a file's Windows rules as an approximate mode).
# The native programs are those of stage 10's build (nothing to do after it).
echo "--- native simulator and the tool's end-to-end tests"
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_WERROR=ON >/dev/null
cmake --build build/main -j "$PRNIF_JOBS" --target test_cli prnif_tool test_web
runner="$root/tests/wine/run-under-wine.sh"
wineFilter='*ToolOverTransport.*:ToolShow.*:ToolSet.*:ToolArguments.*:ToolFailures.*:ToolDefaults.*:ToolSecrets.*'
wineFilter+=':ToolProgress.*:ToolCommands.*:ToolFiles.*:HostilePrinter.*'
wineFilter+=':ToolFind.SweepsALoopbackRangeAndCountsWhatItFound:ToolFind.ASingleAddressIsAskedOnce'
wineFilter+=':ToolFind.TheWindowsListHoldsTheComPortsTheSystemNames'
wineFilter+=':SettingsCli.AFleetIsApplied*:SettingsCli.AnExportWithAnItem*:SettingsCli.CheckAndCheckMode*'
wineFilter+=':SettingsCli.InvalidFilesAreRefused*:SettingModeSafety.ALateEnter*:SettingModeSafety.APartialWrite*'
for width in x64 x86; do
  echo "--- $width: prnif.exe under Wine"
  PRNIF_TOOL_UNDER_TEST="$runner $root/build/windows-$width/bin/prnif.exe" \
    PRNIF_TOOL_COM_LINK="$WINEPREFIX/dosdevices/com9" PRNIF_WINE_TIMEOUT=60 \
    timeout 600 build/main/tests/cli/test_cli --gtest_brief=1 \
    --gtest_filter="$wineFilter"
done

# `prnif.exe serve` under Wine, both word sizes, against native simulated
# printers on loopback and on COM9 (a pseudo-terminal): the API tests of the
# page, its answers, progress, busy printers and the Host, Origin and token
# refusals; then the page in Debian's headless Chromium on the Linux side
# (load, edit, apply with progress, upload, busy). The 32-bit server runs the
# first browser test only: the page is the same, and the stage stays short.
webFilter='WebServe.FirstLine*:WebServe.Settings*:WebServe.Refuses*:WebServe.ProgressEvents*'
webFilter+=':WebServe.ASecondOperation*:WebServe.AGivenToken*:WebServe.APrinterOnASerialPort*'
webFilter+=':WebApply.EachItemFamily*:WebApply.ProgressOfAnApply*'
browserTests=(PageTest.test_reads_changes_and_applies_with_progress_keeping_secrets_out
  PageTest.test_upload_marks_the_file_values_and_shows_a_refused_file_with_its_values
  PageTest.test_an_apply_while_another_runs_is_reported_busy)
for width in x64 x86; do
  echo "--- $width: prnif.exe serve under Wine"
  serveTool="$runner $root/build/windows-$width/bin/prnif.exe"
  PRNIF_TOOL_UNDER_TEST="$serveTool" PRNIF_TOOL_COM_LINK="$WINEPREFIX/dosdevices/com9" PRNIF_WINE_TIMEOUT=120 \
    timeout 300 build/main/tests/web/test_web --gtest_brief=1 --gtest_filter="$webFilter"
  tests=("${browserTests[@]}")
  [ "$width" = x86 ] && tests=("${browserTests[0]}")
  PRNIF_WINE_TIMEOUT=120 timeout 300 /usr/bin/python3 tests/web/browser_test.py --tool build/main/host/cli/prnif \
    --serve-tool "$serveTool" --axe tests/web/node_modules/axe-core/axe.min.js "${tests[@]}"
done
# Ctrl-C typed into the console of `prnif.exe serve` (a tmux window, a server
# of this stage's own) stops it as on Linux: "stopping", then exit 0. Wine runs
# in the window's foreground, where the terminal's Ctrl-C reaches it.
console="prnif-wine-serve-$$"
trap 'tmux -L "$console" kill-server 2>/dev/null || true; finish' EXIT
tmux -L "$console" new-session -d -x 150 -y 30 \
  "timeout --foreground 60 wine $root/build/windows-x64/bin/prnif.exe serve --listen 127.0.0.1:0; echo EXIT=\$?; sleep 60"
for _ in $(seq 300); do
  tmux -L "$console" capture-pane -p | grep -q '^http://127.0.0.1:' && break
  sleep 0.1
done
tmux -L "$console" send-keys C-c
for _ in $(seq 100); do
  tmux -L "$console" capture-pane -p | grep -q '^EXIT=' && break
  sleep 0.1
done
screen="$(tmux -L "$console" capture-pane -p)"
tmux -L "$console" kill-server
grep -q 'stopping' <<<"$screen" && grep -q '^EXIT=0' <<<"$screen" ||
  { echo "Ctrl-C did not stop prnif.exe serve as it should:"; echo "$screen"; exit 1; }
echo "Ctrl-C in its console stopped prnif.exe serve (exit 0)"

# The page's navigation to values shown with the 64-bit server under Wine
# against the Linux server's (goal line web-page-interactive-windows; reported,
# not failed, as in the benchmark stage).
PRNIF_WINE_TIMEOUT=120 timeout 300 /usr/bin/python3 bench/web_bench.py --tool build/main/host/cli/prnif --rounds 5 --navigations 15 \
  --serve-tool "$runner $root/build/windows-x64/bin/prnif.exe"

# `prnif sim --listen` of prnif.exe, read by the Linux tool.
for width in x64 x86; do
  echo "--- $width: prnif.exe sim --listen, read by the Linux tool"
  sim_out="$(mktemp "${TMPDIR:-/tmp}/prnif-wine-sim.XXXXXX")"
  # setpriv: the simulated printer ends with this script, even when it is killed.
  PRNIF_WINE_TIMEOUT=120 setpriv --pdeathsig KILL "$runner" "$root/build/windows-$width/bin/prnif.exe" sim \
    --listen tcp:127.0.0.1:0 >"$sim_out" 2>/dev/null &
  sim_pid=$!
  address=""
  for _ in $(seq 200); do
    address="$(head -n 1 "$sim_out" | tr -d '\r')"
    [ -n "$address" ] && break
    sleep 0.1
  done
  [ -n "$address" ] || { echo "prnif.exe sim printed no address"; kill "$sim_pid"; exit 1; }
  shown="$(timeout 60 build/main/host/cli/prnif --port "$address" show --json baud-rate bt-item-1)"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  rm -f "$sim_out"
  grep -q '"bt-item-1": "Simulated Printer"' <<<"$shown" || { echo "unexpected: $shown"; exit 1; }
  echo "$address: read by the Linux tool"
done

# The Windows packages: cpack -G ZIP, and what each archive must hold.
for width in x64 x86; do
  echo "--- $width: the zip package"
  system=win64
  [ "$width" = x86 ] && system=win32
  rm -f "build/windows-$width"/prnif-*.zip
  (cd "build/windows-$width" && cpack -G ZIP >/dev/null)
  version="$(sed -n 's/^project(prnif VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  archive="build/windows-$width/prnif-$version-$system.zip"
  [ -f "$archive" ] || { echo "cpack did not make $archive"; ls "build/windows-$width"; exit 1; }
  listing="$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$archive")"
  top="prnif-$version-$system"
  for file in README.txt bin/prnif.dll bin/prnif.exe lib/libprnif.dll.a include/prnif/prnif.h \
    include/prnif/prnif_messages.h share/doc/prnif/hosts.md lib/cmake/prnif/prnifConfig.cmake; do
    grep -qx "$top/$file" <<<"$listing" || { echo "$archive lacks $top/$file"; echo "$listing"; exit 1; }
  done
  # The technician's guide: Windows line ends, this package's folder and the first command to run.
  readme="$(python3 -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())' \
    "$archive" "$top/README.txt")"
  for words in "prnif.exe --port COM3 show" "prnif.exe --port COM3 serve" "$top\\bin" "Where files go"; do
    grep -qF "$words" <<<"$readme" || { echo "$top/README.txt lacks: $words"; exit 1; }
  done
  grep -q $'\r$' <<<"$readme" || { echo "$top/README.txt has no Windows line ends"; exit 1; }
  if grep -E '\.(exe|dll)$' <<<"$listing" | grep -vqE "^$top/bin/prnif\.(exe|dll)$"; then
    echo "$archive holds other programs or DLLs:"; echo "$listing"; exit 1
  fi
  echo "$archive: $(wc -l <<<"$listing") files"
done
