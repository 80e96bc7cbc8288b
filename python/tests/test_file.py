"""Tests of FloskFile and flosk.open, the checks the standard library makes of its own
compressed-file classes (test_bz2, test_lzma, test_gzip), written for this module:
reading every way and across streams, seeking, writing, appending, modes, text, names
and file objects, closed files, threads, and damage met while reading."""

import array
import io
import os
import pathlib
import random
import tempfile
import threading
import unittest

import flosk
from fixtures import DAMAGE, SOUND, PieceReader, flosk_says

TEXT = b"".join(b"%d: the quick brown fox jumps over the lazy dog\n" % i for i in range(3000))
# Three streams, one of them of the empty file, and each checked.
STREAMS = [TEXT[:40000], b"", TEXT[40000:]]
MULTI = b"".join(flosk.pack(s) for s in STREAMS)
PACKED = flosk.pack(TEXT)


class Folder(unittest.TestCase):
    """Each test in a folder of its own, with the path of a packed TEXT."""

    BY_NAME = False  # source() gives a file object; True: the name of a file

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = self.file("text.pak", PACKED)

    def file(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def source(self, data):
        """data as a test reads it: a file object, or the name of a file (BY_NAME), which the
        restorer reads itself, restoring ahead."""
        if not self.BY_NAME:
            return io.BytesIO(data)
        self.sources = getattr(self, "sources", 0) + 1
        return self.file(f"source{self.sources}.pak", data)

    def contents(self, path):
        with open(path, "rb") as f:
            return f.read()


class Sources(Folder):
    def test_read_whole_from_every_kind_of_source(self):
        for what, make in (
            ("path", lambda: self.path),
            ("pathlib path", lambda: pathlib.Path(self.path)),
            ("bytes path", lambda: os.fsencode(self.path)),
            ("file object", lambda: io.BytesIO(MULTI)),
            ("file object with only read(), in odd pieces", lambda: PieceReader(MULTI, 1001)),
        ):
            with self.subTest(what):
                with flosk.FloskFile(make()) as f:
                    self.assertEqual(f.read(), TEXT)
                    self.assertEqual(f.read(), b"")
                    self.assertEqual(f.tell(), len(TEXT))


class Reading(Folder):
    def test_read_in_chunks_of_every_size(self):
        for size in (1, 10, 4095, 65536, 1 << 20):
            with self.subTest(size=size):
                chunks = []
                with flosk.FloskFile(self.source(MULTI)) as f:
                    while True:
                        chunk = f.read(size)
                        if not chunk:
                            break
                        self.assertLessEqual(len(chunk), size)
                        chunks.append(chunk)
                self.assertEqual(b"".join(chunks), TEXT)
                # Only the last read may come short.
                self.assertTrue(all(len(c) == size for c in chunks[:-1]))

    def test_read_zero_none_and_negative(self):
        with flosk.open(self.path) as f:
            self.assertEqual(f.read(0), b"")
            self.assertEqual(f.read(None)[:5], TEXT[:5])
        with flosk.open(self.path) as f:
            self.assertEqual(f.read(-7), TEXT)

    def test_read1_readinto_and_readinto1(self):
        with flosk.FloskFile(self.source(MULTI)) as f:
            got = bytearray()
            while True:
                chunk = f.read1(1000)
                if not chunk:
                    break
                self.assertLessEqual(len(chunk), 1000)
                got += chunk
            self.assertEqual(got, TEXT)
        for method in ("readinto", "readinto1"):
            with self.subTest(method):
                with flosk.FloskFile(self.source(MULTI)) as f:
                    into = getattr(f, method)
                    b = bytearray(100)
                    self.assertEqual(into(b), 100)
                    self.assertEqual(b, TEXT[:100])
                    a = array.array("I", bytes(40))  # items of 4 bytes: 40 bytes in all
                    self.assertEqual(into(a), 40)
                    self.assertEqual(a.tobytes(), TEXT[100:140])
                    self.assertEqual(into(memoryview(b)[10:20]), 10)
                    self.assertEqual(b[10:20], TEXT[140:150])

    def test_lines_and_iteration(self):
        lines = TEXT.splitlines(keepends=True)
        with flosk.FloskFile(self.source(MULTI)) as f:
            self.assertEqual(list(f), lines)
        with flosk.FloskFile(self.source(MULTI)) as f:
            self.assertEqual(f.readlines(), lines)
        with flosk.FloskFile(self.source(MULTI)) as f:
            self.assertEqual([f.readline() for _ in lines], lines)
            self.assertEqual(f.readline(), b"")
        with flosk.FloskFile(self.source(MULTI)) as f:
            self.assertEqual(f.readline(5), lines[0][:5])
            self.assertEqual(f.readline(0), b"")
            self.assertEqual(f.readline(-1), lines[0][5:])
            self.assertEqual(f.readline(None), lines[1])
            self.assertEqual(f.readlines(100), lines[2:5])  # lines until they pass 100 bytes

    def test_a_line_that_runs_over_many_buffers_and_a_last_line_without_its_end(self):
        long_line = b"x" * 1000000 + b"\n"
        data = long_line + b"tail without an end"
        with flosk.FloskFile(self.source(flosk.pack(data))) as f:
            self.assertEqual(list(f), [long_line, b"tail without an end"])

    def test_mixed_iteration_and_reads(self):
        lines = TEXT.splitlines(keepends=True)
        with flosk.FloskFile(self.source(MULTI)) as f:
            self.assertEqual(next(f), lines[0])
            self.assertEqual(f.read(3), lines[1][:3])
            self.assertEqual(f.readline(), lines[1][3:])
            self.assertEqual(f.peek(1)[:len(lines[2])], lines[2])
            self.assertEqual(next(f), lines[2])
            self.assertEqual(f.read(), b"".join(lines[3:]))

    def test_peek_does_not_move(self):
        with flosk.FloskFile(self.source(MULTI)) as f:
            ahead = f.peek()
            self.assertTrue(ahead and TEXT.startswith(ahead))
            self.assertEqual(f.tell(), 0)
            self.assertEqual(f.read(len(ahead)), ahead)
            f.read()
            self.assertEqual(f.peek(), b"")

    def test_the_empty_file_and_streams_of_it(self):
        for what, packed in (("empty", b""), ("an empty stream", flosk.pack(b"")),
                             ("a stream of the empty file, twice", flosk.pack(b"") * 2)):
            with self.subTest(what):
                with flosk.FloskFile(self.source(packed)) as f:
                    self.assertEqual((f.read(), f.read(10), f.readline(), list(f)), (b"", b"", b"", []))

    def test_every_stream_and_padding(self):
        for pad in (b"", b"\0" * 700, b"\x1a"):
            with self.subTest(pad=pad[:1]):
                with flosk.FloskFile(self.source(MULTI + pad)) as f:
                    self.assertEqual(f.read(), TEXT)


class Seeking(Folder):
    def test_seek_every_way_across_streams(self):
        path = self.file("multi.pak", MULTI)
        for target, whence, start in (
            (0, io.SEEK_SET, 0), (100, io.SEEK_SET, 0), (40000, io.SEEK_SET, 0), (40001, io.SEEK_SET, 50000),
            (120, io.SEEK_CUR, 0), (-120, io.SEEK_CUR, 50000), (5, io.SEEK_CUR, 39998),
            (-1, io.SEEK_END, 0), (-60000, io.SEEK_END, 100), (0, io.SEEK_END, 100000),
        ):
            with self.subTest(target=target, whence=whence, start=start):
                with flosk.open(path) as f:
                    f.read(start)
                    expected = {io.SEEK_SET: target, io.SEEK_CUR: start + target, io.SEEK_END: len(TEXT) + target}[whence]
                    self.assertEqual(f.seek(target, whence), expected)
                    self.assertEqual(f.tell(), expected)
                    self.assertEqual(f.read(50), TEXT[expected:expected + 50])

    def test_seek_back_and_forth_many_times(self):
        with flosk.FloskFile(io.BytesIO(MULTI)) as f:
            for offset in (90000, 10, 50000, 49999, 0, len(TEXT) - 1, 3):
                f.seek(offset)
                self.assertEqual(f.read(7), TEXT[offset:offset + 7])

    def test_seek_past_the_end_and_before_the_start(self):
        with flosk.open(self.path) as f:
            self.assertEqual(f.seek(len(TEXT) + 1000), len(TEXT))
            self.assertEqual(f.read(), b"")
            self.assertEqual(f.seek(len(TEXT) + 1000), len(TEXT))
            self.assertEqual(f.seek(-150), 0)
            self.assertEqual(f.read(10), TEXT[:10])
            self.assertEqual(f.seek(-10 ** 9, io.SEEK_END), 0)

    def test_a_file_object_that_starts_further_on(self):
        source = io.BytesIO(b"prefix" + PACKED)
        source.seek(6)
        with flosk.FloskFile(source) as f:
            f.read(1000)
            f.seek(3)
            self.assertEqual(f.read(10), TEXT[3:13])

    def test_bad_seeks(self):
        with flosk.open(self.path) as f:
            self.assertRaises(ValueError, f.seek, 0, 3)
            self.assertRaises(TypeError, f.seek, 1.5)
        with flosk.FloskFile(PieceReader(PACKED, 1000)) as f:
            self.assertFalse(f.seekable())
            self.assertRaises(io.UnsupportedOperation, f.seek, 10)
        with flosk.open(os.path.join(self.folder.name, "new.pak"), "wb") as f:
            self.assertFalse(f.seekable())
            self.assertRaises(io.UnsupportedOperation, f.seek, 0)


class Writing(Folder):
    def test_write_in_chunks_of_every_size(self):
        for size in (1, 10, 4096, 1 << 20, len(TEXT)):
            with self.subTest(size=size):
                out = io.BytesIO()
                with flosk.FloskFile(out, "w") as f:
                    for i in range(0, len(TEXT), size):
                        self.assertEqual(f.write(TEXT[i:i + size]), len(TEXT[i:i + size]))
                    self.assertEqual(f.tell(), len(TEXT))
                self.assertEqual(out.getvalue(), PACKED)
                self.assertFalse(out.closed)  # a file object given is left open

    def test_write_any_bytes_like_and_lines(self):
        out = io.BytesIO()
        with flosk.FloskFile(out, "wb") as f:
            self.assertEqual(f.write(bytearray(TEXT[:10])), 10)
            self.assertEqual(f.write(memoryview(TEXT)[10:20]), 10)
            self.assertEqual(f.write(array.array("I", TEXT[20:28])), 8)
            f.writelines(TEXT[28:].splitlines(keepends=True))
            self.assertRaises(TypeError, f.write, "text")
        self.assertEqual(out.getvalue(), PACKED)

    def test_threads_and_check(self):
        data = TEXT * 20
        for threads in (0, 1, 3):
            for check in (True, False):
                with self.subTest(threads=threads, check=check):
                    out = io.BytesIO()
                    with flosk.FloskFile(out, "w", threads=threads, check=check) as f:
                        f.write(data)
                    self.assertEqual(out.getvalue(), flosk.pack(data, check=check))

    def test_flush_hands_out_what_restores_all_but_the_last_bytes_written(self):
        data = TEXT * 100  # several pieces of 4 MiB, cut by the flushes anywhere
        piece = 4 << 20
        for threads in (0, 3):
            with self.subTest(threads=threads):
                out = io.BytesIO()
                f = flosk.FloskFile(out, "w", threads=threads)
                d = flosk.FloskDecompressor()
                restored, written, given = bytearray(), 0, 0
                for stop in (3_000_000, 9_000_001, 14_000_000):
                    for i in range(written, stop, 65536):
                        f.write(data[i:min(stop, i + 65536)])
                    written = stop
                    f.flush()
                    packed = out.getvalue()
                    restored += d.decompress(packed[given:])
                    given = len(packed)
                    self.assertEqual(restored, data[:len(restored)])
                    self.assertGreaterEqual(len(restored), written // piece * piece)
                    # All but the last two strings, and the block of 5000 restored bytes
                    # that the decompressor keeps until more comes.
                    self.assertGreaterEqual(len(restored), written - 5000 - 256)
                f.write(data[written:])
                f.close()
                self.assertEqual(out.getvalue(), flosk.pack(data))

    def test_a_file_flushed_many_times_holds_the_bytes_of_pack(self):
        rng = random.Random(9)
        data = TEXT * 40
        for threads in (0, 1, 2):
            with self.subTest(threads=threads):
                out = io.BytesIO()
                with flosk.FloskFile(out, "w", threads=threads) as f:
                    i = 0
                    while i < len(data):
                        n = rng.choice((1, 100, 65536, 1 << 20, 5 << 20))
                        f.write(data[i:i + n])
                        i += n
                        for _ in range(rng.randrange(3)):
                            f.flush()
                self.assertEqual(out.getvalue(), flosk.pack(data, threads=threads))
        path = os.path.join(self.folder.name, "log.txt.pak")
        lines = [f"{i}: a line of the log\n" for i in range(2000)]
        with flosk.open(path, "wt", encoding="utf-8") as log:
            for i, line in enumerate(lines):
                log.write(line)
                if i % 7 == 0:
                    log.flush()
                    self.assertTrue(flosk.pack("".join(lines).encode()).startswith(self.contents(path)))
        self.assertEqual(self.contents(path), flosk.pack("".join(lines).encode()))

    def test_writing_nothing_gives_an_empty_file(self):
        path = os.path.join(self.folder.name, "empty.pak")
        with flosk.open(path, "wb"):
            pass
        self.assertEqual(self.contents(path), b"")
        with flosk.open(path) as f:
            self.assertEqual(f.read(), b"")

    def test_modes_w_x_and_a(self):
        path = os.path.join(self.folder.name, "modes.pak")
        with flosk.open(path, "x") as f:
            f.write(STREAMS[0])
        self.assertRaises(FileExistsError, flosk.open, path, "xb")
        with flosk.open(path, "a") as f:
            f.write(STREAMS[2])
        with flosk.open(path, "ab") as f:
            f.write(b"")
        self.assertEqual(self.contents(path), flosk.pack(STREAMS[0]) + flosk.pack(STREAMS[2]))
        self.assertEqual(flosk_says(self.contents(path))[:2], (0, TEXT))
        with flosk.open(path, "rb") as f:
            self.assertEqual(f.read(), TEXT)
        with flosk.open(path, "w") as f:
            f.write(b"replaced")
        self.assertEqual(self.contents(path), flosk.pack(b"replaced"))

    def test_a_failing_write_is_raised(self):
        class Full(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                raise OSError(28, "No space left on device")

        f = flosk.FloskFile(Full(), "w", threads=1)
        f.write(b"x")
        self.assertRaises(OSError, f.close)
        self.assertTrue(f.closed)


class Modes(Folder):
    def test_the_mode_and_what_each_mode_allows(self):
        with flosk.open(self.path) as f:
            self.assertEqual((f.mode, f.readable(), f.writable(), f.seekable()), ("rb", True, False, True))
            self.assertRaises(io.UnsupportedOperation, f.write, b"x")
            self.assertRaises(io.UnsupportedOperation, f.writelines, [b"x"])
        with flosk.open(os.path.join(self.folder.name, "w.pak"), "w") as f:
            self.assertEqual((f.mode, f.readable(), f.writable()), ("wb", False, True))
            for call in (f.read, f.read1, f.readline, f.peek, lambda: f.readinto(bytearray(1)), f.__next__):
                self.assertRaises(io.UnsupportedOperation, call)

    def test_bad_modes_and_arguments(self):
        for mode in ("", "rw", "wbt", "rtb", "U", "r+", "rb+", "z", "tr"):
            with self.subTest(mode=mode):
                self.assertRaises(ValueError, flosk.open, self.path, mode)
                self.assertRaises(ValueError, flosk.FloskFile, self.path, mode)
        for mode in ("rt", "wt"):
            self.assertRaises(ValueError, flosk.FloskFile, self.path, mode)
        for what in ("encoding", "errors", "newline"):
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    flosk.open(self.path, "rb", **{what: "utf-8" if what != "newline" else "\n"})
        self.assertRaises(TypeError, flosk.FloskFile, 123)
        self.assertRaises(TypeError, flosk.FloskFile, io.BytesIO(), "w", threads="4")
        self.assertRaises(TypeError, flosk.FloskFile, object(), "w")
        self.assertRaises(FileNotFoundError, flosk.open, os.path.join(self.folder.name, "missing.pak"))
        self.assertRaises(ValueError, flosk.FloskFile, io.BytesIO(), "w", threads=-1)
        # Ignored when reading, as bz2 ignores compresslevel there.
        with flosk.open(self.path, "rb", threads=3, check=False) as f:
            self.assertEqual(f.read(), TEXT)

    def test_names_and_descriptors(self):
        with flosk.open(self.path) as f:
            self.assertEqual(f.name, self.path)
            self.assertEqual(f.fileno(), f._fp.fileno())
            os.fstat(f.fileno())
        with flosk.open(os.fsencode(self.path)) as f:
            self.assertEqual(f.name, os.fsencode(self.path))
        with flosk.FloskFile(io.BytesIO(PACKED)) as f:
            self.assertRaises(AttributeError, getattr, f, "name")
            self.assertRaises(io.UnsupportedOperation, f.fileno)
        self.assertIn("text.pak", repr(flosk.open(self.path)))

    def test_close_closes_only_what_it_opened(self):
        given = open(self.path, "rb")
        self.addCleanup(given.close)
        f = flosk.FloskFile(given)
        f.close()
        self.assertFalse(given.closed)
        f = flosk.open(self.path)
        fp = f._fp
        f.close()
        self.assertTrue(fp.closed and f.closed)
        f.close()  # twice is fine

    def test_every_call_on_a_closed_file_is_a_value_error(self):
        for mode in ("rb", "wb"):
            f = flosk.open(os.path.join(self.folder.name, "closed.pak") if mode == "wb" else self.path, mode)
            f.close()
            for what, call in (("read", f.read), ("read1", f.read1), ("readline", f.readline),
                               ("readinto", lambda: f.readinto(bytearray(1))), ("peek", f.peek),
                               ("seek", lambda: f.seek(0)), ("tell", f.tell), ("write", lambda: f.write(b"x")),
                               ("flush", f.flush), ("fileno", f.fileno), ("name", lambda: f.name),
                               ("mode", lambda: f.mode), ("readable", f.readable), ("writable", f.writable),
                               ("seekable", f.seekable), ("iter", lambda: iter(f)), ("with", f.__enter__)):
                with self.subTest(mode=mode, call=what):
                    self.assertRaises(ValueError, call)


class Text(Folder):
    def test_text_modes_with_encodings_and_errors(self):
        text = "naïve café, ünïcödé\nzweite Zeile\n" * 200
        for encoding in ("utf-8", "latin-1", "utf-16", "UTF-32", "utf-8-sig", "cp1252"):
            with self.subTest(encoding=encoding):
                path = os.path.join(self.folder.name, f"{encoding}.pak")
                with flosk.open(path, "wt", encoding=encoding) as f:
                    self.assertIsInstance(f, io.TextIOWrapper)
                    f.write(text)
                self.assertEqual(flosk.restore(self.contents(path)), text.encode(encoding))
                with flosk.open(path, "rt", encoding=encoding) as f:
                    self.assertEqual(f.read(), text)
        path = os.path.join(self.folder.name, "bad.pak")
        with flosk.open(path, "wb") as f:
            f.write(b"caf\xe9\n")
        with flosk.open(path, "rt", encoding="utf-8") as f:
            self.assertRaises(UnicodeDecodeError, f.read)
        with flosk.open(path, "rt", encoding="utf-8", errors="replace") as f:
            self.assertEqual(f.read(), "caf\ufffd\n")
        with flosk.open(path, "rt", encoding="utf-8", errors="surrogateescape") as f:
            self.assertEqual(f.read(), "caf\udce9\n")

    def test_newlines(self):
        path = os.path.join(self.folder.name, "lines.pak")
        with flosk.open(path, "wb") as f:
            f.write(b"one\r\ntwo\rthree\nfour")
        for newline, lines in ((None, ["one\n", "two\n", "three\n", "four"]),
                               ("", ["one\r\n", "two\r", "three\n", "four"]),
                               ("\n", ["one\r\n", "two\rthree\n", "four"]),
                               ("\r", ["one\r", "\ntwo\r", "three\nfour"]),
                               ("\r\n", ["one\r\n", "two\rthree\nfour"])):
            with self.subTest(newline=newline):
                with flosk.open(path, "rt", encoding="ascii", newline=newline) as f:
                    self.assertEqual(list(f), lines)
        with flosk.open(path, "wt", encoding="ascii", newline="\r\n") as f:
            f.write("a\nb\n")
        self.assertEqual(flosk.restore(self.contents(path)), b"a\r\nb\r\n")

    def test_x_and_a_in_text(self):
        path = os.path.join(self.folder.name, "t.pak")
        with flosk.open(path, "xt", encoding="utf-8") as f:
            f.write("first\n")
        self.assertRaises(FileExistsError, flosk.open, path, "xt", encoding="utf-8")
        with flosk.open(path, "at", encoding="utf-8") as f:
            f.write("second\n")
        with flosk.open(path, "rt", encoding="utf-8") as f:
            self.assertEqual(f.readlines(), ["first\n", "second\n"])

    def test_text_of_a_file_object_seeks_and_tells(self):
        with flosk.open(io.BytesIO(MULTI), "rt", encoding="ascii") as f:
            f.readline()
            where = f.tell()
            second = f.readline()
            f.read(1000)
            f.seek(where)
            self.assertEqual(f.readline(), second)


class AheadOfTheReader(Folder):
    """A regular file opened by name is read by the restorer itself, which restores the
    next piece on a thread of its own while the last one is used."""

    def test_a_fifo_is_read_as_it_comes(self):
        fifo = os.path.join(self.folder.name, "fifo.pak")
        os.mkfifo(fifo)

        def write():
            with open(fifo, "wb") as w:
                for i in range(0, len(MULTI), 999):
                    w.write(MULTI[i:i + 999])

        writer = threading.Thread(target=write)
        writer.start()
        with flosk.open(fifo) as f:
            self.assertFalse(f.seekable())
            self.assertEqual(f.read(), TEXT)
        writer.join()

    def test_closing_while_a_piece_is_restored_ahead(self):
        path = self.file("multi.pak", MULTI * 20)
        for size in (1, 10, 100000):
            for _ in range(20):
                f = flosk.open(path)
                self.assertEqual(f.read(size), (TEXT * 20)[:size])
                f.close()

    def test_a_process_forked_while_reading_reads_on_where_it_stood(self):
        path = self.file("multi.pak", MULTI * 4)
        expected = TEXT * 4
        with flosk.open(path) as f:
            first = f.read(70000)
            child = os.fork()
            if child == 0:  # the forked process: reads the rest, then says whether it was right
                code = 1
                try:
                    code = 0 if first + f.read() == expected else 1
                finally:
                    os._exit(code)
            rest = f.read()
            _, status = os.waitpid(child, 0)
        self.assertEqual(first + rest, expected)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)


class Threads(Folder):
    def test_several_threads_read_one_file(self):
        for what, source in (("a file object", io.BytesIO(MULTI * 3)), ("a name", self.file("x.pak", MULTI * 3))):
            with self.subTest(what):
                self.several_threads_read(source)

    def several_threads_read(self, source):
        # Each read is whole: the chunks that the threads got are the file's, cut apart.
        with flosk.FloskFile(source) as f:
            got = {}

            def reader(n):
                chunks = []
                while True:
                    at = None
                    with f._lock:
                        at = f.tell()
                        chunk = f.read(1000 + n)
                    if not chunk:
                        break
                    chunks.append((at, chunk))
                got[n] = chunks

            threads = [threading.Thread(target=reader, args=(n,)) for n in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        pieces = sorted(c for chunks in got.values() for c in chunks)
        self.assertEqual(b"".join(c for _, c in pieces), TEXT * 3)

    def test_several_threads_write_one_file(self):
        out = io.BytesIO()
        block = b"%d" * 1000
        with flosk.FloskFile(out, "w") as f:
            def writer(n):
                for _ in range(200):
                    f.write(block.replace(b"%d", str(n).encode()))

            threads = [threading.Thread(target=writer, args=(n,)) for n in range(5)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        restored = flosk.restore(out.getvalue())
        self.assertEqual(len(restored), 5 * 200 * 1000)
        # The blocks are whole, whatever their order.
        self.assertEqual(sorted(restored[i:i + 1000] for i in range(0, len(restored), 1000)),
                         sorted(str(n).encode() * 1000 for n in range(5) for _ in range(200)))


class DamageWhileReading(Folder):
    def test_the_bytes_before_damage_come_first_and_then_it_is_raised(self):
        for what, packed, before in DAMAGE:
            for size in (1, 7, 4096, 1 << 20):
                with self.subTest(what, size=size):
                    got = bytearray()
                    with flosk.FloskFile(self.source(packed)) as f:
                        with self.assertRaises(flosk.DamagedStream) as caught:
                            while True:
                                chunk = f.read(size)
                                if not chunk:
                                    break
                                got += chunk
                        self.assertEqual(bytes(got), before)
                        self.assertIsNone(caught.exception.salvaged)
                        self.assertEqual(f.tell(), len(before))
                        # And again: the damage does not go away.
                        self.assertRaises(flosk.DamagedStream, f.read, 1)
                    status, _, err = flosk_says(packed)
                    self.assertEqual(status, 2)
                    self.assertIn(str(caught.exception), err)

    def test_read_of_everything_raises_and_keeps_the_bytes_for_a_smaller_read(self):
        for what, packed, before in DAMAGE:
            with self.subTest(what):
                with flosk.FloskFile(self.source(packed)) as f:
                    self.assertRaises(flosk.DamagedStream, f.read)
                    self.assertEqual(f.tell(), 0)
                    self.assertRaises(flosk.DamagedStream, f.read)
                    if before:
                        self.assertEqual(f.read(len(before) + 100), before)
                    self.assertRaises(flosk.DamagedStream, f.read, 10)

    def test_lines_iteration_seek_and_text_meet_it_too(self):
        packed = DAMAGE[0][1]
        before = DAMAGE[0][2]
        with flosk.FloskFile(self.source(packed)) as f:
            with self.assertRaises(flosk.DamagedStream):
                lines = []
                for line in f:
                    lines.append(line)
            self.assertEqual(b"".join(lines), before)
        with flosk.FloskFile(self.source(packed)) as f:
            self.assertRaises(flosk.DamagedStream, f.seek, 0, io.SEEK_END)
            self.assertEqual(f.seek(0), 0)  # restarting forgets the damage until it is met again
            self.assertEqual(f.read(10), before[:10])
        with flosk.FloskFile(self.source(packed)) as f:
            self.assertRaises(flosk.DamagedStream, f.seek, len(before) + 1)
        with flosk.open(self.source(packed), "rt", encoding="latin-1") as f:
            self.assertRaises(flosk.DamagedStream, f.read)
        sound = [d for d in DAMAGE if d[0] in SOUND][0]
        with flosk.FloskFile(self.source(sound[1])) as f:
            self.assertEqual(f.read(1 << 20), sound[2])
            self.assertRaises(flosk.DamagedStream, f.read, 1)



class ReadingByName(Reading):
    """The same, from files opened by name."""

    BY_NAME = True


class DamageWhileReadingByName(DamageWhileReading):
    """The same, from files opened by name."""

    BY_NAME = True


class ReaderFailures(Folder):
    def test_a_reader_that_fails_loses_nothing(self):
        class Flaky(io.RawIOBase):
            """Raises on its third read, then reads on."""

            def __init__(self, data):
                self.data, self.pos, self.reads = data, 0, 0

            def readable(self):
                return True

            def readinto(self, b):
                self.reads += 1
                if self.reads == 3:
                    raise OSError(5, "Input/output error")
                n = min(len(b), len(self.data) - self.pos, 4096)
                b[:n] = self.data[self.pos:self.pos + n]
                self.pos += n
                return n

        with flosk.FloskFile(Flaky(PACKED)) as f:
            got = bytearray()
            failures = 0
            while True:
                try:
                    chunk = f.read(5000)
                except OSError:
                    failures += 1
                    continue
                if not chunk:
                    break
                got += chunk
        self.assertEqual((bytes(got), failures), (TEXT, 1))


if __name__ == "__main__":
    unittest.main()
