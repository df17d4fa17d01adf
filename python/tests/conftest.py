"""Fixtures for the prnif package's tests: simulated printers in process (sim:FILE.json,
whose state and fault options live in a temporary file) and over loopback TCP (the built
tool's `prnif sim --listen`, PRNIF_TOOL)."""

import json
import os
import subprocess

import pytest


def sim_file(tmp_path, name="printer.json", state=None, options=None):
    """A sim:FILE.json address whose file holds the given state and options."""
    path = tmp_path / name
    path.write_text(json.dumps({"state": state or {}, "options": options or {}}))
    return path


@pytest.fixture
def make_sim_file(tmp_path):
    return lambda **kwargs: sim_file(tmp_path, **kwargs)


@pytest.fixture
def tool():
    path = os.environ.get("PRNIF_TOOL")
    if not path:
        pytest.fail("PRNIF_TOOL must name the built prnif tool")
    return path


class SimServer:
    """`prnif sim --listen tcp:127.0.0.1:0 --count N`, stopped and reaped by the fixture."""

    def __init__(self, tool, tmp_path, count=1, options=None):
        args = [tool, "sim", "--listen", "tcp:127.0.0.1:0", "--count", str(count)]
        if options:
            state = tmp_path / "server-state.json"
            state.write_text(json.dumps({"options": options}))
            args += ["--state", str(state)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addresses = [self.process.stdout.readline().strip() for _ in range(count)]
        assert all(address.startswith("tcp:127.0.0.1:") for address in self.addresses), self.addresses

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


@pytest.fixture
def sim_server(tool, tmp_path):
    servers = []

    def start(count=1, options=None):
        server = SimServer(tool, tmp_path, count, options)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()
