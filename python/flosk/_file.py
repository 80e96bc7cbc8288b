"""FloskFile, a packed file read or written as its restored bytes, and open(), which gives
one, or a text file around one. Every byte and every outcome is the library's: reading
goes through a restorer context over all of the input, writing through a packer."""

import builtins
import codecs
import io
import operator
import os
import stat
import sys
import threading

from . import _flosk
from ._outcome import damaged, failed, threads_of, view

_CLOSED, _READ, _WRITE = 0, 1, 2

# Restored bytes taken into the buffer at a time by the calls that may return fewer than
# they are asked for (read1, peek, readline) and by reads of fewer than _DIRECT bytes;
# larger reads are restored straight into the bytes they return.
_CHUNK = 128 * 1024
_DIRECT = 8192

_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb", "a": "ab", "ab": "ab"}


class FloskFile(io.BufferedIOBase):
    """A packed file, read as its restored bytes or written by packing what is written.

    ``file`` is a name (str, bytes or path-like) opened here and closed by close(), or a
    binary file object, which close() leaves open. ``mode`` is "r" (or "rb") to read, "w"
    ("wb") to write a new file or replace one, "x" ("xb") to write a file that must not
    exist yet, and "a" ("ab") to append a further stream after what the file holds.

    Reading restores every stream of a concatenation, verifies each check and ignores
    padding after the end, as ``flosk -d`` does. Damage is raised as DamagedStream where
    reading meets it: the bytes before it are returned first, by the reads that ask for
    them (a read that gets some of them returns fewer bytes than it asked for), and the
    next read raises; read() of everything raises and returns nothing, keeping those bytes
    for a smaller read. Bytes after the last stream that are neither a stream nor padding
    are damage. seek() goes forward by reading and backward by restarting from the start.

    Writing packs into one stream with its check (``check=False``: without, as ``flosk
    --no-check``), ``threads`` pieces of 4 MiB at once (0: the default, one per core up to
    four); the stream ends at close(), and the packed bytes are exactly ``flosk.pack`` of
    everything written. write() hands the packed bytes to the file as whole pieces are
    packed; flush() also those of what it finds gathered (see flush). ``threads`` and
    ``check`` are ignored when reading.
    """

    def __init__(self, file, mode="r", *, threads=0, check=True):
        self._mode = _CLOSED
        self._fp = None
        self._close_fp = False
        self._lock = threading.RLock()
        if not isinstance(mode, str) or mode not in _MODES:
            raise ValueError(f"Invalid mode: {mode!r}")
        file_mode = _MODES[mode]
        threads = threads_of(threads)
        # Before the file is opened, so that threads the library refuses leave no file.
        packer = _flosk.Packer(threads, not check) if file_mode != "rb" else None
        if isinstance(file, (str, bytes, os.PathLike)):
            self._fp = builtins.open(file, file_mode)
            self._close_fp = True
        elif hasattr(file, "read" if file_mode == "rb" else "write"):
            self._fp = file
        else:
            raise TypeError("file must be a str, bytes or path-like name, or a file object with "
                            + ("read()" if file_mode == "rb" else "write()"))
        self._pos = 0
        try:
            self._set_up(file_mode, packer)
        except BaseException:
            if self._close_fp:
                self._fp.close()
            raise

    def _set_up(self, file_mode, packer):
        if file_mode == "rb":
            self._readinto = hasattr(self._fp, "readinto")
            self._reader = self._fp.readinto if self._readinto else self._fp.read
            self._start = self._start_of(self._fp)
            # A regular file opened here is read by the restorer itself, which restores
            # the next piece on a thread of its own while this one is used.
            self._descriptor = None
            if self._close_fp and stat.S_ISREG(os.fstat(self._fp.fileno()).st_mode):
                self._descriptor = self._fp.fileno()
            self._restorer = self._new_restorer()
            self._buffer = b""  # restored bytes not returned yet: _buffer[_offset:]
            self._offset = 0
            self._ended = False  # the restorer has ended: nothing follows the buffer
            self._ending = None  # how it ended when not well: (status, report)
            self._size = None  # the restored size, once known
            self._mode = _READ
        else:
            self._packer = packer
            self._mode = _WRITE

    def _new_restorer(self):
        restorer = _flosk.Restorer()
        if self._descriptor is not None:
            restorer.use_descriptor(self._descriptor, self._start, self._fp.name)
        self._pid = os.getpid()
        return restorer

    def _after_fork(self):
        """A process forked while the file was read: its restorer, and the thread that
        was restoring ahead for it, stayed behind, so a new one restores from the start
        up to where this process stands."""
        where = self._pos
        self._restorer = self._new_restorer()
        self._buffer, self._offset, self._pos = b"", 0, 0
        self._ended, self._ending = False, None
        self._skip(where)

    @staticmethod
    def _start_of(fp):
        """Where the packed bytes begin in fp, for a restart; None where it cannot seek."""
        try:
            return fp.tell() if fp.seekable() else None
        except (AttributeError, OSError, ValueError):
            return None

    # The state, for every method.

    def _check_not_closed(self):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self):
        self._check_not_closed()
        if self._mode != _READ:
            raise io.UnsupportedOperation("File not open for reading")

    def _check_can_write(self):
        self._check_not_closed()
        if self._mode != _WRITE:
            raise io.UnsupportedOperation("File not open for writing")

    def _check_can_seek(self):
        self._check_can_read()
        if self._start is None:
            raise io.UnsupportedOperation("Seeking is only supported on files open for reading on a seekable file")

    @property
    def closed(self):
        return self._mode == _CLOSED

    @property
    def mode(self):
        self._check_not_closed()
        return "rb" if self._mode == _READ else "wb"

    @property
    def name(self):
        self._check_not_closed()
        return self._fp.name

    def fileno(self):
        self._check_not_closed()
        return self._fp.fileno()

    def readable(self):
        self._check_not_closed()
        return self._mode == _READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _WRITE

    def seekable(self):
        return self.readable() and self._start is not None

    def close(self):
        """Ends the stream when writing and closes the file when it was opened here.
        Closing a closed file does nothing."""
        with self._lock:
            if self._mode == _CLOSED:
                return
            try:
                if self._mode == _WRITE:
                    self._pack(b"", True)
            finally:
                try:
                    if self._close_fp:
                        self._fp.close()
                finally:
                    self._fp = None
                    self._close_fp = False
                    self._mode = _CLOSED
                    self._buffer = b""
                    self._restorer = self._packer = None

    # Reading.

    def _buffered(self):
        return len(self._buffer) - self._offset

    def _restore_more(self, size):
        """Restores up to size more bytes (all when negative) into the buffer and records
        the ending once there is one. The reader's exception is raised after the bytes
        restored before it are buffered, so nothing is lost and a later read tries again."""
        if self._pid != os.getpid():
            self._after_fork()
        status, data, raised = self._restorer.read(self._reader, size, self._readinto)
        if data:
            if self._offset == len(self._buffer):
                self._buffer = data
            else:
                self._buffer = self._buffer[self._offset:] + data
            self._offset = 0
        if raised is not None:
            raise raised
        if status == _flosk.MORE:
            return
        self._ended = True
        if status == _flosk.OK:
            self._size = self._pos + self._buffered()
        else:
            self._ending = (status, self._restorer.report())

    def _raise_ending(self):
        """Raises what ended the restore when that was not its end; returns otherwise."""
        if self._ending is not None:
            status, report = self._ending
            raise damaged(report) if status == _flosk.DAMAGED else failed(report)

    def _take(self, size):
        """Up to size bytes from the buffer; at its end, b"" or how the restore ended."""
        have = self._buffered()
        if have == 0:
            self._raise_ending()
            return b""
        if size >= have:
            data = self._buffer[self._offset:] if self._offset else self._buffer
            self._buffer, self._offset = b"", 0
        else:
            data = self._buffer[self._offset:self._offset + size]
            self._offset += size
        self._pos += len(data)
        return data

    def read(self, size=-1):
        """Reads up to size restored bytes (all of them when size is negative or None);
        fewer only at the end, or just before damage, which the next read raises."""
        with self._lock:
            self._check_can_read()
            size = -1 if size is None else operator.index(size)
            if size < 0:
                if not self._ended:
                    self._restore_more(-1)
                self._raise_ending()
                return self._take(self._buffered())
            while self._buffered() < size and not self._ended:
                want = size - self._buffered()
                self._restore_more(want if want >= _DIRECT else _CHUNK)
            return self._take(size)

    def read1(self, size=-1):
        """Reads up to size restored bytes (any number when negative), restoring more only
        when none are buffered."""
        with self._lock:
            self._check_can_read()
            size = -1 if size is None else operator.index(size)
            if size == 0:
                return b""
            if self._buffered() == 0 and not self._ended:
                self._restore_more(size if size > _CHUNK else _CHUNK)
            return self._take(self._buffered() if size < 0 else size)

    def readinto(self, b):
        with memoryview(b) as v, v.cast("B") as target:
            data = self.read(len(target))
            target[:len(data)] = data
        return len(data)

    def readinto1(self, b):
        with memoryview(b) as v, v.cast("B") as target:
            data = self.read1(len(target))
            target[:len(data)] = data
        return len(data)

    def peek(self, size=0):
        """Returns restored bytes ahead without moving: at least one unless at the end."""
        with self._lock:
            self._check_can_read()
            if self._buffered() == 0 and not self._ended:
                self._restore_more(_CHUNK)
            if self._buffered() == 0:
                self._raise_ending()
            return self._buffer[self._offset:]

    def readline(self, size=-1):
        """Reads up to the next b"\\n" (included), or up to size bytes when size is not
        negative; a last line without b"\\n" at the end, or just before damage."""
        with self._lock:
            self._check_can_read()
            size = -1 if size is None else operator.index(size)
            if size == 0:
                return b""
            parts, got = [], 0
            try:
                while True:
                    end = self._buffer.find(b"\n", self._offset)
                    take = self._buffered() if end < 0 else end + 1 - self._offset
                    if 0 <= size - got < take:
                        take = size - got
                    if take > 0:
                        parts.append(self._take(take))
                        got += take
                    if end >= 0 or got == size or self._ended:
                        break
                    self._restore_more(_CHUNK)
                if got == 0:
                    self._raise_ending()
            except BaseException:
                # What was taken goes back, so that the next read returns it.
                if parts:
                    self._buffer = b"".join(parts) + self._buffer[self._offset:]
                    self._offset = 0
                    self._pos -= got
                raise
            return parts[0] if len(parts) == 1 else b"".join(parts)

    def _skip(self, count):
        """Reads count bytes forward, discarding them, or up to the end (sys.maxsize: to
        the end in any case)."""
        while count > 0:
            if self._buffered() == 0:
                if self._ended:
                    self._raise_ending()
                    return
                self._restore_more(min(count, 1 << 20))
                continue
            count -= len(self._take(count))

    def _rewind(self):
        self._fp.seek(self._start)
        if self._pid != os.getpid():
            self._restorer = self._new_restorer()
        else:
            self._restorer.reset()
        self._buffer, self._offset = b"", 0
        self._pos = 0
        self._ended = False
        self._ending = None

    def seek(self, offset, whence=io.SEEK_SET):
        """Moves to a restored offset: forward by reading, backward by restoring again
        from the start; io.SEEK_END reads to the end. Returns the new offset; an offset
        past the end stops at the end, and one before the start at 0."""
        with self._lock:
            self._check_can_seek()
            offset = operator.index(offset)
            if whence == io.SEEK_SET:
                target = offset
            elif whence == io.SEEK_CUR:
                target = self._pos + offset
            elif whence == io.SEEK_END:
                if self._size is None:
                    self._skip(sys.maxsize)
                target = self._size + offset
            else:
                raise ValueError(f"Invalid value for whence: {whence}")
            if target < self._pos:
                self._rewind()
            self._skip(target - self._pos)
            return self._pos

    def tell(self):
        """The restored offset when reading; the bytes written so far when writing."""
        with self._lock:
            self._check_not_closed()
            return self._pos

    # Writing.

    def _pack(self, data, end):
        status, packed = self._packer.run(data, end)
        if status == _flosk.ERROR:
            raise failed(self._packer.report())
        self._write_out(packed)

    def _write_out(self, packed):
        out = memoryview(packed)
        while out:
            n = self._fp.write(out)
            if n is None or n >= len(out):
                break
            if n <= 0:
                raise OSError(f"write() took {n} bytes")
            out = out[n:]

    def write(self, data):
        """Packs data (any bytes-like object); returns its length in bytes. Packed bytes go
        to the file as they are ready."""
        with self._lock:
            self._check_can_write()
            data = view(data)
            length = data.nbytes if isinstance(data, memoryview) else len(data)
            self._pack(data, False)
            self._pos += length
            return length

    def flush(self):
        """Writes every packed byte that can be given before the stream ends (it ends only
        at close), then flushes the file. It waits for the pieces being packed on threads
        and packs what is gathered of the next one, so that the file then restores all
        that was written but its last two strings (a few bytes of text) and holds no
        byte that the rest could change: at close it is exactly ``flosk.pack`` of
        everything written, however often it was flushed. The piece it found gathered is
        packed on the calling thread up to its end (4 MiB)."""
        with self._lock:
            self._check_not_closed()
            if self._mode == _WRITE:
                status, packed = self._packer.flush()
                if status == _flosk.ERROR:
                    raise failed(self._packer.report())
                self._write_out(packed)
                if hasattr(self._fp, "flush"):
                    self._fp.flush()

    def __repr__(self):
        state = "closed" if self._mode == _CLOSED else self.mode
        name = getattr(self._fp, "name", None)
        return f"<flosk.FloskFile {state}{'' if name is None else f' {name!r}'}>"


