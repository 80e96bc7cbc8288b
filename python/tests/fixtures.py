"""What the module's tests share: streams written code by code (never by the packer under
test), the check that flosk writes after a stream, the samples, and the built programs
(FLOSK_BINARY and UNFLOSK_BINARY, or PATH)."""

import os
import shutil
import subprocess
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLES = os.path.join(ROOT, "samples")
FIXTURES = os.path.join(ROOT, "tests", "data")


def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        return f.read()


def pack_codes(values):
    """Codes back to back, lowest bit first: the width starts at 9, grows by one after
    each 257 and returns to 9 after each 258 (not for the first code, always a string)."""
    bits, count, width, out = 0, 0, 9, bytearray()
    for i, value in enumerate(values):
        bits |= value << count
        count += width
        if i > 0 and value == 257:
            width += 1
        if i > 0 and value == 258:
            width = 9
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits)
    return bytes(out)


def check_of(restored, crc=None):
    """The 16 bytes flosk writes after a stream: "FLK1", the length, the CRC-32 (zlib's)."""
    crc = zlib.crc32(restored) if crc is None else crc
    return b"FLK1" + len(restored).to_bytes(8, "little") + crc.to_bytes(4, "little")


# Literal codes only, 160 of them: each makes a dictionary entry and none is reused, so
# the stream stays 9 bits wide and restores to exactly these bytes. Long enough (180
# bytes) that damage after it is damage, not an input that is not a packed file.
LEAD = bytes(32 + i % 90 for i in range(160))
LEAD_CODES = list(LEAD)
NEXT_AFTER_LEAD = 259 + len(LEAD) - 1  # the next entry after the lead's codes

S1 = pack_codes([65, 66, 259, 256])  # ABAB
A = S1 + check_of(b"ABAB")
S2 = pack_codes([67, 68, 69, 256])  # CDE
B = S2 + check_of(b"CDE")
LONG = pack_codes(LEAD_CODES + [256])
C = LONG + check_of(LEAD)

# (what, packed input, restored bytes before the damage); where and why come from the
# library and are held against what flosk -d says of the same bytes.
DAMAGE = [
    ("a code above the next entry", pack_codes(LEAD_CODES + [NEXT_AFTER_LEAD + 5]), LEAD),
    ("a fourth widen code", pack_codes(LEAD_CODES + [257, 257, 257, 67, 257]), LEAD + b"C"),
    ("cut before the end code", pack_codes(LEAD_CODES + [65, 66]), LEAD + b"AB"),
    ("text, not a packed file", b"hello, world\n" * 20, b""),
    ("a check that does not match", C[:-1] + bytes([C[-1] ^ 1]), LEAD),
    ("bytes after a stream without a check", LONG + b"junk", LEAD),
    ("bytes after the last check", A + B + b"junk", b"ABABCDE"),
]
# Only the last is sound: flosk -d keeps the verified streams before bytes that are not
# a stream.
SOUND = {"bytes after the last check"}


def program(variable, name):
    path = os.environ.get(variable) or shutil.which(name)
    if path is None:
        raise unittest.SkipTest(f"{name} not found: set {variable} to the built program")
    return path


def flosk_says(packed, *args):
    """(status, stdout, stderr) of flosk -dc on packed, or of flosk with args."""
    done = subprocess.run([program("FLOSK_BINARY", "flosk"), *(args or ("-dc",))], input=packed,
                          capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode()


def fixture_files(kind):
    """The .pak files of tests/data/good or tests/data/bad, by name."""
    folder = os.path.join(FIXTURES, kind)
    return {name: os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".pak")}


class PieceReader:
    """A binary file object with only read(), handing out data in pieces of at most piece bytes."""

    def __init__(self, data, piece):
        self.data, self.pos, self.piece = data, 0, piece

    def read(self, n=-1):
        n = self.piece if n is None or n < 0 else min(n, self.piece)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += len(chunk)
        return chunk
