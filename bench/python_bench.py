#!/usr/bin/env python3
"""The Python package's goals, each a ratio of two times measured side by side in one run,
against simulated printers on loopback TCP with a 2 ms reply delay (as a printer takes):

  python-read-vs-show   printer.read() of every item (open, read, close, in process) over the
                        tool reading the same items over the same transport: `prnif show`
                        (the interface record's twelve) and `prnif bt-security show` (the
                        security items, one exchange), each traced (--trace), taking the time
                        from the connection opened to the last reply read, as the tool counts
                        it, so that a process start-up is not counted; medians of interleaved
                        runs; goal 1.05.
  python-64-threads     64 printers read from 64 Python threads at once (open, read, close in
                        each) over one printer read from one thread; medians; goal 1.3. The 64
                        printers are served by one `prnif sim --count 64` process, a thread
                        per printer.

Usage: PYTHONPATH=BUILD/python bench/python_bench.py PRNIF [--quick]; prints one line per
figure and one `goal NAME ratio R target T` line per goal."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import prnif


class Simulators:
    """`prnif sim --listen tcp:127.0.0.1:0` processes, `count` printers each; ended by stop()."""

    def __init__(self, tool, state, processes, count):
        self.processes = []
        self.addresses = []
        try:
            for _ in range(processes):
                process = subprocess.Popen([tool, "sim", "--listen", "tcp:127.0.0.1:0", "--count", str(count),
                                            "--state", state], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                           text=True)
                self.processes.append(process)
                self.addresses += [process.stdout.readline().strip() for _ in range(count)]
            if not all(address.startswith("tcp:127.0.0.1:") for address in self.addresses):
                raise RuntimeError(f"a simulator did not start: {self.addresses}")
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            process.stdout.close()


def read_once(address):
    start = time.perf_counter()
    with prnif.open(address) as printer:
        values = printer.read()
    took = time.perf_counter() - start
    if len(values) != len(prnif.ITEM_NAMES):
        raise RuntimeError(f"{address}: {len(values)} items read")
    return took


def traced_once(tool, address, *command):
    """The tool's own time from the connection opened to its last reply: the last
    trace line's time stamp."""
    done = subprocess.run([tool, "--port", address, "--trace", *command], check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    stamps = [line.split()[1] for line in done.stderr.splitlines() if line.startswith("trace ")]
    if not stamps:
        raise RuntimeError(f"no trace from prnif {' '.join(command)}")
    return float(stamps[-1])


def read_in_threads(addresses):
    barrier = threading.Barrier(len(addresses) + 1)
    failures = []

    def run(address):
        barrier.wait()
        try:
            read_once(address)
        except Exception as error:  # reported after the run
            failures.append(f"{address}: {error}")

    threads = [threading.Thread(target=run, args=(address,)) for address in addresses]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    took = time.perf_counter() - start
    if failures:
        raise RuntimeError("; ".join(failures[:3]))
    return took


def main():
    tool = sys.argv[1]
    runs = 7 if "--quick" in sys.argv[2:] else 21
    with tempfile.TemporaryDirectory() as work:
        state = os.path.join(work, "state.json")
        with open(state, "w", encoding="utf-8") as file:
            json.dump({"options": {"replyDelayMs": 2}}, file)

        one = Simulators(tool, state, 1, 1)
        try:
            address = one.addresses[0]
            reads, shows = [], []
            # The simulator serves one client at a time, as a printer does: each
            # run opens its own connection (the connect is counted on Python's side).
            read_once(address)
            traced_once(tool, address, "show")
            for _ in range(runs):
                reads.append(read_once(address))
                shows.append(traced_once(tool, address, "show") + traced_once(tool, address, "bt-security", "show"))
        finally:
            one.stop()
        read, show = statistics.median(reads), statistics.median(shows)
        print(f"python-read-vs-show  read() {read * 1000:7.1f} ms   show + bt-security show {show * 1000:7.1f} ms")

        fleet = Simulators(tool, state, 1, 64)
        try:
            read_once(fleet.addresses[0])
            singles, alls = [], []
            for _ in range(runs):
                singles.append(read_once(fleet.addresses[0]))
                alls.append(read_in_threads(fleet.addresses))
        finally:
            fleet.stop()
        single, every = statistics.median(singles), statistics.median(alls)
        print(f"python-64-threads    one {single * 1000:7.1f} ms   64 {every * 1000:7.1f} ms")
    print(f"goal python_read_vs_show ratio {read / show:.3f} target 1.05")
    print(f"goal python_64_threads ratio {every / single:.3f} target 1.3")


if __name__ == "__main__":
    main()
