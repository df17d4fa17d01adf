# The Python package: its extension built in stage 10's tree with Debian's
# interpreter and pybind11, then its pytest suite against simulated printers
# in process and over loopback TCP, and the README's examples as doctests.
set -euo pipefail
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/main -j "$PRNIF_JOBS" --target prnif_tool prnif_python
export PYTHONPATH="$PWD/build/main/python" PRNIF_TOOL="$PWD/build/main/host/cli/prnif"
# -p no:cacheprovider: nothing written into the source tree.
timeout 120 /usr/bin/python3 -m pytest -p no:cacheprovider -q python/tests
timeout 60 /usr/bin/python3 -m doctest -o ELLIPSIS python/README.md
