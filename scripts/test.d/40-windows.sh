# Windows: prnif.dll built with MinGW-w64 for 64 and 32 bits, both export tables
# checked, and for both word sizes the unit tests and the host programs run
# under Wine. A Wine that cannot run 32-bit programs fails the stage.
set -euo pipefail
root="$(pwd)"
PRNIF_JOBS="${PRNIF_JOBS:-$(nproc)}"

# One private, quiet Wine prefix for the whole stage, with one wineserver kept
# running until the end (every program would otherwise start its own).
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/prnif-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
finish() {
  timeout 60 wineserver -k || true
  timeout 60 wineserver -w || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT
# The server first: the services wineboot starts then live as long as it does,
# with their output on /dev/null (started by a test, they would hold its pipes).
wineserver -p
timeout 300 wineboot -i >/dev/null 2>&1 </dev/null
if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/ntdll.dll" ]; then
  echo "this Wine cannot run 32-bit programs: install wine32:i386 (scripts/setup does)" >&2
  exit 1
fi

for width in x64 x86; do
  toolchain=x86_64
  [ "$width" = x86 ] && toolchain=i686
  echo "--- $width: DLL, unit tests and host programs under Wine"
  cmake -S tests/wine -B "build/windows-$width" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$toolchain.cmake" -DPRNIF_WINE_UNIT_TESTS=ON -DPRNIF_WINE_RUN=ON
  cmake --build "build/windows-$width" -j "$PRNIF_JOBS"
  ctest --test-dir "build/windows-$width" --output-on-failure -j "$PRNIF_JOBS" -L wine
done
