#!/usr/bin/env python3
"""Measures of `prnif serve` under crowding and abuse from this machine (loopback
only, every load bounded in time), in one run, printed as goal lines ("goal NAME
ratio VALUE target VALUE"):

- web-page-load-200-streams, -slowloris, -slow-body: the slowest page load
  (the page, app.js, app.css, /api/printers and /api/items, each on a new
  connection as a browser opening it does) while 200 event streams are open,
  while slowhttptest's slowloris (-H) and while its slow-body attack (-B) hold
  200 connections each, over the 1 s goal.
- web-rss-wrk, web-rss-chunked-flood, web-rss-header-flood: the server's peak
  resident set (VmHWM) after wrk (64 connections, 4 s, GET /api/printers), after
  chunked POSTs of 100 MiB each, and after requests of a million header lines,
  over its resident set at rest before any of them; goal 1.5 (flat: what a
  client sends never stays in the server).

  web_load_bench.py --tool build/main/host/cli/prnif
"""
import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


class Server:
    def __init__(self, tool):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([tool, "serve", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                        stderr=self.log, text=True)
        line = self.process.stdout.readline().strip()
        match = re.match(r"http://127\.0\.0\.1:(\d+)/$", line)
        if not match:
            self.stop()
            raise RuntimeError("prnif serve printed %r" % line)
        self.port = int(match.group(1))
        page = self.get("/")[1]
        self.token = re.search(r'name="prnif-token" content="([0-9a-f]+)"', page).group(1)

    def request(self, path, source="127.0.0.1"):
        return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Prnif-Token: %s\r\n\r\n"
                % (path, self.port, getattr(self, "token", ""))).encode()

    def get(self, path, timeout=5.0):
        """(status, body) of one request on a new connection."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(self.request(path))
            data = b""
            while True:
                head_end = data.find(b"\r\n\r\n")
                if head_end >= 0:
                    length = re.search(rb"Content-Length: (\d+)", data[:head_end])
                    if length and len(data) >= head_end + 4 + int(length.group(1)):
                        break
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        status = int(data[9:12]) if len(data) >= 12 else 0
        return status, data[data.find(b"\r\n\r\n") + 4:].decode(errors="replace")

    def load_page(self):
        """Milliseconds for the page and what it asks for first; None when one failed."""
        start = time.perf_counter()
        for path in ("/", "/app.js", "/app.css", "/api/printers", "/api/items"):
            try:
                if self.get(path, timeout=3.0)[0] != 200:
                    return None
            except OSError:
                return None
        return (time.perf_counter() - start) * 1000

    def memory(self, field):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith(field):
                    return int(line.split()[1])
        return -1

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def loads_during(server, seconds, settle=0.0):
    """Page loads, one every 250 ms for `seconds` after `settle`; a failed one counts as 10 s."""
    time.sleep(settle)
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        took = server.load_page()
        times.append(10000.0 if took is None else took)
        time.sleep(0.25)
    return times


def open_streams(server, count):
    streams = []
    for i in range(count):  # 20 clients with 10 pages each: loopback is 127.0.0.0/8
        s = socket.socket()
        s.bind(("127.0.1.%d" % (1 + i // 10), 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", server.port))
        s.sendall(server.request("/api/events"))
        data = b""
        while b": connected" not in data:
            chunk = s.recv(4096)
            if not chunk:
                raise RuntimeError("stream %d refused: %r" % (i, data))
            data += chunk
        streams.append(s)
    return streams


def attack(server, mode, seconds):
    url = "http://127.0.0.1:%d%s" % (server.port, "/api/printers/0/check" if mode == "-B" else "/")
    return subprocess.Popen(["slowhttptest", mode, "-c", "200", "-r", "200", "-i", "1", "-s", "8192", "-l",
                             str(seconds), "-p", "2", "-u", url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def flood(server, head, piece, total, connections=4):
    """Sends `head`, then `piece` repeatedly up to `total` bytes, on several connections at once."""
    def one():
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
                s.sendall(head)
                sent = 0
                while sent < total:
                    s.sendall(piece)
                    sent += len(piece)
        except OSError:
            pass  # refused and closed: what is wanted

    threads = [threading.Thread(target=one) for _ in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    goals = []

    server = Server(os.path.abspath(args.tool))
    try:
        quiet = [server.load_page() for _ in range(10)]
        rest = server.memory("VmRSS:")

        streams = open_streams(server, 200)
        with_streams = loads_during(server, 2.0)
        for s in streams:
            s.close()

        attacks = {}
        for mode, name in (("-H", "slowloris"), ("-B", "slow-body")):
            process = attack(server, mode, 7)
            attacks[name] = loads_during(server, 3.0, settle=1.5)  # the headers and bodies are cut after 5 s
            process.wait(timeout=30)

        wrk = subprocess.run(["wrk", "-t", "2", "-c", "64", "-d", "4s", "-H", "X-Prnif-Token: " + server.token,
                              "http://127.0.0.1:%d/api/printers" % server.port], capture_output=True, text=True,
                             timeout=60)
        rate = re.search(r"Requests/sec:\s+([\d.]+)", wrk.stdout)
        after_wrk = server.memory("VmHWM:")
        post = ("POST /api/printers/0/check HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n"
                "Content-Type: application/json\r\nX-Prnif-Token: %s\r\n" % (server.port, server.port, server.token))
        mebibyte = b"a" * (1 << 20)
        flood(server, (post + "Transfer-Encoding: chunked\r\n\r\n").encode(), b"100000\r\n" + mebibyte + b"\r\n",
              100 << 20)
        after_chunked = server.memory("VmHWM:")
        lines = b"".join(b"X-Filler-%d: some value of a header line\r\n" % i for i in range(10000))
        flood(server, ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % server.port).encode(), lines, 100 * len(lines))
        after_headers = server.memory("VmHWM:")
        after_all = server.load_page()
    finally:
        server.stop()

    print("page load at rest: median %.1f ms, slowest %.1f ms (10 loads)" % (statistics.median(quiet), max(quiet)))
    print("page load with 200 event streams open: slowest %.1f ms of %d" % (max(with_streams), len(with_streams)))
    for name, times in attacks.items():
        print("page load during slowhttptest %s (200 connections): slowest %.1f ms of %d"
              % (name, max(times), len(times)))
    print("wrk: %s requests/s; resident set at rest %d kB, peak after wrk %d kB, after chunked floods %d kB, "
          "after header floods %d kB; a page load afterwards %.1f ms"
          % (rate.group(1) if rate else "?", rest, after_wrk, after_chunked, after_headers, after_all or -1))
    goals.append(("web-page-load-200-streams", max(with_streams) / 1000.0, 1.0))
    goals.append(("web-page-load-slowloris", max(attacks["slowloris"]) / 1000.0, 1.0))
    goals.append(("web-page-load-slow-body", max(attacks["slow-body"]) / 1000.0, 1.0))
    goals.append(("web-rss-wrk", after_wrk / rest, 1.5))
    goals.append(("web-rss-chunked-flood", after_chunked / rest, 1.5))
    goals.append(("web-rss-header-flood", after_headers / rest, 1.5))
    for name, ratio, target in goals:
        print("goal %s ratio %.3f target %s" % (name, ratio, target))
    return 0


if __name__ == "__main__":
    sys.exit(main())
