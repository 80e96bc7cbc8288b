"""FloskCompressor and FloskDecompressor: packing and restoring in pieces of any size, as
bz2's BZ2Compressor and BZ2Decompressor do, on the library's packer and restorer."""

import operator
import threading

from . import _flosk
from ._outcome import damaged, failed, threads_of, view


class FloskCompressor:
    """Packs data given in pieces into one stream with its check (``check=False``:
    without), ``threads`` pieces of 4 MiB at once (0: the default).

    compress() returns the packed bytes that are ready (maybe none), flush() ends the
    stream and returns the rest; joined, they are exactly ``flosk.pack`` of all the data,
    however it was cut.

    The data is packed in pieces of 4 MiB, several at once on threads, and a piece's
    packed bytes are given once it and the pieces before it are packed: compress() holds
    back at most the piece being gathered and, on two threads or more, one piece per
    thread, besides fewer than 5000 packed bytes already made, which go out with the
    next. That is 4 MiB of the data with ``threads=1`` and (threads + 1) x 4 MiB with
    more: 20 MiB with the default of four threads (one per core, up to four). A
    FloskFile's flush() gives all but the last few bytes of what was written without
    ending the stream.
    """

    def __init__(self, *, threads=0, check=True):
        self._packer = _flosk.Packer(threads_of(threads), not check)
        self._flushed = False
        self._lock = threading.Lock()

    def _run(self, data, end):
        with self._lock:
            if self._flushed:
                raise ValueError("Compressor has been flushed")
            status, packed = self._packer.run(data, end)
            if status == _flosk.ERROR:
                self._flushed = True
                raise failed(self._packer.report())
            self._flushed = end
            return packed

    def compress(self, data):
        """Packs data (any bytes-like object); returns the packed bytes ready so far."""
        return self._run(view(data), False)

    def flush(self):
        """Ends the stream; returns the packed bytes not returned yet, its check included."""
        return self._run(b"", True)


class FloskDecompressor:
    """Restores one stream and its check from data given in pieces, as bz2's
    BZ2Decompressor restores one stream.

    decompress() returns what it can restore so far; ``eof`` is True once the stream has
    ended and its check verified (or its absence is established by the bytes after it),
    and ``unused_data`` then holds the bytes after the stream and its check. flush() says
    that no input follows. Damage raises DamagedStream, whose ``salvaged`` holds the bytes
    restored before it that had not been returned.
    """

    def __init__(self):
        self._restorer = _flosk.Restorer(one_stream=True)
        self._lock = threading.Lock()
        self._eof = False
        self._needs_input = True
        self._unused_data = b""
        self._ending = None  # the report of a damaged or failed ending

    @property
    def eof(self):
        """True once the stream and its check are restored and verified."""
        return self._eof

    @property
    def unused_data(self):
        """The bytes after the stream and its check, once eof is True."""
        return self._unused_data

    @property
    def needs_input(self):
        """False while decompress() can return more without more input (it was stopped at
        max_length), and at the end or after damage."""
        return self._needs_input

    def _run(self, data, max_length, end):
        with self._lock:
            if self._eof:
                raise EOFError("End of stream already reached")
            if self._ending is not None:
                raise self._raise_again()
            status, restored = self._restorer.run(data, max_length, end)
            if status == _flosk.MORE:
                full = 0 <= max_length == len(restored)
                self._needs_input = not full and self._restorer.pending == 0
                return restored
            self._needs_input = False
            report = self._restorer.report()
            if status == _flosk.OK:
                self._eof = True
                self._unused_data = self._restorer.unused()
                return restored
            self._ending = (status, report)
            raise damaged(self._ending[1], restored) if status == _flosk.DAMAGED else failed(self._ending[1])

    def _raise_again(self):
        status, report = self._ending
        return damaged(report, b"") if status == _flosk.DAMAGED else failed(report)

    def decompress(self, data, max_length=-1):
        """Restores data (any bytes-like object) after what came before; returns at most
        max_length bytes when it is not negative, keeping the rest of the input."""
        return self._run(view(data), operator.index(max_length), False)

    def flush(self):
        """Says that no input follows; returns the restored bytes not returned yet. A stream
        that ended without a check becomes eof; one cut short raises DamagedStream."""
        if self._eof:
            return b""
        return self._run(b"", -1, True)
