"""Tests of the Python module flosk: round trips, the programs' own bytes, every kind of
damage with its place and salvage, files and file objects, bad arguments, a large file
streamed. The programs come from FLOSK_BINARY and UNFLOSK_BINARY (or PATH).

    python -m unittest discover -s python/tests
"""

import array
import hashlib
import io
import os
import random
import shutil
import subprocess
import tempfile
import unittest
import zlib

import flosk

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "..", "samples")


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


S1 = pack_codes([65, 66, 259, 256])  # ABAB
A = S1 + check_of(b"ABAB")
S2 = pack_codes([67, 68, 69, 256])  # CDE
B = S2 + check_of(b"CDE")

# (what, input, byte, bit, reason, salvaged)
DAMAGE = [
    ("a code above the next entry", pack_codes([65, 66, 67, 263]), 3, 3,
     "a code above the next entry", b"ABC"),
    ("a fourth widen code", pack_codes([65, 66, 257, 257, 257, 67, 257]), 7, 4,
     "a fourth widen code: codes cannot be wider than 12 bits", b"ABC"),
    ("cut before the end code", pack_codes([65, 66, 67, 68]), 4, 4,
     "the file ends before the end code", b"ABCD"),
    ("text", b"hello, world\n", 2, 2, "not a packed file (or damaged from its start)", b"h2"),
    ("a check that does not match", S1 + check_of(b"ABAB", crc=zlib.crc32(b"ABAB") ^ 1), len(S1), 0,
     "the check does not match the restored bytes", b"ABAB"),
    ("bytes after a stream without a check", S1 + b"junk", len(S1), 0,
     "bytes after the end code of a stream without a check", b"ABAB"),
    ("bytes after the last check", A + B + b"junk", len(A + B), 0,
     "bytes after the last check that are not a packed stream", b"ABABCDE"),
]


class PieceReader:
    """A binary file object that hands out data in pieces of at most piece bytes."""

    def __init__(self, data, piece):
        self.data, self.pos, self.piece = data, 0, piece

    def read(self, n=-1):
        n = self.piece if n < 0 else min(n, self.piece)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += len(chunk)
        return chunk


def program(variable, name):
    path = os.environ.get(variable) or shutil.which(name)
    if path is None:
        raise unittest.SkipTest(f"{name} not found: set {variable} to the built program")
    return path


class RoundTrip(unittest.TestCase):
    def test_the_sample_restores_and_packs_to_the_bundled_bytes(self):
        self.assertEqual(flosk.restore(sample("sample.pak")), sample("sample.txt"))
        # The bundled packed sample was written by flosk, before the check existed.
        self.assertEqual(flosk.pack(sample("sample.txt"), check=False), sample("sample.pak"))
        packed = flosk.pack(sample("sample.txt"))
        self.assertEqual(packed, sample("sample.pak") + check_of(sample("sample.txt")))
        self.assertEqual(flosk.restore(packed), sample("sample.txt"))

    def test_inputs_of_every_kind_round_trip(self):
        rng = random.Random(4)
        inputs = {
            "one byte": b"Z",
            "random": bytes(rng.getrandbits(8) for _ in range(70000)),
            "text over two pieces": b"".join(b"line %d: the quick brown fox\n" % (i % 977) for i in range(200000)),
        }
        for what, data in inputs.items():
            with self.subTest(what):
                self.assertEqual(flosk.restore(flosk.pack(data)), data)
                self.assertEqual(flosk.restore(flosk.pack(data, check=False)), data)
                self.assertEqual(flosk.pack(data, threads=1), flosk.pack(data))

    def test_concatenated_streams_restore_one_after_another(self):
        a, b = b"first file\n" * 100, bytes(range(256)) * 40
        self.assertEqual(flosk.restore(flosk.pack(a) + flosk.pack(b)), a + b)

    def test_padding_after_the_end_is_ignored(self):
        for pad in (b"\0" * 300, b"\x1a"):
            with self.subTest(pad=pad[:1]):
                self.assertEqual(flosk.restore(A + pad), b"ABAB")
                self.assertEqual(flosk.restore(S1 + pad), b"ABAB")

    def test_any_bytes_like_object(self):
        packed = flosk.pack(sample("sample.txt"))
        for what, data in {
            "bytearray": bytearray(packed),
            "memoryview": memoryview(packed),
            "array": array.array("B", packed),
            "a view of every byte of a larger buffer": memoryview(bytes(x for b in packed for x in (b, 0)))[::2],
        }.items():
            with self.subTest(what):
                self.assertEqual(flosk.restore(data), sample("sample.txt"))
                self.assertEqual(flosk.pack(data), flosk.pack(packed))


