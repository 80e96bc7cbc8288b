"""Restore and pack files in the FLOSK format, through libflosk.

FLOSK packed files are LZW-style codes 9 to 12 bits wide with a dictionary that is
pruned and renumbered as it fills. This module gives what the ``flosk`` program gives:
every stream of a concatenation restored, the check after each stream verified, and on
damage the place where it starts, in the shape of the standard library's compression
modules (``bz2``, ``lzma``): ``open`` and the file class ``FloskFile``, the incremental
``FloskCompressor`` and ``FloskDecompressor``, and ``compress``/``decompress``. The
library does its work without the GIL.

    >>> import flosk
    >>> flosk.restore(flosk.pack(b"hello, hello, hello"))
    b'hello, hello, hello'

``repair`` gives back packed bytes that a text-mode transfer or a flipped bit damaged,
as ``flosk --repair`` does.

When fsspec is installed, the compression "flosk" (the suffix ``.pak``) is registered
with it, so that ``fsspec.open("x.txt.pak", "rt", compression="infer")`` and Dask's
``read_text`` read packed files.
"""

import builtins
import os
import stat
import sys

from . import _flosk
from ._file import FloskFile, open
from ._outcome import DamagedStream, create_temporary, damaged, failed, threads_of, view
from ._repair import Repair, repair
from ._stream import FloskCompressor, FloskDecompressor

__all__ = ["open", "FloskFile", "FloskCompressor", "FloskDecompressor", "compress", "decompress",
           "restore", "pack", "restore_file", "pack_file", "repair", "Repair", "DamagedStream",
           "__version__"]

__version__ = _flosk.version()


def restore(data):
    """Restore packed bytes (any bytes-like object) and return the restored bytes.

    Every stream of a concatenation is restored and every check verified; padding after
    the end is ignored; the empty input restores to no bytes. Raises DamagedStream, with
    the bytes restored before the damage in ``salvaged``, when the input is damaged or is
    not a packed file.
    """
    status, restored, report = _flosk.restore(view(data))
    if status == _flosk.DAMAGED:
        raise damaged(report, restored)
    if status != _flosk.OK:
        raise failed(report)
    return restored


def pack(data, *, threads=0, check=True):
    """Pack bytes (any bytes-like object) and return the packed bytes, as ``flosk`` writes them.

    ``threads``: pieces of 4 MiB packed at once (0: the default; 1: no thread); the bytes
    are the same for any number. ``check=False`` writes no check after the stream, as
    ``flosk --no-check``. The empty input packs to no bytes.
    """
    status, packed, report = _flosk.pack(view(data), threads_of(threads), 0 if check else 1)
    if status != _flosk.OK:
        raise failed(report)
    return packed


def compress(data, *, threads=0, check=True):
    """The same as pack(), by the name the standard library's modules give it."""
    return pack(data, threads=threads, check=check)


def decompress(data):
    """The same as restore() (every stream, padding, damage), by the standard library's name."""
    return restore(data)


class _Source:
    """A path opened here, read through its descriptor without the GIL; or a file object."""

    def __init__(self, src):
        self.file = None
        if hasattr(src, "read"):
            self.stream = src
            self.name = getattr(src, "name", None)
        else:
            self.name = os.fspath(src)
            self.file = builtins.open(self.name, "rb")
            self.stream = self.file.fileno()

    def close(self):
        if self.file is not None:
            self.file.close()


class _Target:
    """Where a result goes. A path gets a new file beside it, renamed over it only once the
    result is complete, so a failure leaves it as it was (absent when it was); a path that
    is not a regular file (a device, a pipe) is written in place. A file object is written
    as the bytes come. Failures name the path, never the file beside it."""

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
        try:
            if in_place:
                self.fd = os.open(self.name, os.O_WRONLY | os.O_CLOEXEC)
            else:
                self._create_beside()
        except OSError as e:
            raise OSError(e.errno, e.strerror, self.name) from None
        self.stream = self.fd

    def _create_beside(self):
        folder, base = os.path.split(os.fsdecode(self.name))
        self.temp, self.fd = create_temporary(folder, f".{base}.flosk-", 0o666)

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
            damaged_ = status == _flosk.DAMAGED
            if status == _flosk.OK or (damaged_ and keep_on_damage(report)):
                target.finish(keep=True)
                kept = True
        finally:
            if not kept:
                target.finish(keep=False)
    finally:
        source.close()
    if damaged_:
        raise damaged(report)
    if read_error:
        raise failed(report, read_error, source.name)
    if status != _flosk.OK:
        raise failed(report, write_error, target.name)


def restore_file(src, dst, *, salvage=False):
    """Restore the packed file src into dst (each a path or a binary file object).

    Memory stays bounded whatever the size. On damage DamagedStream is raised (its
    ``salvaged`` is None) and a dst path is left as it was, absent when it was, unless
    ``salvage=True``: then dst holds every byte restored before the damage (an input that
    is not a packed file has none, and leaves dst as it was). When the damage is only
    bytes after the last verified check, dst keeps the verified streams, as ``flosk -d``
    keeps them. A file object receives the bytes as they are restored.
    """
    def keep(report):
        if report["sound"]:
            return True
        return salvage and report["damage"] != _flosk.DAMAGE_NOT_PACKED

    return _run(_flosk.restore_stream, src, dst, keep)


def pack_file(src, dst, *, threads=0, check=True):
    """Pack the file src into dst (each a path or a binary file object), as ``flosk``
    writes it, in bounded memory; ``threads`` and ``check`` as pack() takes them. A dst
    path is written only when complete."""
    threads = threads_of(threads)
    no_check = 0 if check else 1
    return _run(lambda s, d: _flosk.pack_stream(s, d, threads, no_check), src, dst, lambda report: False)


def _register_compression(compression):
    """Makes FloskFile fsspec's compression "flosk", inferred from the suffix .pak."""
    compression.register_compression("flosk", FloskFile, "pak", force=True)


class _WhenFsspecArrives:
    """Registers the compression as soon as fsspec.compression is imported, so that flosk
    does not import fsspec (a sixth of a second) for the many programs that never use it.
    It is taken out of sys.meta_path once it has done so."""

    def find_spec(self, name, path=None, target=None):
        if name != "fsspec.compression":
            return None
        for finder in sys.meta_path:
            if finder is self or not hasattr(finder, "find_spec"):
                continue
            found = finder.find_spec(name, path, target)
            if found is not None:
                break
        else:
            return None
        loader = found.loader
        if loader is None or not hasattr(loader, "exec_module"):
            return None
        run_module = loader.exec_module

        def exec_module(module):
            run_module(module)
            if self in sys.meta_path:
                sys.meta_path.remove(self)
            _register_compression(module)

        loader.exec_module = exec_module
        return found


if "fsspec.compression" in sys.modules:
    _register_compression(sys.modules["fsspec.compression"])
elif not any(type(f).__name__ == "_WhenFsspecArrives" for f in sys.meta_path):
    sys.meta_path.insert(0, _WhenFsspecArrives())
