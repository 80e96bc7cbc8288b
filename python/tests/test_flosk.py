"""Tests of the module's whole-input calls: round trips, the programs' own bytes, every
kind of damage with its place, message and salvage, files and file objects, bad
arguments, a large file streamed.

    python -m unittest discover -s python/tests
"""

import array
import hashlib
import io
import os
import pathlib
import pickle
import random
import re
import subprocess
import tempfile
import unittest

import flosk
from fixtures import (DAMAGE, SAMPLES, SOUND, A, B, PieceReader, check_of, fixture_files,
                      flosk_says, program, sample)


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
            "empty": b"",
            "one byte": b"Z",
            "random": bytes(rng.getrandbits(8) for _ in range(70000)),
            "text over two pieces": b"".join(b"line %d: the quick brown fox\n" % (i % 977) for i in range(200000)),
        }
        for what, data in inputs.items():
            with self.subTest(what):
                self.assertEqual(flosk.restore(flosk.pack(data)), data)
                self.assertEqual(flosk.restore(flosk.pack(data, check=False)), data)
                self.assertEqual(flosk.pack(data, threads=1), flosk.pack(data))
                self.assertEqual(flosk.compress(data), flosk.pack(data))
                self.assertEqual(flosk.decompress(flosk.compress(data, check=False)), data)

    def test_the_empty_input_is_the_packed_form_of_the_empty_file(self):
        self.assertEqual(flosk.pack(b""), b"")
        self.assertEqual(flosk.compress(b"", check=False), b"")
        self.assertEqual(flosk.restore(b""), b"")
        self.assertEqual(flosk.decompress(b""), b"")

    def test_concatenated_streams_restore_one_after_another(self):
        a, b = b"first file\n" * 100, bytes(range(256)) * 40
        self.assertEqual(flosk.restore(flosk.pack(a) + flosk.pack(b)), a + b)
        self.assertEqual(flosk.decompress(flosk.pack(a) + flosk.pack(b"") + flosk.pack(b)), a + b)

    def test_padding_after_the_end_is_ignored(self):
        for pad in (b"\0" * 300, b"\x1a"):
            with self.subTest(pad=pad[:1]):
                self.assertEqual(flosk.restore(A + pad), b"ABAB")
                self.assertEqual(flosk.restore(A[:-16] + pad), b"ABAB")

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

    def test_pack_and_restore_give_what_flosk_and_unflosk_give(self):
        flosk_program = program("FLOSK_BINARY", "flosk")
        unflosk_program = program("UNFLOSK_BINARY", "unflosk")
        rng = random.Random(6)
        data = bytes(rng.getrandbits(8) for _ in range(50000)) + sample("sample.txt")
        packed = subprocess.run([flosk_program, "-c"], input=data, capture_output=True, check=True).stdout
        self.assertEqual(flosk.pack(data), packed)
        bare = subprocess.run([flosk_program, "--no-check", "-c"], input=data, capture_output=True,
                              check=True).stdout
        self.assertEqual(flosk.pack(data, check=False), bare)
        self.assertEqual(flosk.restore(packed), data)
        two = packed + flosk.pack(b"and a second stream")
        restored = subprocess.run([flosk_program, "-dc"], input=two, capture_output=True, check=True).stdout
        self.assertEqual(flosk.restore(two), restored)
        with tempfile.TemporaryDirectory() as folder:
            unpacked = os.path.join(folder, "OUT")
            subprocess.run([unflosk_program, os.path.join(SAMPLES, "sample.pak"), unpacked],
                           capture_output=True, check=True)
            with open(unpacked, "rb") as f:
                self.assertEqual(flosk.restore(sample("sample.pak")), f.read())

    def test_flosk_restores_what_the_module_packs(self):
        data = sample("sample.txt") * 3
        self.assertEqual(flosk_says(flosk.pack(data)), (0, data, ""))

    def test_every_fixture_restores_as_flosk_restores_it(self):
        for kind in ("good", "bad"):
            for name, path in fixture_files(kind).items():
                with self.subTest(f"{kind}/{name}"):
                    with open(path, "rb") as f:
                        packed = f.read()
                    status, out, err = flosk_says(packed)
                    try:
                        self.assertEqual((0, flosk.restore(packed)), (status, out))
                    except flosk.DamagedStream as e:
                        self.assertEqual(status, 2)
                        self.assertEqual(e.salvaged, flosk_says(packed, "-dc", "--salvage")[1])
                        self.assertIn(str(e), err)


