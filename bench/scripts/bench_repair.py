#!/usr/bin/env python3
"""Repair's goals, measured: flosk_repair_buffer (libflosk.so.2 of BUILD, through ctypes) on
a corpus this script makes, damaged in each way the repair knows and in others it must
refuse.

    bench/scripts/bench_repair.py [BUILD [CORPORA [SCALE [SEED]]]]

The corpus: slices of text (the C headers of bench/scripts/corpora.sh's headers.bin), ELF
(exec.bin) and mixed inputs (4 KiB of each in turn), of 2 KB, 20 KB, 200 KB and 1 MB, from
seeded offsets, packed three ways: `flosk` (a check after the stream; flosk_pack, the same
bytes), `flosk --no-check`, and `pack_file -f` (streams that prune only when the dictionary
is full, as the original tools' are; no check). Each packed file is damaged by
  lf-to-crlf  a CR before every LF (a text-mode upload to DOS)
  unix2dos    a CR before every LF not already after a CR
  bit         one bit flipped at random, checked streams only; for 1 MB inputs only flips
              that the restore refuses within 64 KiB after them (the goal's case)
and, to be refused ("other" damage): two flipped bits, a 512-byte sector lost (cut out),
truncation in the middle of the codes, and one flipped bit in a stream without a check.
  crlf-to-lf  every CR LF made LF (a DOS file sent to Unix in text mode): only inputs whose
              packed bytes hold a CR LF pair. Such pairs stand about once in 64 KiB of
              packed bytes, so few small inputs have one: slices of their own are drawn
              (another seeded sequence) until each way of packing has its number of them
              for each content and size, or 300 times that number were drawn.
The numbers give each goal's cell (a kind and a way of packing) about 300 damaged files,
so that one miss is a third of a percent. The text kinds and the other damage of streams
without a check are searched on one thread (threads=1), the bit kind and the other damage
of checked streams on the default threads (one per core); the other damage of checked
streams with a limit of 5 s (a checked stream's bit search ends at the limit; no flip
verifies), all else with the library's default limit.

It prints, per kind and way of packing, the share repaired to exactly the original packed
bytes, the wrong repairs, ties, limits and the rest, beside the goals, ("whole": the damage
left a stream that restores whole, so nothing was repaired) and the times: the text kinds'
seconds per MB of packed file (median over packed files of 64 KiB or more, and the most for
a 1 MB input), the bit kind's seconds for 1 MB inputs and for files up to 64 KiB; with
`uptime`'s load before and after. SCALE multiplies the number of inputs (default 1: about
20 minutes on a 15-core machine). Not run by ctest.
"""

import ctypes
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CORPORA = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(BUILD, "corpora"))
SCALE = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
SEED = int(sys.argv[4]) if len(sys.argv) > 4 else 27

SIZES = [2000, 20000, 200000, 1000000]
# Inputs per content and size, before SCALE: many small ones (cheap, where the shares are
# judged most finely), few large ones (where the times are).
COUNTS = {2000: 60, 20000: 40, 200000: 10, 1000000: 3}
OTHER_COUNTS = {2000: 60, 20000: 30, 200000: 8, 1000000: 2}
# Inputs with a CR LF pair in their packed bytes, per content, size and way of packing.
CRLF_COUNTS = {2000: 40, 20000: 40, 200000: 15, 1000000: 5}
CRLF_DRAWS = 300
WAYS = ["flosk", "no-check", "full"]
CONTENTS = ["text", "elf", "mixed"]
BIT_WINDOW = 64 << 10
OTHER_CHECKED_LIMIT = 5.0


class Report(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("restored", ctypes.c_uint64),
                ("consumed", ctypes.c_uint64), ("damage_byte", ctypes.c_uint64),
                ("damage_bit", ctypes.c_uint), ("reason", ctypes.c_char_p),
                ("streams", ctypes.c_uint), ("checked", ctypes.c_uint),
                ("trailing", ctypes.c_uint64), ("padding", ctypes.c_int), ("damage", ctypes.c_int),
                ("bad_code", ctypes.c_int), ("next_entry", ctypes.c_int), ("error", ctypes.c_int),
                ("classic_status", ctypes.c_int), ("sound", ctypes.c_int)]


