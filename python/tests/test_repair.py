"""flosk.repair against the built flosk --repair on the same files: the same repaired
bytes, kind, changes, verified and candidates, and the same reason when none is found."""

import json
import os
import subprocess
import tempfile
import unittest

import flosk
from fixtures import program, sample

TEXT = b"".join(b"%d: the quick brown fox\n" % i for i in range(3000))
CHECKED = flosk.pack(TEXT)
SMALL = flosk.pack(TEXT[:3000])  # every flip of it is tried in vain quickly
UNCHECKED = sample("sample.pak")  # the GPL's text, packed without a check


def flipped(data, *bits):
    d = bytearray(data)
    for b in bits:
        d[b // 8] ^= 1 << (b % 8)
    return bytes(d)


# The codes 236 73 136 73 95 262 125 178 266 262 2 END_CODE with the CR of their CR LF
# gone: a CR back before either LF restores whole, each to other bytes.
TIED = bytes.fromhex("ec92204af2c5601f590a0a0008")

# (what, damaged bytes, the original packed bytes when a repair gives them back)
CASES = [
    ("every LF after a CR, checked", CHECKED.replace(b"\n", b"\r\n"), CHECKED),
    ("every LF after a CR, no check", UNCHECKED.replace(b"\n", b"\r\n"), UNCHECKED),
    ("a bit of the check", flipped(CHECKED, (len(CHECKED) - 1) * 8), CHECKED),
    ("nothing to repair", CHECKED, CHECKED),
    ("not packed", TEXT, None),
    ("two flips", flipped(SMALL, 900, 4000), None),
    ("repairs that disagree", TIED, None),
]


def flosk_repair(data):
    """The JSON line and the file that flosk --repair writes for data."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "x.pak")
        with open(path, "wb") as f:
            f.write(data)
        done = subprocess.run([program("FLOSK_BINARY", "flosk"), "--repair", "--json", "-q", "-o",
                               "out.pak", "x.pak"], cwd=folder, capture_output=True)
        out = os.path.join(folder, "out.pak")
        written = None
        if os.path.exists(out):
            with open(out, "rb") as f:
                written = f.read()
        return done.returncode, json.loads(done.stdout), written


class Repair(unittest.TestCase):
    def test_gives_what_flosk_repair_gives(self):
        for what, damaged, original in CASES:
            with self.subTest(what):
                status, line, written = flosk_repair(damaged)
                try:
                    r = flosk.repair(damaged)
                except flosk.DamagedStream as e:
                    self.assertEqual(status, 2)
                    self.assertIn(line["status"], ("not repaired", "not packed"))
                    self.assertIsNone(written)
                    self.assertEqual(str(e), line["message"])
                    if line["status"] == "not packed":
                        self.assertEqual(e.reason, "not a packed file")
                    else:
                        self.assertEqual("not repaired: " + e.reason, line["message"])
                    self.assertIsNone(e.salvaged)
                    continue
                self.assertEqual(status, 0)
                self.assertEqual(r.data, original)
                self.assertEqual((r.kind, r.changes, r.verified, r.candidates),
                                 (line["kind"], line["changes"], line["verified"], line["candidates"]))
                if line["status"] == "repaired":
                    self.assertEqual(written, original)
                else:
                    self.assertEqual(line["status"], "nothing to repair")
                    self.assertIs(r.data, damaged)  # the data itself
                    self.assertIsNone(written)

    def test_says_what_kind_and_how_sure(self):
        r = flosk.repair(bytearray(CHECKED.replace(b"\n", b"\r\n")))
        self.assertIsInstance(r, flosk.Repair)
        self.assertEqual((r.kind, r.changes, r.verified, r.candidates),
                         ("lf-to-crlf", CHECKED.count(b"\n"), True, 1))
        self.assertEqual(flosk.restore(r.data), TEXT)
        with self.assertRaises(flosk.DamagedStream) as tie:
            flosk.repair(TIED)
        self.assertEqual(tie.exception.reason, "2 repairs restore it whole with different bytes")

    def test_checks_its_arguments(self):
        for bad, error in ((dict(limit=0), ValueError), (dict(limit="1"), TypeError),
                           (dict(threads=1.5), TypeError), (dict(threads=-1), ValueError)):
            with self.subTest(bad), self.assertRaises(error):
                flosk.repair(CHECKED, **bad)
        with self.assertRaises(TypeError):
            flosk.repair("text")
        # A limit is taken as seconds, a fraction too; an empty input has nothing to repair.
        self.assertIsNone(flosk.repair(b"", limit=0.5, threads=1).kind)


if __name__ == "__main__":
    unittest.main()