class Damage(unittest.TestCase):
    def test_each_kind_says_where_and_what_as_flosk_does_and_keeps_the_salvage(self):
        for what, packed, before in DAMAGE:
            with self.subTest(what):
                with self.assertRaises(flosk.DamagedStream) as caught:
                    flosk.restore(packed)
                e = caught.exception
                self.assertIsInstance(e, ValueError)
                self.assertEqual(e.salvaged, before)
                status, out, err = flosk_says(packed)
                self.assertEqual(status, 2)
                self.assertIn(f": {e}", err)
                self.assertTrue(e.reason)
                # Written to standard output as it is restored, it is what salvage keeps.
                self.assertEqual(out, before)
                _, salvaged, _ = flosk_says(packed, "-dc", "--salvage")
                self.assertEqual(salvaged, before)

    def test_the_place_is_the_first_byte_that_cannot_be_right(self):
        # The damage of these lies at a known byte: the check's first byte, the first
        # byte after an unchecked stream or after the last check.
        from fixtures import C, LONG
        for packed, byte in ((C[:-1] + bytes([C[-1] ^ 1]), len(LONG)), (LONG + b"junk", len(LONG)),
                             (A + B + b"junk", len(A + B))):
            with self.subTest(byte=byte):
                with self.assertRaises(flosk.DamagedStream) as caught:
                    flosk.restore(packed)
                self.assertEqual((caught.exception.byte, caught.exception.bit), (byte, 0))

    def test_a_damaged_stream_survives_pickling(self):
        with self.assertRaises(flosk.DamagedStream) as caught:
            flosk.restore(DAMAGE[0][1])
        e = caught.exception
        again = pickle.loads(pickle.dumps(e))
        self.assertEqual((again.byte, again.bit, again.reason, again.salvaged, str(again)),
                         (e.byte, e.bit, e.reason, e.salvaged, str(e)))

    def test_restore_file_keeps_what_flosk_keeps_unless_asked_to_salvage(self):
        with tempfile.TemporaryDirectory() as folder:
            src, dst = os.path.join(folder, "in.pak"), os.path.join(folder, "out")
            for what, packed, before in DAMAGE:
                with self.subTest(what):
                    with open(src, "wb") as f:
                        f.write(packed)
                    with self.assertRaises(flosk.DamagedStream) as caught:
                        flosk.restore_file(src, dst)
                    self.assertIsNone(caught.exception.salvaged)
                    self.assertEqual(os.path.exists(dst), what in SOUND)
                    if os.path.exists(dst):
                        os.unlink(dst)
                    with self.assertRaises(flosk.DamagedStream):
                        flosk.restore_file(src, dst, salvage=True)
                    # A file that is not packed has nothing to salvage, and gets no file.
                    self.assertEqual(os.path.exists(dst), bool(before))
                    if before:
                        with open(dst, "rb") as f:
                            self.assertEqual(f.read(), before)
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
            out = io.BytesIO()
            flosk.pack_file(PieceReader(data, 777), out)
            self.assertEqual(out.getvalue(), flosk.pack(data))
            restored = io.BytesIO()
            flosk.restore_file(PieceReader(out.getvalue(), 333), restored)
            self.assertEqual(restored.getvalue(), data)
            flosk.restore_file(pathlib.Path(packed), os.fsencode(back))
            with open(back, "rb") as f:
                self.assertEqual(f.read(), data)

    def test_pack_file_takes_threads_and_check(self):
        data = sample("sample.txt") * 40
        for threads in (1, 3):
            for check in (True, False):
                with self.subTest(threads=threads, check=check):
                    out = io.BytesIO()
                    flosk.pack_file(io.BytesIO(data), out, threads=threads, check=check)
                    self.assertEqual(out.getvalue(), flosk.pack(data, check=check))

    def test_the_empty_file_packs_and_restores_to_an_empty_file(self):
        with tempfile.TemporaryDirectory() as folder:
            empty, packed, back = (os.path.join(folder, n) for n in ("empty", "empty.pak", "back"))
            open(empty, "wb").close()
            flosk.pack_file(empty, packed)
            flosk.restore_file(packed, back)
            self.assertEqual((os.path.getsize(packed), os.path.getsize(back)), (0, 0))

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
        self.assertRaises(TypeError, flosk.pack_file, io.BytesIO(b"x"), io.BytesIO(), threads=1.5)

    def test_threads_the_library_refuses_are_value_errors(self):
        for threads in (-1, 1025):
            with self.subTest(threads=threads):
                with self.assertRaisesRegex(ValueError, "threads"):
                    flosk.pack(b"x", threads=threads)
                with self.assertRaises(ValueError):
                    flosk.FloskCompressor(threads=threads)
                with self.assertRaises(ValueError):
                    flosk.pack_file(io.BytesIO(b"x"), io.BytesIO(), threads=threads)

    def test_missing_files_are_os_errors_that_name_them(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.pak")
            with self.assertRaises(FileNotFoundError) as caught:
                flosk.restore_file(missing, os.path.join(folder, "out"))
            self.assertEqual(caught.exception.filename, missing)
            no_folder = os.path.join(folder, "no", "out")
            for call, src in ((flosk.restore_file, os.path.join(SAMPLES, "sample.pak")),
                              (flosk.pack_file, os.path.join(SAMPLES, "sample.txt"))):
                with self.subTest(call.__name__):
                    with self.assertRaises(FileNotFoundError) as caught:
                        call(src, no_folder)
                    self.assertEqual(caught.exception.filename, no_folder)
                    self.assertIn(repr(no_folder), str(caught.exception))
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
        with open(os.path.join(SAMPLES, "..", "CMakeLists.txt"), encoding="utf-8") as f:
            self.assertTrue(f"project(unflosk VERSION {flosk.__version__} " in f.read())

    def test_the_stubs_and_their_marker_are_installed(self):
        folder = os.path.dirname(flosk.__file__)
        self.assertTrue(os.path.isfile(os.path.join(folder, "py.typed")))
        with open(os.path.join(folder, "__init__.pyi"), encoding="utf-8") as f:
            stubs = f.read()
        for name in flosk.__all__:
            self.assertRegex(stubs, re.compile(rf"^(def |class |){name}\b", re.M))


if __name__ == "__main__":
    unittest.main()