class RepairReport(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("outcome", ctypes.c_int), ("kind", ctypes.c_int),
                ("kind_name", ctypes.c_char_p), ("changes", ctypes.c_uint64),
                ("verified", ctypes.c_int), ("candidates", ctypes.c_uint),
                ("reason", ctypes.c_char * 96), ("error", ctypes.c_int),
                ("restore_status", ctypes.c_int), ("restore", Report), ("seconds", ctypes.c_double),
                ("work", ctypes.c_uint64)]


class PackOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("threads", ctypes.c_int), ("no_check", ctypes.c_int)]


class RepairOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("limit", ctypes.c_double), ("threads", ctypes.c_int)]


LIB = ctypes.CDLL(os.path.join(BUILD, "src", "lib", "libflosk.so.2"))
LIB.flosk_repair_buffer.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                    ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                    ctypes.POINTER(RepairOptions), ctypes.POINTER(RepairReport)]
SINK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
LIB.flosk_restore.argtypes = [ctypes.c_char_p, ctypes.c_size_t, SINK, ctypes.c_void_p,
                              ctypes.POINTER(Report)]
LIB.flosk_pack.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(PackOptions), SINK,
                           ctypes.c_void_p, ctypes.POINTER(Report)]
NOWHERE = SINK(lambda ctx, data, n: 0)
OUTCOMES = {1: "repaired", 2: "nothing", 3: "not packed", 4: "none", 5: "tie", 6: "limit"}


def repair(data, threads, limit=0.0):
    room = len(data) + data.count(b"\n") + 1
    out = ctypes.create_string_buffer(room)
    size = ctypes.c_size_t(0)
    options = RepairOptions(ctypes.sizeof(RepairOptions), limit, threads)
    report = RepairReport()
    report.size = ctypes.sizeof(RepairReport)
    start = time.perf_counter()
    status = LIB.flosk_repair_buffer(data, len(data), out, room, ctypes.byref(size),
                                     ctypes.byref(options), ctypes.byref(report))
    seconds = time.perf_counter() - start
    if status == 1:
        raise RuntimeError(f"flosk_repair_buffer failed: {report.reason.decode()}")
    return out.raw[:size.value], report, seconds


def refused_at(data):
    """The byte where the restore of data meets its damage (None when it restores)."""
    report = Report()
    report.size = ctypes.sizeof(Report)
    status = LIB.flosk_restore(data, len(data), NOWHERE, None, ctypes.byref(report))
    return report.damage_byte if status == 2 else None


def corpus_bytes():
    files = {}
    for name in ("headers", "exec"):
        path = os.path.join(CORPORA, f"{name}.bin")
        if not os.path.exists(path):
            subprocess.run([os.path.join(HERE, "corpora.sh"), CORPORA], check=True)
        with open(path, "rb") as f:
            files[name] = f.read()
    return files


