"""Tests of python3 -m flosk: for each case the same files are handled by the built flosk
program and by the module's command, and the two must end alike: the status, the bytes
on standard output, the files left with their bytes and modes, and the messages."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

import flosk
from fixtures import DAMAGE, SOUND, program

TEXT = b"".join(b"%d: the quick brown fox\n" % i for i in range(20000))
PACKED = flosk.pack(TEXT)
NOT_SOUND = [d for d in DAMAGE if d[0] not in SOUND]
AFTER_CHECK = [d for d in DAMAGE if d[0] in SOUND][0][1]

# (what, files to make: name -> bytes (a str: a symbolic link to it), arguments, stdin,
# whether the messages must be the same words: flosk names its --salvage where the module's
# command, which has none, does not)
CASES = [
    ("pack a file", {"a.txt": TEXT}, ["a.txt"], b"", True),
    ("pack two files, keeping them", {"a": TEXT, "b": b"second"}, ["-k", "a", "b"], b"", True),
    ("pack to standard output", {"a": TEXT}, ["-c", "a"], b"", True),
    ("pack standard input", {}, [], TEXT, True),
    ("pack standard input named -", {}, ["-"], TEXT, True),
    ("pack the empty file", {"empty": b""}, ["empty"], b"", True),
    ("restore a file", {"a.pak": PACKED}, ["-d", "a.pak"], b"", True),
    ("restore in any case of the suffix", {"A.PAK": PACKED}, ["--decompress", "A.PAK"], b"", True),
    ("restore a name found with its suffix", {"a.pak": PACKED}, ["-d", "a"], b"", True),
    ("restore to standard output", {"a.pak": PACKED}, ["-dc", "a.pak"], b"", True),
    ("restore standard input", {}, ["-d"], PACKED, True),
    ("restore, keeping the input", {"a.pak": PACKED}, ["-dk", "a.pak"], b"", True),
    ("restore with padding", {"a.pak": PACKED + b"\0" * 9}, ["-d", "a.pak"], b"", True),
    ("restore bytes after the last check", {"a.pak": AFTER_CHECK}, ["-d", "a.pak"], b"", True),
    ("a name without the suffix", {"a": PACKED}, ["-d", "a"], b"", False),
    ("a name that is the suffix alone", {".pak": PACKED}, ["-d", ".pak"], b"", False),
    ("a missing file, then one that goes", {"b": TEXT}, ["missing", "b"], b"", True),
    ("an output that exists", {"a": TEXT, "a.pak": b"older"}, ["a"], b"", True),
    ("an output that exists, forced", {"a": TEXT, "a.pak": b"older"}, ["-f", "a"], b"", True),
    ("a .pak name to pack", {"a.pak": TEXT}, ["a.pak"], b"", True),
    ("a .pak name to pack, forced", {"a.pak": TEXT}, ["-f", "a.pak"], b"", True),
    ("a symbolic link", {"a": TEXT, "link": "a"}, ["link"], b"", True),
    ("a symbolic link, forced", {"a": TEXT, "link": "a"}, ["-f", "link"], b"", True),
    ("a symbolic link to standard output", {"a": TEXT, "link": "a"}, ["-c", "link"], b"", True),
    ("a directory", {"dir/x": TEXT}, ["dir"], b"", True),
    ("an unknown option", {"a": TEXT}, ["-z", "a"], b"", False),
    ("options after --", {"-d": TEXT}, ["--", "-d"], b"", True),
    ("a long option shortened", {"a.pak": PACKED}, ["--dec", "--keep", "a.pak"], b"", True),
] + [
    (f"damage: {what}", {"x.pak": packed}, ["-d", "x.pak"], b"", False) for what, packed, _ in NOT_SOUND
] + [
    (f"damage to standard output: {what}", {"x.pak": packed}, ["-dc", "x.pak"], b"", True)
    for what, packed, _ in NOT_SOUND
] + [
    ("an error wins over damage", {"x.pak": NOT_SOUND[0][1]}, ["-d", "x.pak", "missing.pak"], b"", False),
]


def make(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, str):
            os.symlink(data, path)
        else:
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o640)
            os.utime(path, (1_000_000_000, 1_000_000_000))


def tree(folder):
    """Every name under folder, with its bytes (or link), its mode and its mtime."""
    found = {}
    for where, dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(where, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                found[os.path.relpath(path, folder)] = ("link", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = (f.read(), stat.S_IMODE(st.st_mode), st.st_mtime)
    return found


def run(command, folder, args, stdin):
    done = subprocess.run(command + args, cwd=folder, input=stdin, capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode()


class Command(unittest.TestCase):
    def test_each_case_ends_as_it_does_with_flosk(self):
        flosk_program = program("FLOSK_BINARY", "flosk")
        for what, files, args, stdin, same_words in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
                make(one, files)
                make(two, files)
                expected = run([flosk_program], one, args, stdin)
                got = run([sys.executable, "-m", "flosk"], two, args, stdin)
                self.assertEqual(got[:2], expected[:2])
                self.assertEqual(tree(two), tree(one))
                if same_words:
                    self.assertEqual(got[2], expected[2])
                else:
                    # The same first words for each file: the name and what the library said.
                    self.assertEqual([line.split(";")[0] for line in got[2].splitlines() if "Try" not in line],
                                     [line.split(";")[0] for line in expected[2].splitlines() if "Try" not in line])

    def test_help(self):
        done = subprocess.run([sys.executable, "-m", "flosk", "--help"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0)
        self.assertIn("-d, --decompress", done.stdout)

    def test_an_interrupt_leaves_no_temporary_file(self):
        with tempfile.TemporaryDirectory() as folder:
            big = os.path.join(folder, "big")
            with open(big, "wb") as f:
                f.write(os.urandom(1 << 20) * 48)
            process = subprocess.Popen([sys.executable, "-m", "flosk", "big"], cwd=folder,
                                       stderr=subprocess.PIPE)
            # Once the temporary file beside the target exists, the run is stopped.
            while process.poll() is None and not any(n.startswith(".flosk-") for n in os.listdir(folder)):
                pass
            process.terminate()
            _, err = process.communicate()
            if process.returncode == 0:
                self.skipTest("the run ended before it could be stopped")
            self.assertEqual((process.returncode, err), (-15, b""))
            self.assertEqual(os.listdir(folder), ["big"])


if __name__ == "__main__":
    unittest.main()
