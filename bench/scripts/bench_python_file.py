#!/usr/bin/env python3
"""The Python module's file objects against its whole-input calls and against gzip, on
the benchmark corpora, with each goal beside its figure:

  FloskFile.read() of a 100 MB packed file, and read(65536) in a loop, against
      flosk.restore of the same bytes in memory (goals: within 10 % and 15 %);
  the lines of flosk.open(path, "rt") over a 100 MB text against those of
      gzip.open(path.gz, "rt") over the same text (goal: at least as fast);
  FloskCompressor of 100 MB, in pieces of 64 KiB and 1 MiB, against flosk.pack (goal:
      within 10 %);
  peak RSS (each in a process of its own, against one that only imports flosk) reading
      with read(65536), writing in pieces of 64 KiB, both at two sizes, and a Dask bag's
      count over a tree of packed files on the default (processes) scheduler, against the
      same tree as plain text and as gzip.

The 100 MB packed file is one stream of headers, exec, repetitive, random and headers
again (about 100 MB packed, 210 MB restored); the 100 MB text is headers.bin twice. The
contenders are taken in turn in each of ROUNDS rounds: each time shown is the median, each
ratio the median of the rounds' ratios; each result is checked once against the
original bytes. FloskCompressor's pieces are kept as they come, not joined.

Usage: PYTHON bench/scripts/bench_python_file.py [BUILD_DIR [ROUNDS]], with a PYTHON in
which the module is installed (pip install .) and, for the Dask figures, Dask (Debian's
python3 in a venv made with --system-site-packages), after bench/scripts/corpora.sh.
"""

import gzip
import io
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import flosk

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
corpora = os.environ.get("UNFLOSK_CORPORA", os.path.join(build, "corpora"))
PIECE = 65536


def corpus(name):
    with open(os.path.join(corpora, f"{name}.bin"), "rb") as f:
        return f.read()


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def race(contenders):
    """Each contender's times, taken in turn in every round: the first is the reference."""
    times = {name: [] for name in contenders}
    for _ in range(rounds):
        for name, call in contenders.items():
            times[name].append(timed(call))
    return times


def show(label, times, size, against=None, goal=None):
    """The median time and speed; against the reference, the median of the ratios of
    each round (the machine's load changes less within a round than across rounds)."""
    seconds = statistics.median(times)
    line = f"  {label:46s} {seconds * 1000:9.1f} ms {size / seconds / 1e6:8.1f} MB/s"
    if against is not None:
        line += f"   ratio {statistics.median(t / a for t, a in zip(times, against)):6.3f}"
    if goal is not None:
        line += f"   goal {goal}"
    print(line)


# The peak RSS of the process that prints it, in kB: the kernel's high-water mark of its
# memory, which starts anew at exec (ru_maxrss would keep the forking parent's).
PEAK = "print([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM')][0])"


def peak_rss(code, *args):
    """The peak RSS in MB of a process of its own running code."""
    out = subprocess.run([sys.executable, "-c", "import sys\n" + code + "\n" + PEAK, *args], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[-1]) / 1024


