import os
from typing import Optional, Protocol, Union

from typing_extensions import Buffer as _Buffer  # typing.Buffer from Python 3.12

class _Reader(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

class _Writer(Protocol):
    def write(self, data: bytes, /) -> Optional[int]: ...

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str

class DamagedStream(ValueError):
    byte: int
    bit: int
    reason: str
    salvaged: Optional[bytes]
    def __init__(self, byte: int, bit: int, reason: str, salvaged: Optional[bytes] = ...) -> None: ...

def restore(data: _Buffer) -> bytes: ...
def pack(data: _Buffer, *, threads: int = ..., check: bool = ...) -> bytes: ...
def restore_file(src: Union[_Path, _Reader], dst: Union[_Path, _Writer], *, salvage: bool = ...) -> None: ...
def pack_file(src: Union[_Path, _Reader], dst: Union[_Path, _Writer]) -> None: ...
