"""Tests of FloskCompressor and FloskDecompressor: every cut of the input against the
whole-input calls, max_length at every size, unused_data, eof and needs_input, flush,
and damage of each kind."""

import random
import threading
import unittest

import flosk
from fixtures import DAMAGE, LEAD, LONG, A, B, check_of

TEXT = b"".join(b"%d: the quick brown fox jumps over the lazy dog\n" % i for i in range(3000))


def cuts(data, sizes):
    """data cut into pieces of the given sizes, taken in turn."""
    pieces, i, k = [], 0, 0
    while i < len(data):
        n = sizes[k % len(sizes)]
        pieces.append(data[i:i + n])
        i += n
        k += 1
    return pieces


CUTS = [[1], [2], [3], [7], [4096], [1, 1000, 3, 65536], "random"]


def cut(data, how, rng):
    if how == "random":
        return cuts(data, [rng.randrange(1, 5000) for _ in range(64)])
    return cuts(data, how)


class Compressor(unittest.TestCase):
    def test_every_cut_gives_the_bytes_of_pack(self):
        rng = random.Random(3)
        data = TEXT * 40  # more than one piece of 4 MiB
        for threads in (0, 1, 2):
            for check in (True, False):
                expected = flosk.pack(data, threads=threads, check=check)
                for how in ([65536], [4096, 1 << 22, 17], "random"):
                    with self.subTest(threads=threads, check=check, cut=how):
                        c = flosk.FloskCompressor(threads=threads, check=check)
                        out = [c.compress(p) for p in cut(data, how, rng)]
                        out.append(c.flush())
                        self.assertEqual(b"".join(out), expected)
        for how in CUTS[:5]:
            with self.subTest(cut=how, small=True):
                c = flosk.FloskCompressor()
                small = TEXT[:5000]
                self.assertEqual(b"".join([c.compress(p) for p in cut(small, how, rng)]) + c.flush(),
                                 flosk.pack(small))

    def test_compress_holds_back_at_most_a_piece_per_thread_and_the_one_gathered(self):
        # Bytes that do not pack: the blocks on either side (5000 packed bytes not yet given,
        # 5000 restored bytes the decompressor keeps while it waits) hold the fewest.
        piece = 4 << 20
        for threads in (1, 2):
            with self.subTest(threads=threads):
                bound = (threads + 1 if threads > 1 else 1) * piece + 2 * 5000
                n = bound + 3 * piece
                data = random.Random(threads).getrandbits(8 * n).to_bytes(n, "little")
                c, d = flosk.FloskCompressor(threads=threads), flosk.FloskDecompressor()
                restored = bytearray()
                for i in range(0, n, 1 << 18):
                    restored += d.decompress(c.compress(data[i:i + (1 << 18)]))
                    written = min(n, i + (1 << 18))
                    self.assertLessEqual(written - len(restored), bound)
                self.assertEqual(restored, data[:len(restored)])
                self.assertEqual(bytes(restored) + d.decompress(c.flush()), data)

    def test_nothing_and_bytes_like(self):
        c = flosk.FloskCompressor()
        self.assertEqual(c.compress(b"") + c.flush(), b"")
        c = flosk.FloskCompressor()
        self.assertEqual(c.compress(bytearray(b"AB")) + c.compress(memoryview(b"AB")) + c.flush(), flosk.pack(b"ABAB"))

    def test_after_flush_and_bad_arguments(self):
        c = flosk.FloskCompressor()
        c.flush()
        self.assertRaises(ValueError, c.compress, b"x")
        self.assertRaises(ValueError, c.flush)
        self.assertRaises(TypeError, flosk.FloskCompressor().compress, "text")
        self.assertRaises(TypeError, flosk.FloskCompressor, 1)  # keyword only
        self.assertRaises(TypeError, flosk.FloskCompressor, threads="1")

    def test_several_threads_on_one_compressor(self):
        c = flosk.FloskCompressor()
        block = TEXT[:1000]
        outs = []

        def compress():
            for _ in range(300):
                outs.append(c.compress(block))

        threads = [threading.Thread(target=compress) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(flosk.restore(b"".join(outs) + c.flush()), block * 1200)


class Decompressor(unittest.TestCase):
    def decompress_all(self, pieces, max_length=-1):
        d = flosk.FloskDecompressor()
        out = bytearray()
        for p in pieces:
            out += d.decompress(p, max_length)
            while max_length >= 0 and not d.needs_input and not d.eof:
                more = d.decompress(b"", max_length)
                self.assertLessEqual(len(more), max_length)
                out += more
        if not d.eof:
            out += d.flush()
        return d, bytes(out)

    def test_every_cut_restores_the_stream(self):
        rng = random.Random(5)
        packed = flosk.pack(TEXT)
        for how in CUTS:
            with self.subTest(cut=how):
                d, out = self.decompress_all(cut(packed, how, rng))
                self.assertEqual(out, TEXT)
                self.assertTrue(d.eof)
                self.assertEqual(d.unused_data, b"")

    def test_max_length_of_every_size(self):
        packed = flosk.pack(TEXT)
        for max_length in (0, 1, 2, 3, 100, 4096, len(TEXT) - 1, len(TEXT), 10 ** 9):
            for piece in (1, 1000, len(packed)):
                with self.subTest(max_length=max_length, piece=piece):
                    if max_length == 0:
                        d = flosk.FloskDecompressor()
                        self.assertEqual(d.decompress(packed, 0), b"")
                        self.assertFalse(d.needs_input)
                        self.assertEqual(d.decompress(b"", -1) + d.flush(), TEXT)
                        continue
                    d, out = self.decompress_all(cuts(packed, [piece]), max_length)
                    self.assertEqual(out, TEXT)
                    self.assertTrue(d.eof)

    def test_needs_input_and_the_rest_kept(self):
        packed = flosk.pack(TEXT)
        d = flosk.FloskDecompressor()
        self.assertTrue(d.needs_input)
        first = d.decompress(packed, 100)
        self.assertEqual(first, TEXT[:100])
        self.assertFalse(d.needs_input)
        second = d.decompress(b"", 100)
        self.assertEqual(second, TEXT[100:200])
        rest = d.decompress(b"")
        self.assertEqual(first + second + rest, TEXT)
        self.assertTrue(d.eof)
        self.assertFalse(d.needs_input)
        d = flosk.FloskDecompressor()
        d.decompress(packed[:50])
        self.assertTrue(d.needs_input)

    def test_unused_data_is_what_follows_the_stream_and_its_check(self):
        for what, packed, stream_end in (
            ("a second stream", A + B, len(A)),
            ("junk after a check", A + b"junk", len(A)),
            ("more than a block after a stream without a check", LONG + bytes(range(256)) * 30, len(LONG)),
            ("padding", A + b"\0" * 10, len(A)),
        ):
            for piece in (1, 5, 1000):
                with self.subTest(what, piece=piece):
                    d = flosk.FloskDecompressor()
                    out = bytearray()
                    pieces = cuts(packed, [piece])
                    for i, p in enumerate(pieces):
                        out += d.decompress(p)
                        if d.eof:
                            # What was given after the end is kept, then the rest of the input.
                            self.assertEqual(d.unused_data + b"".join(pieces[i + 1:]), packed[stream_end:])
                            break
                    else:
                        out += d.flush()
                        self.assertTrue(d.eof)
                        self.assertEqual(d.unused_data, packed[stream_end:])
                    self.assertEqual(bytes(out), flosk.restore(packed[:stream_end]))
                    self.assertRaises(EOFError, d.decompress, b"more")

    def test_a_stream_without_a_check_ends_at_flush_or_once_the_bytes_after_it_differ(self):
        d = flosk.FloskDecompressor()
        out = d.decompress(LONG)
        self.assertFalse(d.eof)  # the check may still come
        self.assertEqual(out + d.flush(), LEAD)
        self.assertTrue(d.eof)
        self.assertEqual(d.unused_data, b"")
        self.assertEqual(d.flush(), b"")
        after = bytes(range(256)) * 30  # more than a block of the restorer's input
        d = flosk.FloskDecompressor()
        self.assertEqual(d.decompress(LONG + after), LEAD)
        self.assertTrue(d.eof)
        self.assertEqual(d.unused_data, after)

    def test_the_bytes_after_a_stream_without_a_check(self):
        # Bytes that cannot begin its check end it at once, and are unused_data.
        for what, tail in (("padding", b"\0" * 20), ("other bytes", b"XYZ" * 6), ("one byte", b"F" + b"x")):
            with self.subTest(what):
                d = flosk.FloskDecompressor()
                self.assertEqual(d.decompress(LONG + tail), LEAD)
                self.assertTrue(d.eof)
                self.assertEqual(d.unused_data, tail)

    def test_a_check_cut_short_is_damage_at_flush_as_flosk_judges_it(self):
        for cut in (1, 4, 11, 15):
            with self.subTest(cut=cut):
                tail = check_of(LEAD)[:cut]
                d = flosk.FloskDecompressor()
                out = d.decompress(LONG + tail)
                self.assertFalse(d.eof)  # the rest of the check may still come
                with self.assertRaises(flosk.DamagedStream) as caught:
                    d.flush()
                e = caught.exception
                self.assertEqual(out + e.salvaged, LEAD)
                with self.assertRaises(flosk.DamagedStream) as whole:
                    flosk.restore(LONG + tail)
                self.assertEqual((e.byte, e.bit, e.reason, str(e)),
                                 (whole.exception.byte, whole.exception.bit, whole.exception.reason,
                                  str(whole.exception)))
                self.assertFalse(d.eof)
                # Given the rest of it, the same stream ends well.
                d = flosk.FloskDecompressor()
                out = d.decompress(LONG + tail) + d.decompress(check_of(LEAD)[cut:])
                self.assertEqual((out, d.eof, d.unused_data), (LEAD, True, b""))

    def test_the_empty_input(self):
        d = flosk.FloskDecompressor()
        self.assertEqual(d.decompress(b""), b"")
        self.assertEqual(d.flush(), b"")
        self.assertTrue(d.eof)

    def test_damage_of_each_kind_with_its_salvage(self):
        for what, packed, before in DAMAGE:
            if what == "bytes after the last check" or what.startswith("bytes after a stream"):
                continue  # not damage to a decompressor of one stream: they are unused_data
            for piece in (1, 64, len(packed)):
                with self.subTest(what, piece=piece):
                    d = flosk.FloskDecompressor()
                    out = bytearray()
                    with self.assertRaises(flosk.DamagedStream) as caught:
                        for p in cuts(packed, [piece]):
                            out += d.decompress(p)
                        out += d.flush()
                    e = caught.exception
                    self.assertEqual(bytes(out) + e.salvaged, before)
                    with self.assertRaises(flosk.DamagedStream) as again:
                        flosk.restore(packed)
                    self.assertEqual((e.byte, e.bit, e.reason, str(e)),
                                     (again.exception.byte, again.exception.bit, again.exception.reason,
                                      str(again.exception)))
                    self.assertFalse(d.eof)
                    self.assertFalse(d.needs_input)
                    with self.assertRaises(flosk.DamagedStream) as later:
                        d.decompress(b"x")
                    self.assertEqual(later.exception.salvaged, b"")
                    self.assertRaises(flosk.DamagedStream, d.flush)

    def test_a_stream_cut_short_raises_at_flush(self):
        packed = flosk.pack(TEXT)
        for end in (len(packed) // 2, len(packed) - 16 - 3, len(packed) - 5):
            with self.subTest(end=end):
                d = flosk.FloskDecompressor()
                out = d.decompress(packed[:end])
                with self.assertRaises(flosk.DamagedStream) as caught:
                    d.flush()
                self.assertEqual(out + caught.exception.salvaged, flosk_salvage(packed[:end]))

    def test_bad_arguments(self):
        d = flosk.FloskDecompressor()
        self.assertRaises(TypeError, d.decompress, "text")
        self.assertRaises(TypeError, d.decompress, b"x", 1.5)


def flosk_salvage(packed):
    try:
        return flosk.restore(packed)
    except flosk.DamagedStream as e:
        return e.salvaged


if __name__ == "__main__":
    unittest.main()