class Programs(unittest.TestCase):
    """The module gives the programs' bytes."""

    def test_restore_gives_what_flosk_and_unflosk_give(self):
        flosk_program = program("FLOSK_BINARY", "flosk")
        unflosk_program = program("UNFLOSK_BINARY", "unflosk")
        rng = random.Random(6)
        data = bytes(rng.getrandbits(8) for _ in range(50000)) + sample("sample.txt")
        packed = subprocess.run([flosk_program, "-c"], input=data, capture_output=True, check=True).stdout
        self.assertEqual(flosk.restore(packed), data)
        restored = subprocess.run([flosk_program, "-dc"], input=packed, capture_output=True, check=True).stdout
        self.assertEqual(restored, data)
        with tempfile.TemporaryDirectory() as folder:
            unpacked = os.path.join(folder, "OUT")
            subprocess.run([unflosk_program, os.path.join(SAMPLES, "sample.pak"), unpacked],
                           capture_output=True, check=True)
            with open(unpacked, "rb") as f:
                self.assertEqual(flosk.restore(sample("sample.pak")), f.read())

    def test_flosk_restores_what_the_module_packs(self):
        flosk_program = program("FLOSK_BINARY", "flosk")
        data = sample("sample.txt") * 3
        restored = subprocess.run([flosk_program, "-dcq"], input=flosk.pack(data), capture_output=True,
                                  check=True).stdout
        self.assertEqual(restored, data)


class Damage(unittest.TestCase):
    def test_each_kind_says_where_and_keeps_the_salvage(self):
        for what, packed, byte, bit, reason, salvaged in DAMAGE:
            with self.subTest(what):
                with self.assertRaises(flosk.DamagedStream) as caught:
                    flosk.restore(packed)
                e = caught.exception
                self.assertIsInstance(e, ValueError)
                self.assertEqual((e.byte, e.bit, e.reason, e.salvaged), (byte, bit, reason, salvaged))
                self.assertEqual(str(e), f"damaged stream at byte {byte}, bit {bit}: {reason}")

    def test_restore_file_leaves_nothing_unless_asked_to_salvage(self):
        with tempfile.TemporaryDirectory() as folder:
            src, dst = os.path.join(folder, "in.pak"), os.path.join(folder, "out")
            for what, packed, byte, bit, reason, salvaged in DAMAGE:
                with self.subTest(what):
                    with open(src, "wb") as f:
                        f.write(packed)
                    kept_anyway = reason.startswith("bytes after the last check")
                    with self.assertRaises(flosk.DamagedStream) as caught:
                        flosk.restore_file(src, dst)
                    self.assertEqual((caught.exception.byte, caught.exception.bit), (byte, bit))
                    self.assertIsNone(caught.exception.salvaged)
                    self.assertEqual(os.path.exists(dst), kept_anyway)
                    if kept_anyway:
                        os.unlink(dst)
                    with self.assertRaises(flosk.DamagedStream):
                        flosk.restore_file(src, dst, salvage=True)
                    with open(dst, "rb") as f:
                        self.assertEqual(f.read(), salvaged)
                    os.unlink(dst)
                    self.assertEqual(os.listdir(folder), ["in.pak"])  # no temporary file left

    def test_a_damaged_restore_leaves_an_existing_file_as_it_was(self):
        with tempfile.TemporaryDirectory() as folder:
            src, dst = os.path.join(folder, "in.pak"), os.path.join(folder, "out")
            with open(src, "wb") as f:
                f.write(DAMAGE[0][1])
            with open(dst, "wb") as f:
                f.write(b"older")
            with self.assertRaises(flosk.DamagedStream):
                flosk.restore_file(src, dst)
            with open(dst, "rb") as f:
                self.assertEqual(f.read(), b"older")


