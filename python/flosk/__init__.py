"""Restore and pack files in the FLOSK format, through libflosk.

FLOSK packed files are LZW-style codes 9 to 12 bits wide with a dictionary that is
pruned and renumbered as it fills. This module gives what the ``flosk`` program gives:
every stream of a concatenation restored, the check after each stream verified, and on
damage the place where it starts. The library does its work without the GIL.

    >>> import flosk
    >>> flosk.restore(flosk.pack(b"hello, hello, hello"))
    b'hello, hello, hello'
"""

import os
import secrets
import stat

from . import _flosk

__all__ = ["restore", "pack", "restore_file", "pack_file", "DamagedStream", "__version__"]

__version__ = _flosk.version()


class DamagedStream(ValueError):
    """A packed stream that cannot be restored whole.

    ``byte`` and ``bit`` say where the damage starts (the byte counted from 0, the bit
    within it from 0, lowest first, as the codes are packed): the first code that cannot
    be right, a check that does not match, or the first byte after the end of a stream
    without a check or after the last verified check. ``reason`` says what it is;
    ``salvaged`` holds the bytes restored before it (what ``flosk -d --salvage`` keeps),
    or is None where the restore went to a file.
    """

    def __init__(self, byte, bit, reason, salvaged=None):
        super().__init__(f"damaged stream at byte {byte}, bit {bit}: {reason}")
        self.byte = byte
        self.bit = bit
        self.reason = reason
        self.salvaged = salvaged


def _view(data):
    """data as a contiguous view of bytes, or TypeError when it is not bytes-like."""
    view = memoryview(data)
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    return view.cast("B") if view.format != "B" or view.ndim != 1 else view


def _threads(threads):
    if not isinstance(threads, int) or isinstance(threads, bool):
        raise TypeError(f"threads must be an int, not {type(threads).__name__}")
    if threads < 0:
        raise ValueError("threads must be 0 (the default) or more")
    return threads


def _failed(report, error=0, filename=None):
    """The exception for a FLOSK_ERROR that no file object raised."""
    if error:
        return OSError(error, os.strerror(error), filename)
    reason = report["reason"]
    if reason == "out of memory":
        return MemoryError(reason)
    return ValueError(reason)


def restore(data):
    """Restore packed bytes (any bytes-like object) and return the restored bytes.

    Every stream of a concatenation is restored and every check verified; padding after
    the end is ignored. Raises DamagedStream, with the bytes restored before the damage
    in ``salvaged``, when the input is damaged or is not a packed file.
    """
    status, restored, report = _flosk.restore(_view(data))
    if status == _flosk.DAMAGED:
        raise DamagedStream(report["damage_byte"], report["damage_bit"], report["reason"], restored)
    if status != _flosk.OK:
        raise _failed(report)
    return restored


def pack(data, *, threads=0, check=True):
    """Pack bytes (any bytes-like object) and return the packed bytes, as ``flosk`` writes them.

    ``threads``: pieces of 4 MiB packed at once (0: up to four; 1: no thread); the bytes
    are the same for any number. ``check=False`` writes no check after the stream, as
    ``flosk --no-check``. An empty input raises ValueError: the format cannot hold one.
    """
    status, packed, report = _flosk.pack(_view(data), _threads(threads), 0 if check else 1)
    if status != _flosk.OK:
        raise _failed(report)
    return packed


class _Source:
    """A path opened here, read through its descriptor without the GIL; or a file object."""

    def __init__(self, src):
        self.file = None
        if hasattr(src, "read"):
            self.stream = src
            self.name = getattr(src, "name", None)
        else:
            self.name = os.fspath(src)
            self.file = open(self.name, "rb")
            self.stream = self.file.fileno()

    def close(self):
        if self.file is not None:
            self.file.close()


class _Target:
    """Where a result goes. A path gets a new file beside it, renamed over it only once the
    result is complete, so a failure leaves it as it was (absent when it was); a path that
    is not a regular file (a device, a pipe) is written in place. A file object is written
    as the bytes come."""

    def __init__(self, dst):
        self.fd = None
        self.temp = None
        if hasattr(dst, "write"):
            self.stream = dst
            self.name = getattr(dst, "name", None)
            return
        self.name = os.fspath(dst)
        try:
            in_place = not stat.S_ISREG(os.stat(self.name).st_mode)
        except FileNotFoundError:
            in_place = False
        if in_place:
            self.fd = os.open(self.name, os.O_WRONLY | os.O_CLOEXEC)
        else:
            folder, base = os.path.split(self.name)
            while self.fd is None:
                temp = os.path.join(folder, f".{os.fsdecode(base)}.flosk-{secrets.token_hex(4)}")
                try:
                    self.fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
                except FileExistsError:
                    continue
                self.temp = temp
        self.stream = self.fd

    def finish(self, keep):
        """Closes the output; keeps it (renamed over the target) or removes it."""
        if self.fd is None:
            return
        fd, self.fd = self.fd, None
        try:
            if keep and self.temp is not None:
                os.fsync(fd)
        finally:
            os.close(fd)
        if self.temp is not None:
            if keep:
                os.replace(self.temp, self.name)
            else:
                os.unlink(self.temp)


def _run(call, src, dst, keep_on_damage):
    source = _Source(src)
    try:
        target = _Target(dst)
        kept = False
        try:
            status, report, read_error, write_error = call(source.stream, target.stream)
            damaged = status == _flosk.DAMAGED
            if status == _flosk.OK or (damaged and keep_on_damage(report)):
                target.finish(keep=True)
                kept = True
        finally:
            if not kept:
                target.finish(keep=False)
    finally:
        source.close()
    if damaged:
        raise DamagedStream(report["damage_byte"], report["damage_bit"], report["reason"])
    if read_error:
        raise _failed(report, read_error, source.name)
    if status != _flosk.OK:
        raise _failed(report, write_error, target.name)


def restore_file(src, dst, *, salvage=False):
    """Restore the packed file src into dst (each a path or a binary file object).

    Memory stays bounded whatever the size. On damage DamagedStream is raised (its
    ``salvaged`` is None) and a dst path is left as it was, absent when it was, unless
    ``salvage=True``: then dst holds every byte restored before the damage. When the
    damage is only bytes after the last verified check, dst keeps the verified streams,
    as ``flosk -d`` keeps them. A file object receives the bytes as they are restored.
    """
    return _run(_flosk.restore_stream, src, dst,
                lambda report: salvage or report["damage"] == _flosk.DAMAGE_AFTER_CHECK)


def pack_file(src, dst):
    """Pack the file src into dst (each a path or a binary file object), as ``flosk``
    writes it, in bounded memory. A dst path is written only when complete."""
    return _run(lambda s, d: _flosk.pack_stream(s, d, 0, 0), src, dst, lambda report: False)
