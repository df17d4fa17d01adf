# prnif serve: the API tests against the simulated printer, the server under
# crowding and abuse (slowhttptest), and the page in Debian's headless Chromium
# (never skipped: scripts/packages.d/web.txt installs them, and scripts/setup
# installs axe-core for its audit); keeps the page's screenshots (1366 and 390
# px wide) in build/artifacts/ and prints the web goal lines (reported, not
# failed, as in the benchmark stage).
set -euo pipefail
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_WERROR=ON >/dev/null
cmake --build build/main -j "$PRNIF_JOBS" --target prnif_tool test_web test_web_limits
ctest --test-dir build/main --output-on-failure -L web -j 2
mkdir -p build/artifacts
cp build/main/artifacts/web-page*.png build/artifacts/
timeout 300 /usr/bin/python3 bench/web_bench.py --tool build/main/host/cli/prnif
timeout 300 /usr/bin/python3 bench/web_load_bench.py --tool build/main/host/cli/prnif
