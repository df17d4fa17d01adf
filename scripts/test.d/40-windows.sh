# Windows: prnif.dll built with MinGW-w64 for 64 and 32 bits, both export tables
# checked, and (64-bit) the unit tests and the host programs run under Wine.
set -euo pipefail
root="$(pwd)"
PRNIF_JOBS="${PRNIF_JOBS:-$(nproc)}"

# A private, quiet Wine prefix for this run, removed afterwards.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/prnif-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
finish() {
  # Let this prefix's wineserver go (it exits a few seconds after its last program).
  timeout 60 wineserver -w || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT
timeout 300 wineboot -i >/dev/null 2>&1

echo "--- 64-bit: DLL, unit tests and host programs under Wine"
cmake -S tests/wine -B build/windows-x64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
cmake --build build/windows-x64 -j "$PRNIF_JOBS"
ctest --test-dir build/windows-x64 --output-on-failure -j "$PRNIF_JOBS" -L wine

echo "--- 32-bit: DLL and host programs, export and import tables checked"
# The host programs run too where Wine has its 32-bit part (wine32); elsewhere
# they are built and their tables inspected.
run32=OFF
if [ -f "$WINEPREFIX/drive_c/windows/syswow64/ntdll.dll" ]; then
  run32=ON
else
  echo "this Wine runs 64-bit programs only: the 32-bit programs are built, not run"
fi
cmake -S tests/wine -B build/windows-x86 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DPRNIF_WINE_UNIT_TESTS=OFF -DPRNIF_WINE_RUN="$run32"
cmake --build build/windows-x86 -j "$PRNIF_JOBS"
ctest --test-dir build/windows-x86 --output-on-failure -L wine
