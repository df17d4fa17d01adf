# The installable package: `cmake --install` into a temporary prefix, the shared
# library's SONAME and version links, then the example host built against the
# installed package (once with find_package, once with pkg-config) and run
# against the simulated printer that the installed prnif tool serves over TCP.
set -euo pipefail
PRNIF_JOBS="${PRNIF_JOBS:-$(nproc)}"
work="$(mktemp -d "${TMPDIR:-/tmp}/prnif-package.XXXXXX")"
prefix="$work/prefix"
sim_pid=""
finish() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_BUILD_TESTS=OFF
cmake --build build/package -j "$PRNIF_JOBS"
cmake --install build/package --prefix "$prefix"

echo "--- installed files"
library="$(find "$prefix" -name libprnif.so -print -quit)"
[ -n "$library" ] || { echo "libprnif.so was not installed"; exit 1; }
libdir="$(dirname "$library")"
test -f "$prefix/include/prnif/prnif.h"
test -f "$libdir/cmake/prnif/prnifConfig.cmake"
test -f "$libdir/pkgconfig/prnif.pc"
soname="$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')"
[ "$soname" = "libprnif.so.1" ] || { echo "SONAME is '$soname', not libprnif.so.1"; exit 1; }
[ "$(readlink "$library")" = "libprnif.so.1" ] || { echo "libprnif.so does not link to libprnif.so.1"; exit 1; }
real="$(readlink "$libdir/libprnif.so.1")"
[[ "$real" =~ ^libprnif\.so\.1\.[0-9]+\.[0-9]+$ ]] || { echo "libprnif.so.1 links to '$real'"; exit 1; }
echo "libprnif.so -> libprnif.so.1 -> $real (SONAME $soname)"

echo "--- example host, with find_package and with pkg-config"
cmake -S examples/host -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
cmake --build "$work/with-cmake"
mkdir -p "$work/with-pkgconfig"
# shellcheck disable=SC2046 # pkg-config's output is a list of flags
c++ -std=c++17 -Wall -Wextra -Werror examples/host/main.cpp \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs prnif) -o "$work/with-pkgconfig/prnif-example-host"
# The find_package build finds the installed library on its own (run path); the
# pkg-config build is told where it is, as a system install would not need.
ldd "$work/with-cmake/prnif-example-host" | grep -q "$libdir/libprnif.so.1" \
  || { echo "the find_package build does not use the installed library"; ldd "$work/with-cmake/prnif-example-host"; exit 1; }

echo "--- a name lookup failure is reported with its own reason (no network: the host is numeric)"
if "$work/with-cmake/prnif-example-host" 127.0.0.1 no-such-service 2>"$work/lookup.err"; then
  echo "the example host connected to a port that cannot be looked up"; exit 1
fi
grep -qi "servname\|service" "$work/lookup.err" \
  || { echo "the lookup failure was not reported by its reason:"; cat "$work/lookup.err"; exit 1; }

echo "--- run both against the simulated printer"
cat > "$work/printer.json" <<'JSON'
{"state": {"interfaceSelection": 3, "usbClass": 2, "baudRate": 57600, "bluetooth": {"1": "Package check printer"}}}
JSON
"$prefix/bin/prnif" sim --listen tcp:127.0.0.1:0 --state "$work/printer.json" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
address=""
for _ in $(seq 100); do
  address="$(head -n 1 "$work/sim.out" 2>/dev/null || true)"
  [ -n "$address" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err"; exit 1; }
  sleep 0.1
done
[ -n "$address" ] || { echo "the simulated printer did not start"; cat "$work/sim.err"; exit 1; }
port="${address##*:}"
expected="interface selection: 3
USB class:           2
baud rate:           57600
Bluetooth item 1:    Package check printer"
for run in with-cmake with-pkgconfig; do
  output="$(LD_LIBRARY_PATH="$libdir" timeout 60 "$work/$run/prnif-example-host" 127.0.0.1 "$port" 2>/dev/null)"
  if [ "$output" != "$expected" ]; then
    printf 'example host (%s) printed:\n%s\nexpected:\n%s\n' "$run" "$output" "$expected"
    exit 1
  fi
  echo "$run: read the simulated printer's settings"
done
