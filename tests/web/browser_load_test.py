#!/usr/bin/env python3
"""The settings page in Debian's headless Chromium while `prnif serve` is crowded
from this machine: the values are shown within a second of navigation while 200
event streams are open, and while slowhttptest's slowloris and slow-body attacks
hold 200 connections each (loopback only; each load ends by itself).

  browser_load_test.py --tool build/.../prnif [unittest arguments]
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_test  # noqa: E402  (the same servers and browser set-up as the page's own tests)

READY_WITHIN_MS = 1000


class CrowdedPageTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="prnif-browser-load-")
        self.sim = browser_test.Process(["sim", "--listen", "tcp:127.0.0.1:0"])
        self.serve = browser_test.Process(["--port", self.sim.address, "serve", "--listen", "127.0.0.1:0"])
        self.port = int(re.match(r"http://127\.0\.0\.1:(\d+)/$", self.serve.address).group(1))
        page = urllib.request.urlopen(self.serve.address, timeout=10).read().decode()
        self.token = re.search(r'name="prnif-token" content="([0-9a-f]+)"', page).group(1)
        self.driver = browser_test.chromium(self.folder)
        self.streams = []
        self.attacks = []

    def tearDown(self):
        for attack in self.attacks:
            if attack.poll() is None:
                attack.kill()
            attack.wait()
        for stream in self.streams:
            stream.close()
        self.driver.quit()
        self.serve.stop()
        self.sim.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def ready_after_navigation(self):
        """Milliseconds from navigation to the values shown (the page's own mark)."""
        self.driver.get("about:blank")
        self.driver.get(self.serve.address)
        deadline = time.monotonic() + browser_test.TIMEOUT
        while time.monotonic() < deadline:
            ready = self.driver.execute_script("return window.prnifReadyAt")
            if ready is not None:
                return float(ready)
            time.sleep(0.01)
        self.fail("the page never showed its values")

    def open_stream(self, source):
        s = socket.socket()
        s.bind((source, 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", self.port))
        s.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Prnif-Token: %s\r\n\r\n"
                   % (self.port, self.token)).encode())
        data = b""
        while b": connected" not in data:
            chunk = s.recv(4096)
            self.assertTrue(chunk, "stream refused: %r" % data)
            data += chunk
        self.streams.append(s)

    def test_values_within_a_second_with_200_streams_open(self):
        self.ready_after_navigation()  # the first navigation warms the browser up
        for i in range(200):  # 20 clients with 10 pages each: 127.0.0.0/8 is all loopback
            self.open_stream("127.0.1.%d" % (1 + i // 10))
        for _ in range(3):
            self.assertLess(self.ready_after_navigation(), READY_WITHIN_MS)

    def test_values_within_a_second_during_slowloris_and_slow_bodies(self):
        self.ready_after_navigation()
        for mode, path in (("-H", "/"), ("-B", "/api/printers/0/check")):
            attack = subprocess.Popen(["slowhttptest", mode, "-c", "200", "-r", "200", "-i", "1", "-s", "8192",
                                       "-l", "6", "-p", "2", "-u", "http://127.0.0.1:%d%s" % (self.port, path)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      preexec_fn=browser_test.dies_with_this_program())
            self.attacks.append(attack)
            time.sleep(1.5)  # its connections are open; the server cuts them 5 s after their first byte
            self.assertIsNone(attack.poll(), "slowhttptest %s ended early" % mode)
            for _ in range(3):
                self.assertLess(self.ready_after_navigation(), READY_WITHIN_MS, mode)
            attack.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    browser_test.TOOL = os.path.abspath(args.tool)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
