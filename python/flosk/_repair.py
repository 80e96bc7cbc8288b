"""flosk.repair: a packed file that a text-mode transfer or a flipped bit damaged, given
back as it was, by the library's search (the one ``flosk --repair`` makes)."""

from . import _flosk
from ._outcome import DamagedStream, failed, threads_of, view


class Repair:
    """What repair() found.

    ``data``: the repaired packed bytes (the data given, when there is nothing to repair).
    ``kind``: "lf-to-crlf", "crlf-to-lf" or "bit", or None when there was nothing to
    repair. ``changes``: the bytes taken out, put back or changed. ``verified``: True when
    a check confirmed the repair; False for a stream without a check, where the repair is
    the likeliest one that restores it whole. ``candidates``: the repairs of the kind found
    that restore it whole with the fewest CR LF pairs (1 for a repair; 0 when there was
    nothing to repair).
    """

    __slots__ = ("data", "kind", "changes", "verified", "candidates")

    def __init__(self, data, kind, changes, verified, candidates):
        self.data = data
        self.kind = kind
        self.changes = changes
        self.verified = verified
        self.candidates = candidates

    def __repr__(self):
        return (f"Repair(kind={self.kind!r}, changes={self.changes}, verified={self.verified}, "
                f"candidates={self.candidates}, data=<{len(self.data)} bytes>)")

    def __eq__(self, other):
        if not isinstance(other, Repair):
            return NotImplemented
        return all(getattr(self, n) == getattr(other, n) for n in self.__slots__)

    __hash__ = None


def _limit_of(limit):
    """The search's limit in seconds for the library: 0.0 is its own default."""
    if limit is None:
        return 0.0
    if isinstance(limit, bool) or not isinstance(limit, (int, float)):
        raise TypeError(f"limit must be a number of seconds, not {type(limit).__name__}")
    if not limit > 0:
        raise ValueError(f"limit must be above 0 seconds, not {limit!r}")
    return float(limit)


def repair(data, *, limit=None, threads=0):
    """Search packed bytes (any bytes-like object) that do not restore whole for a repair:
    CRs taken out before LFs ("lf-to-crlf"), CRs put back before LFs ("crlf-to-lf"), or
    one bit flipped back in a stream with a check ("bit"), tried in that order.

    Returns a Repair. Raises DamagedStream when none is found: its ``reason`` is "not a
    packed file", "no repair of the kinds tried restores it whole", "N repairs restore it
    whole with different bytes" or "the search reached its limit", its ``byte`` and
    ``bit`` where the restore of data meets the damage. ``limit``: the seconds the search
    may take (None: about a minute); ``threads``: the bit kind's threads (0: one per core).
    The search works without the GIL.
    """
    status, repaired, report = _flosk.repair(view(data), _limit_of(limit), threads_of(threads))
    if status == _flosk.OK:
        if report["outcome"] == _flosk.REPAIR_NOTHING:
            return Repair(data if isinstance(data, bytes) else repaired, None, 0, False, 0)
        return Repair(repaired, report["kind"], report["changes"], bool(report["verified"]),
                      report["candidates"])
    restore = report["restore"]
    if status == _flosk.DAMAGED:
        reason = report["reason"]
        message = (restore["message"] if report["outcome"] == _flosk.REPAIR_NOT_PACKED
                   else f"not repaired: {reason}")
        raise DamagedStream(restore["damage_byte"], restore["damage_bit"], reason, None, message)
    raise failed({"message": report["reason"], "reason": report["reason"], "error": report["error"]})
