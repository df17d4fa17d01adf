"""prnif.find against loopback only: a range swept with one simulated printer among silent
and talkative services, one line asked, a KeyboardInterrupt during a sweep, and targets the
package refuses."""

import _thread
import socket
import threading
import time

import pytest

import prnif


class Service:
    """A loopback listener that is no printer: it keeps silent, or answers every read
    with bytes of no printer's form. Closed by the fixture."""

    def __init__(self, host, port, reply):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind((host, port))
        self.socket.listen(8)
        self.reply = reply
        self.clients = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                client, _ = self.socket.accept()
            except OSError:
                return
            self.clients.append(client)
            if self.reply:
                threading.Thread(target=self.answer, args=(client,), daemon=True).start()

    def answer(self, client):
        try:
            while client.recv(256):
                client.sendall(self.reply)
        except OSError:
            pass

    def close(self):
        # shutdown() wakes the accept() in progress; close() alone would not.
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        for client in self.clients:
            client.close()
        self.thread.join(timeout=5)


@pytest.fixture
def services():
    made = []

    def start(host, port, reply=b""):
        made.append(Service(host, port, reply))

    yield start
    for service in made:
        service.close()


def port_of(address):
    return int(address.rsplit(":", 1)[1])


def test_a_sweep_returns_the_printers_as_find_json_and_nothing_else(sim_server, services):
    printer = sim_server().addresses[0]
    port = port_of(printer)
    services("127.0.0.2", port)                      # silent
    services("127.0.0.3", port, b"HTTP/1.0 400\r\n")  # talks, but no printer's answer
    found = prnif.find(f"tcp:127.0.0.1-127.0.0.6:{port}", probe_timeout=0.3)
    assert found == [{"address": printer, "interfaceSelection": 2, "name": "Simulated Printer"}]


def test_one_line_is_asked_once(sim_server, services):
    printer = sim_server().addresses[0]
    assert [entry["address"] for entry in prnif.find(printer)] == [printer]
    services("127.0.0.2", port_of(printer))
    assert prnif.find(f"tcp:127.0.0.2:{port_of(printer)}", probe_timeout=0.2) == []


def test_keyboard_interrupt_stops_a_sweep(services):
    # Eight silent services probed one at a time would take about eight seconds.
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    for host in range(1, 9):
        services(f"127.0.0.{host}", port)
    timer = threading.Timer(0.3, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(prnif.Interrupted) as caught:
            prnif.find(f"tcp:127.0.0.1-127.0.0.8:{port}", jobs=1, probe_timeout=0.5)
    finally:
        timer.cancel()
    assert isinstance(caught.value, KeyboardInterrupt)
    assert time.monotonic() - start < 4


@pytest.mark.parametrize("target, kwargs, error, words", [
    ("tcp:127.0.0.0/8", {}, ValueError, "pass force=True"),
    ("tcp:127.0.0.1-127.0.0.0", {}, ValueError, "target"),
    ("sim", {}, ValueError, "takes"),
    ("nonsense:thing", {}, ValueError, "target"),
    ("tcp:127.0.0.1:9", {"jobs": 0}, ValueError, "jobs"),
    ("tcp:127.0.0.1:9", {"probe_timeout": 100}, ValueError, "timeouts"),
    (["tcp:127.0.0.1"], {}, TypeError, "target"),
    ("tcp:nohost.invalid:9", {}, prnif.NoConnection, "nohost.invalid"),
])
def test_bad_targets_are_refused(target, kwargs, error, words):
    with pytest.raises(error, match=words) as caught:
        prnif.find(target, **kwargs)
    if isinstance(caught.value, prnif.Error):
        assert caught.value.code is not None
