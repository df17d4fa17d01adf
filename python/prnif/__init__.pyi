# Type stubs of the prnif package.
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

__version__: str
ITEM_NAMES: Tuple[str, ...]

class Error(Exception):
    exit_code: int
    message: str
    code: Optional[int]
    report: Optional[Report]
    def __init__(self, message: str, code: Optional[int] = ..., report: Optional[Report] = ...) -> None: ...

class NoConnection(Error): ...
class NoReply(Error): ...

class PartialWrite(Error):
    written: List[str]
    not_written: List[str]
    def __init__(self, message: str, code: Optional[int] = ..., report: Optional[Report] = ...,
                 written: Optional[List[str]] = ..., not_written: Optional[List[str]] = ...) -> None: ...

class InvalidSettings(Error, ValueError):
    problems: List[Tuple[str, str]]
    def __init__(self, message: str, problems: List[Tuple[str, str]]) -> None: ...

class Interrupted(Error, KeyboardInterrupt): ...
class Closed(Error): ...

class ItemReport:
    item: str
    status: str
    before: Any
    after: Any
    written: bool
    message: Optional[str]

class Report:
    check: bool
    changed: bool
    failed: bool
    interrupted: bool
    items: Dict[str, ItemReport]
    failure: Optional[str]
    note: Optional[str]
    @classmethod
    def from_json(cls, document: Dict[str, Any]) -> Report: ...

class Printer:
    def __init__(self, address: str, timeout: float = ..., connect_timeout: float = ...) -> None: ...
    @property
    def address(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def read(self, reveal: bool = ...) -> Dict[str, Any]: ...
    def apply(self, items: Dict[str, Any], check: bool = ..., force: bool = ...,
              progress: Optional[Callable[[float, str], Any]] = ...) -> Report: ...
    def export(self, include_secrets: bool = ...) -> Dict[str, Any]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Printer: ...
    def __exit__(self, *exc_info: Any) -> None: ...

def open(address: str = ..., timeout: float = ..., connect_timeout: float = ...) -> Printer: ...

def load_settings(path: str, force: bool = ...) -> Dict[str, Any]: ...

class PrinterResult:
    address: str
    report: Optional[Report]
    error: Optional[Error]
    @property
    def ok(self) -> bool: ...

def apply_file(path: str, addresses: Sequence[str], jobs: int = ..., check: bool = ..., force: bool = ...,
               timeout: float = ...) -> List[PrinterResult]: ...

def find(target: str, jobs: int = ..., probe_timeout: Optional[float] = ..., connect_timeout: Optional[float] = ...,
         force: bool = ...) -> List[Dict[str, Any]]: ...
