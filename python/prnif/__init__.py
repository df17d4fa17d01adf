"""Read and write a receipt printer's interface settings from Python.

The package binds prnif's host core: the same items, rules, user-setting-mode
session and reports as the ``prnif`` tool.

    import prnif
    with prnif.open("sim") as printer:
        settings = printer.read()
        report = printer.apply({"baud-rate": 9600})
"""

from __future__ import annotations

import atexit
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from . import _native

__all__ = [
    "open",
    "apply_file",
    "find",
    "load_settings",
    "PrinterResult",
    "Printer",
    "Report",
    "ItemReport",
    "Error",
    "NoConnection",
    "NoReply",
    "PartialWrite",
    "InvalidSettings",
    "Interrupted",
    "Closed",
    "ITEM_NAMES",
    "__version__",
]

# At exit, a printer still busy in a daemon thread stops at its next step and
# leaves user setting mode before Python ends the thread.
atexit.register(_native.shutdown)

__version__: str = _native.VERSION
#: Every item name, in the order ``prnif show`` lists them.
ITEM_NAMES: Tuple[str, ...] = tuple(_native.ITEM_NAMES)


class Error(Exception):
    """Any failure of a printer operation.

    ``code`` is the library's result code when one is known (``-64``: no
    reply), else None; ``message`` says what went wrong; ``exit_code`` is the
    exit code the ``prnif`` tool gives for the same failure.
    """

    exit_code = 1

    def __init__(self, message: str, code: Optional[int] = None, report: Optional["Report"] = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        #: The report of what was written, when an apply got that far.
        self.report = report

    def __str__(self) -> str:
        return self.message if self.code is None else f"{self.message} (result {self.code})"


class NoConnection(Error):
    """The printer's connection could not be opened."""

    exit_code = 3


class NoReply(Error):
    """The printer did not answer."""

    exit_code = 4


class PartialWrite(Error):
    """Some items were written and others not; the printer was told to leave
    user setting mode. ``written``, ``may_have_been_sent`` (part of the item's
    command went out: the printer may hold the new value) and ``not_written``
    name the items."""

    exit_code = 5

    def __init__(self, message: str, code: Optional[int] = None, report: Optional["Report"] = None,
                 written: Optional[List[str]] = None, not_written: Optional[List[str]] = None,
                 may_have_been_sent: Optional[List[str]] = None) -> None:
        super().__init__(message, code, report)
        self.written: List[str] = list(written or [])
        self.may_have_been_sent: List[str] = list(may_have_been_sent or [])
        self.not_written: List[str] = list(not_written or [])


class InvalidSettings(Error, ValueError):
    """The wanted settings break a rule; nothing was sent. ``problems`` is a
    list of (JSON path, message)."""

    exit_code = 2

    def __init__(self, message: str, problems: List[Tuple[str, str]]) -> None:
        super().__init__(message + ": " + "; ".join(f"{path}: {text}" for path, text in problems))
        self.problems: List[Tuple[str, str]] = [tuple(problem) for problem in problems]


class Interrupted(Error, KeyboardInterrupt):
    """Stopped by KeyboardInterrupt; the printer was told to leave user
    setting mode, and ``report`` says what was written."""

    exit_code = 130


class Closed(Error):
    """The printer was used after close()."""


@dataclass(frozen=True)
class ItemReport:
    """One item of an apply: ``status`` is "unchanged", "changed" or
    "failed"; ``before`` and ``after`` are in the settings-file forms (secrets
    "**"), None when unknown; ``written`` tells whether a write was sent."""

    item: str
    status: str
    before: Any
    after: Any
    written: bool
    message: Optional[str] = None


@dataclass(frozen=True)
class Report:
    """What an apply did (or would do, with ``check``), as the tool's JSON report."""

    check: bool
    changed: bool
    failed: bool
    interrupted: bool
    items: Dict[str, ItemReport] = field(default_factory=dict)
    failure: Optional[str] = None
    note: Optional[str] = None  # what is worth knowing that is no failure: a stop after the last write

    @classmethod
    def from_json(cls, document: Dict[str, Any]) -> "Report":
        """The report from the tool's JSON form of it."""
        items = {
            entry["item"]: ItemReport(entry["item"], entry["status"], entry.get("before"), entry.get("after"),
                                      bool(entry.get("written", False)), entry.get("message"))
            for entry in document.get("items", [])
        }
        return cls(bool(document.get("check")), bool(document.get("changed")), bool(document.get("failed")),
                   bool(document.get("interrupted")), items, document.get("failure"), document.get("note"))


def _translate(failure: "_native.Failure") -> Error:
    kind, code, message, details = failure.args
    if kind == "InvalidSettings":
        return InvalidSettings(message, details)
    report = None
    if isinstance(details, dict) and "items" in details:
        report = Report.from_json(details)
    elif isinstance(details, dict) and "report" in details:
        report = Report.from_json(details["report"])
    if kind == "PartialWrite":
        return PartialWrite(message, code, report, details.get("written"), details.get("not_written"),
                            details.get("may_have_been_sent"))
    classes = {"NoConnection": NoConnection, "NoReply": NoReply, "Interrupted": Interrupted, "Closed": Closed}
    return classes.get(kind, Error)(message, code, report)


class Printer:
    """One printer, opened by :func:`open`; a context manager that closes it.

    Safe to share between threads: one operation runs at a time, the others
    wait. Every exchange runs without the GIL, so threads drive printers in
    parallel.
    """

    def __init__(self, address: str, timeout: float = 1.0, connect_timeout: float = 3.0) -> None:
        if not isinstance(address, str):
            raise TypeError("address must be a string such as 'tcp:HOST', 'sim' or 'sim:FILE.json'")
        try:
            self._link = _native.Link(address, int(timeout * 1000), int(connect_timeout * 1000))
        except _native.Failure as failure:
            raise _translate(failure) from None

    @property
    def address(self) -> str:
        """The address the printer was opened with."""
        return self._link.address

    @property
    def closed(self) -> bool:
        """True after close()."""
        return self._link.closed

    def read(self, reveal: bool = False) -> Dict[str, Any]:
        """Every item, name -> value in the settings-file forms; the Bluetooth
        security values are "**" unless ``reveal``. Raises Error when an item
        could not be read, or when the printer reports a number outside its
        item's range (no setting to hand on)."""
        try:
            return self._link.read(bool(reveal))
        except _native.Failure as failure:
            raise _translate(failure) from None

    def apply(self, items: Dict[str, Any], check: bool = False, force: bool = False,
              progress: Optional[Callable[[float, str], Any]] = None) -> Report:
        """Writes the items that differ inside one user-setting-mode session
        and returns the report. ``check``: write nothing, report what would
        change; ``force``: also a baud rate that is not a standard one;
        ``progress(percent, step)`` is called as the work goes on.

        Raises InvalidSettings before any traffic, PartialWrite, NoReply or
        Error after a failed write, Interrupted after KeyboardInterrupt (the
        mode is always left)."""
        if not isinstance(items, dict):
            raise TypeError("items must be a dict of item name -> value")
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable")
        try:
            return Report.from_json(self._link.apply(items, bool(check), bool(force), progress))
        except _native.Failure as failure:
            raise _translate(failure) from None

    def export(self, include_secrets: bool = False) -> Dict[str, Any]:
        """The settings-file document ``prnif export`` writes, as a dict; with
        ``include_secrets`` the Bluetooth security items too."""
        try:
            return self._link.export(bool(include_secrets))
        except _native.Failure as failure:
            raise _translate(failure) from None

    def _request_stop(self) -> None:
        self._link.request_stop()

    def close(self) -> None:
        """Closes the connection; later operations raise Closed. Closing twice is harmless."""
        self._link.close()

    def __enter__(self) -> "Printer":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<prnif.Printer {self.address!r}{' closed' if self.closed else ''}>"


def open(address: str = "sim", timeout: float = 1.0, connect_timeout: float = 3.0) -> Printer:  # noqa: A001
    """Opens the printer at ``address``: any ``prnif --port`` address
    ("tcp:HOST[:PORT]", "dev:PATH", "usbprn[:PRINTER]"), "sim" for the
    built-in simulated printer or "sim:FILE.json" for one that keeps its state
    in FILE.json. ``timeout`` is the printer's time to answer each exchange,
    in seconds. Raises NoConnection when it cannot be opened."""
    return Printer(address, timeout, connect_timeout)


def load_settings(path: str, force: bool = False) -> Dict[str, Any]:
    """The writable items of a settings file (as ``prnif export`` writes it),
    name -> value, after the checks ``prnif apply`` makes; raises
    InvalidSettings with every problem's JSON path."""
    try:
        return _native.load_settings(str(path), bool(force))
    except _native.Failure as failure:
        raise _translate(failure) from None


@dataclass(frozen=True)
class PrinterResult:
    """One printer of :func:`apply_file`: its report, or the error that ended it."""

    address: str
    report: Optional[Report]
    error: Optional[Error]

    @property
    def ok(self) -> bool:
        """True when the printer holds the file's settings (or, in check mode, was compared)."""
        return self.error is None


def apply_file(path: str, addresses: Sequence[str], jobs: int = 16, check: bool = False, force: bool = False,
               timeout: float = 1.0) -> List[PrinterResult]:
    """Applies a settings file to many printers, ``jobs`` at a time, and
    returns one result per address in the order given; a printer's failure is
    its result's ``error``, never raised. The file is checked before any
    printer is opened (InvalidSettings). A KeyboardInterrupt stops every
    printer at its next step (each leaves user setting mode) and is raised
    again once all have stopped."""
    if isinstance(addresses, str) or not all(isinstance(address, str) for address in addresses):
        raise TypeError("addresses must be a list of address strings")
    if not isinstance(jobs, int) or jobs < 1:
        raise ValueError("jobs must be a whole number of at least 1")
    items = load_settings(path, force)
    stopping = threading.Event()
    printers: List[Printer] = []
    lock = threading.Lock()

    def run(address: str) -> PrinterResult:
        if stopping.is_set():
            return PrinterResult(address, None, Interrupted("interrupted before this printer was opened"))
        try:
            with open(address, timeout=timeout) as printer:
                with lock:
                    printers.append(printer)
                if stopping.is_set():
                    printer._request_stop()
                try:
                    return PrinterResult(address, printer.apply(items, check=check, force=force), None)
                finally:
                    with lock:
                        printers.remove(printer)
        except Error as error:
            return PrinterResult(address, error.report, error)

    with ThreadPoolExecutor(max_workers=min(jobs, max(1, len(addresses)))) as pool:
        futures = [pool.submit(run, address) for address in addresses]
        try:
            results = [future.result() for future in futures]
        except KeyboardInterrupt:
            stopping.set()
            with lock:
                for printer in printers:
                    printer._request_stop()
            for future in futures:
                future.result()
            raise
    return results


def _milliseconds(seconds: Optional[float], name: str) -> Optional[int]:
    if seconds is None:
        return None
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{name} must be a number of seconds")
    return max(1, round(seconds * 1000)) if seconds > 0 else 0


def find(target: str, jobs: int = 64, probe_timeout: Optional[float] = None,
         connect_timeout: Optional[float] = None, force: bool = False) -> List[Dict[str, Any]]:
    """Finds printers as ``prnif find TARGET --json`` does and returns its
    ``printers``: one dict per printer found, with ``address`` (to pass to
    :func:`open`), ``interfaceSelection`` and ``name`` (None when the printer
    has none). ``target`` is a network range (``tcp:192.168.1.0/24``,
    ``tcp:10.0.0.10-40:9100``), a serial line (its baud rate is found) or one
    other line (asked once). Every check is one read that changes nothing.
    ``jobs`` printers are probed at a time; ``probe_timeout`` is a printer's
    time to start answering and ``connect_timeout`` each connect's, in
    seconds (by default 0.5 over the network, 0.15 at each serial rate, and
    0.5 for each connect of a sweep). A range of more than 65536 addresses
    needs ``force=True``. A target find cannot take raises ValueError, a line
    that cannot be opened NoConnection, and a KeyboardInterrupt stops the
    find and raises Interrupted."""
    if not isinstance(target, str):
        raise TypeError("target must be a string")
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError("jobs must be a whole number")
    try:
        return _native.find(target, jobs, _milliseconds(probe_timeout, "probe_timeout"),
                            _milliseconds(connect_timeout, "connect_timeout"), bool(force))
    except _native.Failure as failure:
        raise _translate(failure) from None