class Files(unittest.TestCase):
    def test_paths_and_file_objects_round_trip(self):
        data = sample("sample.txt") * 5
        with tempfile.TemporaryDirectory() as folder:
            raw, packed, back = (os.path.join(folder, n) for n in ("raw", "raw.pak", "back"))
            with open(raw, "wb") as f:
                f.write(data)
            flosk.pack_file(raw, packed)
            with open(packed, "rb") as f:
                self.assertEqual(f.read(), flosk.pack(data))
            flosk.restore_file(packed, back)
            with open(back, "rb") as f:
                self.assertEqual(f.read(), data)
            # pathlib paths, and binary file objects that read in small pieces
            import pathlib
            out = io.BytesIO()
            flosk.pack_file(PieceReader(data, 777), out)
            self.assertEqual(out.getvalue(), flosk.pack(data))
            restored = io.BytesIO()
            flosk.restore_file(PieceReader(out.getvalue(), 333), restored)
            self.assertEqual(restored.getvalue(), data)
            flosk.restore_file(pathlib.Path(packed), pathlib.Path(back))
            with open(back, "rb") as f:
                self.assertEqual(f.read(), data)

    def test_a_device_is_written_in_place(self):
        flosk.restore_file(os.path.join(SAMPLES, "sample.pak"), os.devnull)
        self.assertTrue(os.path.exists(os.devnull) and not os.path.isfile(os.devnull))

    def test_a_large_file_is_streamed(self):
        size = 48 << 20

        class Generated:
            """48 MiB of text-like bytes made as they are read, hashed on the way."""

            def __init__(self):
                self.left, self.hash, self.rng = size, hashlib.sha256(), random.Random(8)
                self.words = [b"alpha ", b"beta ", b"gamma\n", b"delta ", bytes(range(32, 90))]

            def read(self, n):
                n = min(n, self.left)
                parts, length = [], 0
                while length < n:
                    parts.append(self.words[self.rng.randrange(len(self.words))])
                    length += len(parts[-1])
                chunk = b"".join(parts)[:n]
                self.left -= len(chunk)
                self.hash.update(chunk)
                return chunk

        class Hashing:
            def __init__(self):
                self.hash, self.size = hashlib.sha256(), 0

            def write(self, data):
                self.hash.update(data)
                self.size += len(data)
                return len(data)

        source = Generated()
        with tempfile.TemporaryDirectory() as folder:
            packed = os.path.join(folder, "big.pak")
            flosk.pack_file(source, packed)
            sink = Hashing()
            flosk.restore_file(packed, sink)
        self.assertEqual(sink.size, size)
        self.assertEqual(sink.hash.hexdigest(), source.hash.hexdigest())


class BadArguments(unittest.TestCase):
    def test_what_is_not_bytes_is_a_type_error(self):
        for value in ("text", 12, None, [1, 2]):
            with self.subTest(value=value):
                self.assertRaises(TypeError, flosk.restore, value)
                self.assertRaises(TypeError, flosk.pack, value)
        self.assertRaises(TypeError, flosk.pack, b"x", threads="2")

    def test_values_the_library_refuses_are_value_errors(self):
        with self.assertRaisesRegex(ValueError, "^the format cannot hold an empty file$"):
            flosk.pack(b"")
        with self.assertRaisesRegex(ValueError, "threads"):
            flosk.pack(b"x", threads=-1)
        with tempfile.TemporaryDirectory() as folder:
            empty, out = os.path.join(folder, "empty"), os.path.join(folder, "empty.pak")
            open(empty, "wb").close()
            with self.assertRaisesRegex(ValueError, "empty file"):
                flosk.pack_file(empty, out)
            self.assertEqual(os.listdir(folder), ["empty"])

    def test_missing_files_are_os_errors(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.pak")
            with self.assertRaises(FileNotFoundError):
                flosk.restore_file(missing, os.path.join(folder, "out"))
            with self.assertRaises(FileNotFoundError):
                flosk.restore_file(os.path.join(SAMPLES, "sample.pak"), os.path.join(folder, "no", "out"))
            self.assertEqual(os.listdir(folder), [])

    def test_a_failing_file_object_raises_its_own_exception(self):
        class Broken(Exception):
            pass

        class FailingReader:
            def read(self, n):
                raise Broken("read")

        class FailingWriter:
            def write(self, data):
                raise Broken("write")

        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "out")
            with self.assertRaisesRegex(Broken, "read"):
                flosk.restore_file(FailingReader(), out)
            with self.assertRaisesRegex(Broken, "read"):
                flosk.pack_file(FailingReader(), out)
            with self.assertRaisesRegex(Broken, "write"):
                flosk.restore_file(os.path.join(SAMPLES, "sample.pak"), FailingWriter())
            with self.assertRaisesRegex(Broken, "write"):
                flosk.pack_file(os.path.join(SAMPLES, "sample.txt"), FailingWriter())
            self.assertEqual(os.listdir(folder), [])

    def test_a_text_file_object_is_a_type_error(self):
        with self.assertRaisesRegex(TypeError, "binary mode"):
            flosk.restore_file(io.StringIO("not bytes"), io.BytesIO())


class Module(unittest.TestCase):
    def test_version_is_the_release(self):
        with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
            self.assertIn(f"project(unflosk VERSION {flosk.__version__} ", f.read())

    def test_the_stubs_and_their_marker_are_installed(self):
        folder = os.path.dirname(flosk.__file__)
        self.assertTrue(os.path.isfile(os.path.join(folder, "py.typed")))
        with open(os.path.join(folder, "__init__.pyi"), encoding="utf-8") as f:
            stubs = f.read()
        for name in flosk.__all__:
            self.assertIn(name, stubs)


if __name__ == "__main__":
    unittest.main()
