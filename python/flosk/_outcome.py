"""What a call of the library ended with, as Python sees it: DamagedStream for damage, and
the exception for each kind of error. The texts are the library's (flosk_describe), the
same words that ``flosk`` prints."""

import os
import secrets

from . import _flosk


class DamagedStream(ValueError):
    """A packed stream that cannot be restored whole.

    ``byte`` and ``bit`` say where the damage starts (the byte counted from 0, the bit
    within it from 0, lowest first, as the codes are packed): the first code that cannot
    be right, a check that does not match, or the first byte after the end of a stream
    without a check or after the last verified check. ``reason`` says what it is, and the
    message says it as ``flosk`` does. ``salvaged`` holds the bytes restored before it that
    were not handed out yet (what ``flosk -d --salvage`` keeps, for a whole-input call),
    or is None where they went elsewhere: to a file, or to earlier reads.
    """

    def __init__(self, byte, bit, reason, salvaged=None, message=None):
        super().__init__(message or f"damaged stream at byte {byte}, bit {bit}: {reason}")
        self.byte = byte
        self.bit = bit
        self.reason = reason
        self.salvaged = salvaged

    def __reduce__(self):
        # Dask's workers send exceptions back pickled: all five, not only the message.
        return type(self), (self.byte, self.bit, self.reason, self.salvaged, str(self))


def damaged(report, salvaged=None):
    """The DamagedStream of a report that ended FLOSK_DAMAGED."""
    return DamagedStream(report["damage_byte"], report["damage_bit"], report["reason"], salvaged,
                         report["message"])


def failed(report, error=0, filename=None):
    """The exception for a FLOSK_ERROR that no file object raised: an errno from a file
    descriptor becomes its OSError, and each kind of the library's its own exception."""
    if error:
        return OSError(error, os.strerror(error), filename)
    message = report["message"] or report["reason"] or "the library ended with an error"
    kind = report["error"]
    if kind == _flosk.ERROR_NO_MEMORY:
        return MemoryError(message)
    if kind == _flosk.ERROR_NO_THREAD:
        return RuntimeError(message)  # as threading says "can't start new thread"
    if kind in (_flosk.ERROR_SOURCE, _flosk.ERROR_SINK):
        return OSError(message)
    return ValueError(message)


def view(data):
    """data as a contiguous view of bytes, or TypeError when it is not bytes-like."""
    if isinstance(data, bytes):
        return data
    v = memoryview(data)
    if not v.c_contiguous:
        v = memoryview(v.tobytes())
    return v.cast("B") if v.format != "B" or v.ndim != 1 else v


def threads_of(threads):
    """threads checked for its type; the library judges its range."""
    if not isinstance(threads, int) or isinstance(threads, bool):
        raise TypeError(f"threads must be an int, not {type(threads).__name__}")
    return threads


def create_temporary(folder, prefix, mode):
    """A new file of a name not taken in folder, PREFIX and a random part: its path and
    its descriptor, open for writing. An error other than the name being taken is
    raised."""
    while True:
        temp = os.path.join(folder, f"{prefix}{secrets.token_hex(4)}")
        try:
            return temp, os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, mode)
        except FileExistsError:
            continue
