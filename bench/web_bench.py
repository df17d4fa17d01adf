#!/usr/bin/env python3
"""Measures of `prnif serve` against a simulated printer on loopback TCP with no
reply delay, in one run, printed as goal lines ("goal NAME ratio VALUE target VALUE"):

- web-refresh-vs-show: a full refresh through the page's API (GET
  /api/printers/0/settings, a new HTTP connection each time) over `prnif show
  --json` run as a process over the same transport; medians of interleaved runs.
- web-page-interactive: milliseconds from navigation to the values shown in
  headless Chromium (the page's own window.prnifReadyAt), median of several
  fresh navigations (7, or --navigations) after one warm-up, over the 60 ms goal.
- web-page-interactive-windows (with --serve-tool, the Windows tool under
  Wine): the same median for a second server run by that command, over the
  Linux server's, navigations to the two interleaved; goal 1.5.

  web_bench.py --tool build/main/host/cli/prnif [--rounds N] [--navigations N] [--serve-tool COMMAND]
"""
import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser_test  # noqa: E402  (the same servers and browser set-up as the browser tests)


def navigate(driver, address):
    """Milliseconds from a fresh navigation to `address` to the values shown."""
    driver.get("about:blank")
    driver.get(address)
    for _ in range(2000):
        ready = driver.execute_script("return window.prnifReadyAt")
        if ready is not None:
            return float(ready)
        time.sleep(0.005)
    raise RuntimeError("the page at %s showed no values within 10 s" % address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--navigations", type=int, default=7, help="navigations measured to each server")
    parser.add_argument("--serve-tool", help="a second server's command (words), compared with the first")
    args = parser.parse_args()
    browser_test.TOOL = os.path.abspath(args.tool)
    folder = tempfile.mkdtemp(prefix="prnif-web-bench-")
    sim = browser_test.Process(["sim", "--listen", "tcp:127.0.0.1:0"])
    serve = browser_test.Process(["--port", sim.address, "serve", "--listen", "127.0.0.1:0"])
    other = None
    driver = None
    try:
        if args.serve_tool:
            other = browser_test.Process(["--port", sim.address, "serve", "--listen", "127.0.0.1:0"],
                                         shlex.split(args.serve_tool))
        page = urllib.request.urlopen(serve.address, timeout=10).read().decode()
        marker = 'name="prnif-token" content="'
        token = page[page.index(marker) + len(marker):].split('"', 1)[0]
        request = urllib.request.Request(serve.address + "api/printers/0/settings", headers={"X-Prnif-Token": token})

        show_times, api_times = [], []
        for _ in range(args.rounds):
            start = time.perf_counter()
            subprocess.run([browser_test.TOOL, "--port", sim.address, "show", "--json"], check=True,
                           capture_output=True, timeout=30)
            show_times.append(time.perf_counter() - start)
            start = time.perf_counter()
            body = json.loads(urllib.request.urlopen(request, timeout=30).read())
            api_times.append(time.perf_counter() - start)
            assert not body["failed"], body["failed"]
        show_ms = statistics.median(show_times) * 1000
        api_ms = statistics.median(api_times) * 1000

        driver = browser_test.chromium(folder)
        loads, other_loads = [], []
        for i in range(args.navigations + 1):
            ready = navigate(driver, serve.address)
            other_ready = navigate(driver, other.address) if other else None
            if i > 0:  # the first navigation warms the browser (and each server) up
                loads.append(ready)
                if other:
                    other_loads.append(other_ready)
        ready_ms = statistics.median(loads)

        print("refresh through the API: median %.2f ms; prnif show: median %.2f ms (%d rounds)"
              % (api_ms, show_ms, args.rounds))
        print("page interactive after navigation: median %.1f ms of %s" % (ready_ms, ["%.0f" % t for t in loads]))
        if other:
            other_ms = statistics.median(other_loads)
            print("page interactive after navigation, served by %s: median %.1f ms of %s"
                  % (os.path.basename(shlex.split(args.serve_tool)[-1]), other_ms,
                     ["%.0f" % t for t in other_loads]))
        print("goal web-refresh-vs-show ratio %.3f target 1.0" % (api_ms / show_ms))
        print("goal web-page-interactive ratio %.3f target 1.0" % (ready_ms / 60.0))
        if other:
            print("goal web-page-interactive-windows ratio %.3f target 1.5" % (other_ms / ready_ms))
    finally:
        if driver is not None:
            driver.quit()
        if other is not None:
            other.stop()
        serve.stop()
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
