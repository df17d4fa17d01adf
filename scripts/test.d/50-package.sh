# The installable package: `cmake --install` into a temporary prefix, the shared
# library's SONAME and version links, then the example host built against the
# installed package (once with find_package, once with pkg-config) and run
# against the simulated printer that the installed prnif tool serves over TCP.
# Then the Debian package (`cpack -G DEB`, left in build/artifacts): its
# contents, dependencies and symbols, lintian, and `apt-get install` into a
# root of its own (packaging/tests/install-deb.sh) and a clean purge. Then
# python3-prnif (packaging/python3-prnif-deb.sh, from the same tree): its
# contents, the extension's links, Depends and lintian; in the root of its own
# it is installed beside prnif, `import prnif` reads a simulated printer, and
# both are purged.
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

# Built as a Debian package is: for /usr, with Debian's hardening and
# optimisation flags (full debug information, -g -O2) and no others; no
# compiler identification in the objects (lintian asks for none). The Python
# extension (python3-prnif) is built for Debian's python3, whatever python3
# comes first on PATH.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-DNDEBUG" \
  -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -fno-ident" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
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
# (ldd's output is taken whole first: grep -q stopping early would fail the pipe.)
linked="$(ldd "$work/with-cmake/prnif-example-host")"
grep -q "$libdir/libprnif.so.1" <<<"$linked" \
  || { echo "the find_package build does not use the installed library"; echo "$linked"; exit 1; }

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
# setpriv: the simulated printer ends with this script, even when it is killed.
setpriv --pdeathsig KILL "$prefix/bin/prnif" sim --listen tcp:127.0.0.1:0 --state "$work/printer.json" >"$work/sim.out" 2>"$work/sim.err" &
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

echo "--- the Debian package"
rm -f build/package/prnif_*.deb
(cd build/package && cpack -G DEB >/dev/null)
deb="$(ls build/package/prnif_*_"$(dpkg --print-architecture)".deb)"
mkdir -p build/artifacts
rm -f build/artifacts/prnif_*.deb
cp "$deb" build/artifacts/
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for file in usr/bin/prnif "usr/lib/$multiarch/libprnif.so" "usr/lib/$multiarch/libprnif.so.1" \
  "usr/lib/$multiarch/pkgconfig/prnif.pc" "usr/lib/$multiarch/cmake/prnif/prnifConfig.cmake" \
  usr/include/prnif/prnif.h usr/share/man/man1/prnif.1.gz usr/share/bash-completion/completions/prnif \
  usr/share/doc/prnif/copyright usr/share/doc/prnif/changelog.gz usr/share/doc/prnif/settings-file.md; do
  grep -qx "\./$file" <<<"$contents" || { echo "$file is not in $deb"; exit 1; }
done
depends="$(dpkg-deb -f "$deb" Depends)"
for package in libc6 libstdc++6; do
  grep -q "\b$package (>= " <<<"$depends" || { echo "Depends lacks $package (dpkg-shlibdeps): $depends"; exit 1; }
done
echo "Depends: $depends"
unpacked="$work/unpacked"
dpkg-deb -R "$deb" "$unpacked"
[ "$(cat "$unpacked/DEBIAN/triggers")" = "activate-noawait ldconfig" ] || { echo "no ldconfig trigger"; exit 1; }
# The symbols file names exactly the library's exports.
dpkg-gensymbols -pprnif -v"$(dpkg-deb -f "$deb" Version)" -P"$unpacked" -c4 -O"$work/symbols" \
  -e"$(realpath "$unpacked/usr/lib/$multiarch/libprnif.so.1")" -I"$unpacked/DEBIAN/symbols"
lint() {
  local status=0 tags
  tags="$(lintian -I --pedantic --fail-on error,warning,info,pedantic "$1" 2>&1)" || status=$?
  tags="$(grep -v '^running with root privileges' <<<"$tags" || true)"
  if [ "$status" -ne 0 ] || [ -n "$tags" ]; then
    echo "$tags"
    echo "lintian complains about $(basename "$1") (status $status)"
    exit 1
  fi
  echo "lintian: no tag"
}
echo "--- lintian (each override has its reason in packaging/debian/lintian-overrides)"
lint "$deb"

echo "--- the python3-prnif package"
rm -f build/artifacts/python3-prnif_*.deb
python_deb="$(bash packaging/python3-prnif-deb.sh build/package "$deb" build/artifacts)"
suffix="$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
contents="$(dpkg-deb -c "$python_deb" | awk '{print $6}')"
for file in __init__.py __init__.pyi py.typed "_native$suffix"; do
  grep -qx "\./usr/lib/python3/dist-packages/prnif/$file" <<<"$contents" || { echo "prnif/$file is not in $python_deb"; exit 1; }
done
for file in copyright changelog.gz; do
  grep -qx "\./usr/share/doc/python3-prnif/$file" <<<"$contents" || { echo "$file is not in $python_deb"; exit 1; }
done
! grep -q 'libprnif' <<<"$contents" || { echo "$python_deb has a copy of the library"; exit 1; }
dpkg-deb -x "$python_deb" "$work/python"
dynamic="$(readelf -d "$work/python/usr/lib/python3/dist-packages/prnif/_native$suffix")"
grep -q 'Shared library: \[libprnif\.so\.1\]' <<<"$dynamic" || { echo "the extension does not link libprnif.so.1"; exit 1; }
! grep -q 'RPATH\|RUNPATH' <<<"$dynamic" || { echo "the extension has a run path"; exit 1; }
depends="$(dpkg-deb -f "$python_deb" Depends)"
minor="$(/usr/bin/python3 -c 'import sys; print(sys.version_info.minor)')"
for dependency in "python3 (>= 3.$minor~)" "python3 (<< 3.$((minor + 1)))" "prnif (>= $(dpkg-deb -f "$deb" Version))" \
  "libc6 (>= "; do
  grep -qF "$dependency" <<<"$depends" || { echo "Depends lacks $dependency: $depends"; exit 1; }
done
[ "$(dpkg-deb -f "$python_deb" Section)" = python ] || { echo "python3-prnif is not in Section python"; exit 1; }
echo "Depends: $depends"
lint "$python_deb"

echo "--- apt-get install into a root of its own, with no network"
timeout 300 unshare --mount --net --fork bash packaging/tests/clean-root.sh bash packaging/tests/install-deb.sh "$deb" \
  "$python_deb"