def slice_of(files, content, size, rng):
    if content == "mixed":
        piece = 4096
        parts = []
        a = rng.randrange(len(files["headers"]) - size)
        b = rng.randrange(len(files["exec"]) - size)
        for k in range(0, size, piece):
            src, at = (files["headers"], a) if (k // piece) % 2 == 0 else (files["exec"], b)
            parts.append(src[at + k:at + min(k + piece, size)])
        return b"".join(parts)
    src = files["headers" if content == "text" else "exec"]
    at = rng.randrange(len(src) - size)
    return src[at:at + size]


def pack(data, way, work):
    if way == "full":
        path = os.path.join(work, "in")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run([os.path.join(BUILD, "bench", "pack_file"), "-f", path, path + ".pak"],
                       check=True, capture_output=True)
        with open(path + ".pak", "rb") as f:
            return f.read()
    pieces = []
    sink = SINK(lambda ctx, p, n: pieces.append(ctypes.string_at(p, n)) or 0)
    options = PackOptions(ctypes.sizeof(PackOptions), 1, 1 if way == "no-check" else 0)
    if LIB.flosk_pack(data, len(data), ctypes.byref(options), sink, None, None) != 0:
        raise RuntimeError("flosk_pack failed")
    return b"".join(pieces)


def lf_to_crlf(p):
    return p.replace(b"\n", b"\r\n")


def unix2dos(p):
    return re.sub(rb"(?<!\r)\n", b"\r\n", p)


def crlf_to_lf(p):
    return p.replace(b"\r\n", b"\n")


def flip(p, bits):
    d = bytearray(p)
    for b in bits:
        d[b // 8] ^= 1 << (b % 8)
    return bytes(d)


class Tally:
    def __init__(self):
        self.counts = {}
        self.n = 0
        self.times = []  # (seconds, packed size, input size)

    def add(self, outcome, seconds, packed, size):
        self.counts[outcome] = self.counts.get(outcome, 0) + 1
        self.n += 1
        self.times.append((seconds, packed, size))

    def share(self, outcome):
        return self.counts.get(outcome, 0) / self.n if self.n else 0.0


def judge(original, damaged, threads, limit=0.0):
    repaired, report, seconds = repair(damaged, threads, limit)
    outcome = OUTCOMES.get(report.outcome, "?")
    if outcome == "repaired":
        outcome = "exact" if repaired == original else "wrong"
    return outcome, seconds


def main():
    rng = random.Random(SEED)
    crlf_rng = random.Random(SEED + 1)
    files = corpus_bytes()
    tallies = {}

    def tally(kind, way):
        return tallies.setdefault((kind, way), Tally())

    print(f"bench_repair: {BUILD}, corpora {CORPORA}, scale {SCALE}, seed {SEED}")
    print(f"load before: {subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()}")
    started = time.time()
    with tempfile.TemporaryDirectory() as work:
        for size in SIZES:
            n = max(1, round(COUNTS[size] * SCALE))
            n_other = max(1, round(OTHER_COUNTS[size] * SCALE))
            for content in CONTENTS:
                for i in range(n):
                    data = slice_of(files, content, size, rng)
                    for way in WAYS:
                        p = pack(data, way, work)
                        for kind, damage in (("lf-to-crlf", lf_to_crlf), ("unix2dos", unix2dos)):
                            d = damage(p)
                            if d != p:
                                outcome, s = judge(p, d, 1)
                                tally(kind, way).add(outcome, s, len(p), size)
                        if way == "flosk":
                            for _ in range(100):
                                bit = rng.randrange(len(p) * 8)
                                d = flip(p, [bit])
                                at = refused_at(d)
                                if size < 1000000 or (at is not None and at - bit // 8 <= BIT_WINDOW):
                                    outcome, s = judge(p, d, 0)
                                    tally("bit", way).add(outcome, s, len(p), size)
                                    break
                        if i < n_other:
                            checked = way == "flosk"
                            limit = OTHER_CHECKED_LIMIT if checked else 0.0
                            threads = 0 if checked else 1
                            bits = rng.sample(range(len(p) * 8), 2)
                            others = [("two bits", flip(p, bits))]
                            if len(p) > 1024:
                                k = rng.randrange(1, len(p) // 512)
                                others.append(("sector", p[:k * 512 - 512] + p[k * 512:]))
                            cut = rng.randrange(len(p) // 4, max(len(p) // 4 + 1, len(p) * 3 // 4))
                            others.append(("truncated", p[:cut]))
                            if not checked:
                                others.append(("bit, no check", flip(p, [rng.randrange(len(p) * 8)])))
                            for name, d in others:
                                outcome, s = judge(p, d, threads, limit)
                                tally("other: " + name, way).add(outcome, s, len(p), size)
            # crlf-to-lf: slices of their own, until each way has its inputs with a pair.
            n_crlf = max(1, round(CRLF_COUNTS[size] * SCALE))
            for content in CONTENTS:
                need = {way: n_crlf for way in WAYS}
                draws = 0
                while any(need.values()) and draws < CRLF_DRAWS * n_crlf:
                    data = slice_of(files, content, size, crlf_rng)
                    draws += 1
                    for way in WAYS:
                        if need[way] == 0:
                            continue
                        p = pack(data, way, work)
                        if b"\r\n" in p:
                            outcome, s = judge(p, crlf_to_lf(p), 1)
                            tally("crlf-to-lf", way).add(outcome, s, len(p), size)
                            need[way] -= 1
                short = {way: n for way, n in need.items() if n}
                print(f"  crlf-to-lf, {content} of {size} bytes: {draws} slices drawn"
                      + (f", short of {short}" if short else ""), flush=True)
            print(f"  {size:>8} bytes done after {time.time() - started:.0f} s", flush=True)
    report(tallies)
    print(f"load after: {subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()}")
    print(f"took {time.time() - started:.0f} s")


def report(tallies):
    print()
    print(f"{'kind':<22} {'packing':<9} {'files':>5} {'exact':>7} {'wrong':>5} {'tie':>5} "
          f"{'limit':>5} {'none':>5} {'whole':>5}   goal")
    for (kind, way), t in sorted(tallies.items()):
        c = t.counts
        rest = c.get("nothing", 0)  # restores whole as it is: no repair, none needed
        checked = way == "flosk"
        if kind.startswith("other"):
            goal = "0 repaired" + ("" if c.get("exact", 0) + c.get("wrong", 0) == 0 else "  MISSED")
        elif kind in ("lf-to-crlf",) or checked:
            goal = ">= 99 % exact" + ("" if t.share("exact") >= 0.99 else "  MISSED")
        else:
            made = c.get("exact", 0) + c.get("wrong", 0)
            wrong_ok = made == 0 or c.get("wrong", 0) <= 0.01 * made
            goal = ">= 75 % exact, <= 1 % of repairs wrong" + (
                "" if t.share("exact") >= 0.75 and wrong_ok else "  MISSED")
        if checked and c.get("wrong", 0) > 0:
            goal += "  (a wrong repair in a checked stream)"
        print(f"{kind:<22} {way:<9} {t.n:>5} {100 * t.share('exact'):>6.1f}% {c.get('wrong', 0):>5} "
              f"{c.get('tie', 0):>5} {c.get('limit', 0):>5} {c.get('none', 0) + c.get('not packed', 0):>5} "
              f"{rest:>5}   {goal}")

    print()
    text = [x for (kind, _), t in tallies.items() if kind in ("lf-to-crlf", "unix2dos", "crlf-to-lf")
            for x in t.times]
    per_mb = [s / (packed / 1e6) for s, packed, _ in text if packed >= 64 << 10]
    big = [s for s, _, size in text if size == 1000000]
    if per_mb:
        print(f"text kinds, one thread: median {statistics.median(per_mb):.3f} s per MB of packed file "
              f"over {len(per_mb)} packed files of 64 KiB or more (goal <= 1 s); most "
              f"{max(per_mb):.3f} s per MB")
    if big:
        print(f"text kinds, one thread: 1 MB inputs: median {statistics.median(big):.2f} s, most "
              f"{max(big):.2f} s over {len(big)} files (goal <= 10 s each)")
    bits = tallies.get(("bit", "flosk"))
    if bits:
        mb = [s for s, _, size in bits.times if size == 1000000]
        small = [s for s, packed, _ in bits.times if packed <= 64 << 10]
        if mb:
            print(f"bit, default threads: 1 MB inputs, refused within 64 KiB: median "
                  f"{statistics.median(mb):.2f} s, most {max(mb):.2f} s over {len(mb)} files "
                  f"(goal <= 60 s each)")
        if small:
            print(f"bit, default threads: packed files up to 64 KiB: median "
                  f"{statistics.median(small):.2f} s, most {max(small):.2f} s over {len(small)} "
                  f"files (goal <= 60 s each)")


if __name__ == "__main__":
    main()