def open(file, mode="rb", *, threads=0, check=True, encoding=None, errors=None, newline=None):
    """Opens a packed file: a FloskFile for the binary modes ("r", "rb", "w", "wb", "x",
    "xb", "a", "ab"), and an io.TextIOWrapper around one for the text modes ("rt", "wt",
    "xt", "at"), with encoding, errors and newline as the built-in open() takes them (text
    modes only). file is a name or a file object; threads and check as FloskFile takes
    them, ignored when reading."""
    if not isinstance(mode, str):
        raise TypeError(f"mode must be a str, not {type(mode).__name__}")
    text = mode in ("rt", "wt", "xt", "at")
    if not text:
        if mode not in _MODES:
            raise ValueError(f"Invalid mode: {mode!r}")
        for what, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError(f"Argument '{what}' not supported in binary mode")
        return FloskFile(file, mode, threads=threads, check=check)
    starts = mode != "at" or _is_empty(file)
    binary = FloskFile(file, mode[0], threads=threads, check=check)
    try:
        if hasattr(io, "text_encoding"):
            encoding = io.text_encoding(encoding)
        text = io.TextIOWrapper(binary, encoding, errors, newline)
        # Read in the pieces the file restores at a time rather than 8 KiB: a sixth fewer
        # calls, and each piece handed over without a copy.
        text._CHUNK_SIZE = _CHUNK
        # A TextIOWrapper writes the byte order mark of UTF-16 and UTF-32 only into a file
        # it can seek and finds at 0, and the text in the platform's order in any case; a
        # packed file cannot seek while written, so the mark is written here, where the
        # restored text begins, and the text reads back.
        if mode != "rt" and starts:
            bom = {"utf-16": codecs.BOM_UTF16, "utf-32": codecs.BOM_UTF32}.get(codecs.lookup(text.encoding).name)
            if bom is not None:
                binary.write(bom)
        return text
    except BaseException:
        binary.close()
        raise


def _is_empty(file):
    """Does the file that "at" appends to hold nothing yet, so that its text starts here?
    A file object given is taken to hold something."""
    if not isinstance(file, (str, bytes, os.PathLike)):
        return False
    try:
        return os.path.getsize(file) == 0
    except OSError:
        return True