folder = tempfile.mkdtemp(prefix="flosk-bench-")
try:
    headers = corpus("headers")
    original = headers + corpus("exec") + corpus("repetitive") + corpus("random") + headers
    packed = flosk.pack(original)
    packed_path = os.path.join(folder, "mix.pak")
    with open(packed_path, "wb") as f:
        f.write(packed)
    text = headers * 2
    text_pak, text_gz = os.path.join(folder, "text.pak"), os.path.join(folder, "text.gz")
    with open(text_pak, "wb") as f:
        f.write(flosk.pack(text))
    with open(text_gz, "wb") as f:
        f.write(gzip.compress(text, 6))

    def floskfile_read():
        with flosk.open(packed_path) as f:
            return f.read()

    def floskfile_read_pieces():
        n = 0
        with flosk.open(packed_path) as f:
            while True:
                piece = f.read(PIECE)
                if not piece:
                    return n
                n += len(piece)

    def text_lines(opener, path):
        def run():
            with opener(path, "rt", encoding="utf-8", errors="surrogateescape") as f:
                return sum(1 for _ in f)
        return run

    def compressor(piece):
        def run():
            c = flosk.FloskCompressor()
            view = memoryview(text)
            out = [c.compress(view[i:i + piece]) for i in range(0, len(view), piece)]
            out.append(c.flush())
            return out
        return run

    assert flosk.restore(packed) == original
    assert floskfile_read() == original and floskfile_read_pieces() == len(original)
    assert text_lines(flosk.open, text_pak)() == text_lines(gzip.open, text_gz)() == text.count(b"\n")
    assert b"".join(compressor(PIECE)()) == b"".join(compressor(1 << 20)()) == flosk.pack(text)

    print(f"reading: {len(packed)} bytes packed, {len(original)} restored; {rounds} rounds, medians")
    m = race({"restore": lambda: flosk.restore(packed), "read": floskfile_read,
              "pieces": floskfile_read_pieces})
    show("flosk.restore (the bytes in memory)", m["restore"], len(original))
    show("FloskFile.read()", m["read"], len(original), m["restore"], "<= 1.10")
    show(f"FloskFile.read({PIECE}) in a loop", m["pieces"], len(original), m["restore"], "<= 1.15")

    line_count = text.count(b"\n")
    print(f"text lines: {len(text)} bytes, {line_count} lines, utf-8")
    m = race({"gzip": text_lines(gzip.open, text_gz), "flosk": text_lines(flosk.open, text_pak)})
    show("gzip.open(.gz, 'rt'), its lines", m["gzip"], len(text))
    show("flosk.open(.pak, 'rt'), its lines", m["flosk"], len(text), m["gzip"], "<= 1.00")

    print(f"packing: {len(text)} bytes")
    m = race({"pack": lambda: flosk.pack(text), "64k": compressor(PIECE), "1m": compressor(1 << 20)})
    show("flosk.pack", m["pack"], len(text))
    show(f"FloskCompressor, pieces of {PIECE}", m["64k"], len(text), m["pack"], "<= 1.10")
    show("FloskCompressor, pieces of 1 MiB", m["1m"], len(text), m["pack"], "<= 1.10")

    print("peak RSS, each in a process of its own (MB)")
    base = peak_rss("import flosk")
    print(f"  {'import flosk alone':46s} {base:7.1f}")
    small_path = os.path.join(folder, "small.pak")
    with open(small_path, "wb") as f:
        f.write(flosk.pack(original[:len(original) // 10]))
    source_path = os.path.join(folder, "text")
    with open(source_path, "wb") as f:
        f.write(text)
    read_code = ("import flosk\nwith flosk.open(sys.argv[1]) as f:\n"
                 f"    while f.read({PIECE}): pass")
    # The text over and over, until size bytes are written.
    write_code = ("import flosk\nwith open(sys.argv[1], 'rb') as src, "
                  "flosk.open(sys.argv[2], 'wb', threads=int(sys.argv[4])) as f:\n"
                  f"    left = int(sys.argv[3])\n    while left > 0:\n"
                  f"        piece = src.read(min({PIECE}, left))\n"
                  "        if not piece:\n            src.seek(0)\n            continue\n"
                  "        f.write(piece)\n        left -= len(piece)")
    for label, path in (("reading 100 MB packed", packed_path), ("reading a tenth of it", small_path)):
        rss = peak_rss(read_code, path)
        print(f"  {label + f', read({PIECE})':46s} {rss:7.1f}   +{rss - base:.1f} over import")
    for label, size, threads in (("writing 100 MB", len(text), 0), ("writing 500 MB", 5 * len(text), 0),
                                 ("writing a tenth of 100 MB", len(text) // 10, 0),
                                 ("writing 100 MB, threads=1", len(text), 1),
                                 ("writing 500 MB, threads=1", 5 * len(text), 1)):
        rss = peak_rss(write_code, source_path, os.path.join(folder, "written.pak"), str(size), str(threads))
        print(f"  {label + f', pieces of {PIECE}':46s} {rss:7.1f}   +{rss - base:.1f} over import")

    try:
        import dask.bag  # noqa: F401
    except ImportError:
        print("  (no Dask here: the Dask run is measured with Debian's python3)")
    else:
        # A tree of eight files of about 6.5 MB of text each, packed, gzipped and plain.
        parts = [headers[i * len(headers) // 8:(i + 1) * len(headers) // 8] for i in range(8)]
        lines = sum(sum(1 for _ in io.TextIOWrapper(io.BytesIO(p), "utf-8", "surrogateescape")) for p in parts)
        for kind in ("pak", "gz", "txt"):
            for i, part in enumerate(parts):
                where = os.path.join(folder, "tree", kind, f"d{i % 2}")
                os.makedirs(where, exist_ok=True)
                name = f"part{i}.txt" + ("" if kind == "txt" else f".{kind}")
                with open(os.path.join(where, name), "wb") as f:
                    f.write(flosk.pack(part) if kind == "pak" else gzip.compress(part, 6) if kind == "gz" else part)
        # The default scheduler's processes import this script, and so flosk.
        script = os.path.join(folder, "dask_count.py")
        with open(script, "w") as f:
            f.write("import resource, sys\nimport flosk\nimport dask.bag\n"
                    "if __name__ == '__main__':\n"
                    "    bag = dask.bag.read_text(sys.argv[1], compression=sys.argv[2] or None,\n"
                    "                             errors='surrogateescape')\n"
                    "    assert bag.count().compute() == int(sys.argv[3])\n"
                    "    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                    f"    {PEAK}\n")
        print(f"  Dask bag count, 8 files of {len(parts[0]) / 1e6:.1f} MB of text, default (processes) scheduler:")
        for kind, compression in (("pak", "flosk"), ("gz", "gzip"), ("txt", "")):
            out = subprocess.run([sys.executable, script, os.path.join(folder, "tree", kind, "**", "*"),
                                  compression, str(lines)],
                                 check=True, capture_output=True, text=True, cwd=folder).stdout.split()
            print(f"    {kind:4s} the script {int(out[-1]) / 1024:7.1f}, its largest worker {int(out[-2]) / 1024:7.1f}")
finally:
    shutil.rmtree(folder)
