# The Python package: its extension built in stage 10's tree with Debian's
# interpreter and pybind11, then its pytest suite against simulated printers
# in process and over loopback TCP, and the README's examples as doctests.
# Then the same suite against the extension built with AddressSanitizer and
# UndefinedBehaviorSanitizer in stage 25's tree, and the wheel that
# `python3 -m build` makes offline (left in build/artifacts), imported from a
# folder of its own.
set -euo pipefail
work="$(mktemp -d "${TMPDIR:-/tmp}/prnif-python.XXXXXX")"
# setuptools works in python/ itself: its build/ and egg-info go with the run.
trap 'rm -rf "$work" python/build python/prnif.egg-info' EXIT

cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/main -j "$PRNIF_JOBS" --target prnif_tool prnif_python
# -p no:cacheprovider: nothing written into the source tree.
PYTHONPATH="$PWD/build/main/python" PRNIF_TOOL="$PWD/build/main/host/cli/prnif" \
  timeout 120 /usr/bin/python3 -m pytest -p no:cacheprovider -q python/tests
PYTHONPATH="$PWD/build/main/python" timeout 60 /usr/bin/python3 -m doctest -o ELLIPSIS python/README.md

echo "--- the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPRNIF_WERROR=ON -DPRNIF_SANITIZE=ON -DPRNIF_BUILD_HOST=ON \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/asan -j "$PRNIF_JOBS" --target prnif_tool prnif_python
# The interpreter is not built with the sanitizer: its runtime goes first, and
# the C++ library with it, so that the runtime finds the library's __cxa_throw
# when it starts (it is loaded before the extension that needs it).
# malloc_context_size=2: see python/tests/lsan-python.supp.
PYTHONPATH="$PWD/build/asan/python" PRNIF_TOOL="$PWD/build/asan/host/cli/prnif" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:malloc_context_size=2 \
  LSAN_OPTIONS="suppressions=$PWD/python/tests/lsan-python.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  timeout 300 /usr/bin/python3 -m pytest -p no:cacheprovider -q -s python/tests

echo "--- the wheel, built offline with Debian's python3-build"
mkdir -p build/artifacts
rm -f build/artifacts/prnif-*.whl
# Built with stage 10's flags: the compiler cache then holds every object.
PRNIF_CMAKE_BUILD_DIR="$PWD/build/wheel" PRNIF_CMAKE_BUILD_TYPE=RelWithDebInfo PRNIF_CMAKE_ARGS=-DPRNIF_WERROR=ON \
  timeout 600 /usr/bin/python3 -m build --no-isolation --wheel --outdir build/artifacts python >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
wheel="$(ls build/artifacts/prnif-*.whl)"
/usr/bin/python3 -m zipfile -e "$wheel" "$work/site"
ls "$work/site/prnif"/_native*.so "$work/site/prnif"/libprnif.so.1 "$work/site/prnif"/py.typed "$work/site/prnif"/__init__.pyi
runpath="$(readelf -d "$work/site/prnif"/_native*.so | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\].*/\2/p')"
[ "$runpath" = '$ORIGIN' ] || { echo "the extension's run path is '$runpath', not \$ORIGIN"; exit 1; }
# A clean environment: nothing of the build trees, the library beside the extension.
(cd "$work" && env -i PATH=/usr/bin:/bin PYTHONPATH="$work/site" timeout 60 /usr/bin/python3 -c '
import os, prnif
with prnif.open("sim") as printer:
    assert len(printer.read()) == len(prnif.ITEM_NAMES)
maps = open("/proc/self/maps").read()
assert os.path.join(os.environ["PYTHONPATH"], "prnif", "libprnif.so.1") in maps, "libprnif not from the wheel"
print("the wheel imports and reads the simulated printer:", prnif.__file__)
')
echo "wheel: $wheel"
